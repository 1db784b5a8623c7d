"""mtools over a drive image (a board's flash file, an SD card image): the one way the tests put files
on a drive between boots and read them back.

    from mtools import Image, mtools
    image = Image(path)
    image.put("lib/x.py", "print(1)\\n")     # folders are made as needed
    image.get("boot_out.txt")               # bytes
    mtools("mdir", "-i", path, "::")        # any other command: its output

A command that fails raises MtoolsError (an AssertionError) naming it and what mtools said.
"""
import os
import subprocess


class MtoolsError(AssertionError):
    pass


def _run(argv, timeout=60):
    # The environment is read at each call, so an MTOOLSRC set meanwhile applies.
    return subprocess.run(argv, capture_output=True, timeout=timeout,
                          env=dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0"))


def mtools(tool, *args, check=True, timeout=60):
    """Runs an mtools command and answers its output (bytes)."""
    argv = [tool, *(str(a) for a in args)]
    r = _run(argv, timeout)
    if check and r.returncode != 0:
        raise MtoolsError("%s failed: %s" % (" ".join(argv), r.stderr.decode(errors="replace")))
    return r.stdout


class Image:
    """A drive image; names are paths on the drive ("dir/name", a leading "/" allowed)."""

    def __init__(self, path):
        self.path = path

    def put(self, name, data):
        """Writes the file (bytes, or str as UTF-8), replacing one of that name, after making the
        folders above it."""
        if isinstance(data, str):
            data = data.encode()
        folder = name.strip("/").rpartition("/")[0]
        if folder:
            self.mkdirs(folder)
        src = self.path + ".put"
        with open(src, "wb") as f:
            f.write(data)
        try:
            mtools("mcopy", "-o", "-i", self.path, src, "::" + name)
        finally:
            os.remove(src)

    def put_files(self, files):
        """Puts each of files (name -> data); a name ending in "/" is a folder to make."""
        for name, data in files.items():
            if name.endswith("/"):
                self.mkdirs(name.rstrip("/"))
            else:
                self.put(name, data)

    def copy_in(self, *host_paths, to="::"):
        """Copies host files or folders (recursively) into a drive folder, replacing what is there."""
        mtools("mcopy", "-s", "-o", "-i", self.path, *host_paths, to)

    def get(self, name, check=True):
        return mtools("mcopy", "-n", "-i", self.path, "::" + name, "-", check=check)

    def mkdirs(self, folder):
        """Makes the folder and those above it that are missing."""
        parts = folder.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            path = "/".join(parts[:i])
            if not self.exists(path):
                mtools("mmd", "-i", self.path, "::" + path)

    def mkdir(self, name):
        mtools("mmd", "-i", self.path, "::" + name)

    def remove(self, name):
        mtools("mdel", "-i", self.path, "::" + name)

    def exists(self, name):
        return _run(["mdir", "-i", self.path, "::" + name]).returncode == 0

    def names(self, folder="/"):
        """The names in a drive folder, sorted."""
        out = mtools("mdir", "-b", "-i", self.path, "::" + folder).decode()
        return sorted(line.rsplit("/", 1)[-1] for line in out.splitlines() if line.strip())
