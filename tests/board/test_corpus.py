"""Every program test (tests/support/corpus.py) on the board: the programs and their fixtures on a
fresh drive, boot.py choosing the program as the next code file, one program run. What the program
prints between its announcement and "Code done running." (CR LF read as LF) must equal the board's
lines of NAME.exp. TW_CORPUS_WRITE=1 writes what the board printed into the NAME.exp files it
differs from, marking the lines that differ from the core runner's."""
import concurrent.futures
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import corpus  # noqa: E402
from boardtest import BoardTest, Image, main, program_runs  # noqa: E402

FOLDERS = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "py")]
JOBS = 4


def programs():
    # A program with NAME.args or NAME.stdin needs options or input of the core runner's own.
    return [p for p in corpus.programs(FOLDERS)
            if not corpus.side_file(p, ".args") and not corpus.side_file(p, ".stdin")]


def text(data):
    """The text as a file opened for reading text gives it."""
    return data.decode("utf-8").replace("\r\n", "\n").replace("\r", "\n")


class CorpusTest(BoardTest):
    def template(self, folders):
        d = self.drive("template.bin")
        for folder in folders:
            for path in corpus.fixtures(folder):
                d.copy_in(path)
        return d

    def run_one(self, template, name):
        path = os.path.join(self.tmp, name + ".bin")
        shutil.copyfile(template.path, path)
        d = Image(path)
        d.put("boot.py", "import supervisor\nsupervisor.set_next_code_file('%s.py')\n" % name)
        r = subprocess.run([self.exe, "--no-rt", "--vm-runs=2", "--flash=" + path], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        os.remove(path)
        run = next((run for run in program_runs(r.stdout) if run.name == name + ".py"), None)
        if r.returncode != 0 or run is None:
            out = r.stdout.decode("utf-8", "replace")
            return "status %d\n%s%s" % (r.returncode, out[-2000:], r.stderr.decode(errors="replace")[-2000:])
        return run.output

    def test_every_program(self):
        from boardtest import EXE
        self.exe = EXE
        found = programs()
        self.assertGreater(len(found), 5)
        template = self.template(sorted({p.folder for p in found}))
        with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
            got = dict(zip(found, pool.map(lambda p: self.run_one(template, p.name), found)))
        for program in found:
            exp = corpus.side_file(program, ".exp")
            with open(exp, "rb") as f:
                data = f.read()
            want = text(corpus.expected(data, "board", exp))
            with self.subTest(program=program.name):
                if os.environ.get("TW_CORPUS_WRITE") and got[program] != want:
                    with open(exp, "wb") as f:
                        f.write(corpus.marked(corpus.expected(data, "core", exp), got[program].encode()))
                self.assertEqual(got[program], want)


if __name__ == "__main__":
    main()
