# Runs programs on the firmware over flash files (through the console harness) and judges the
# drive with mtools and fsck.fat.
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import mtools as mt  # noqa: E402
from board_console import Board, program_output as run_output, strip_osc  # noqa: E402,F401

ANNOUNCE = b'code.py output:\r\n'

# Program text: fails(f) prints what f raised as "Type: message", or ok.
FAILS = '''
def fails(f):
    try:
        f()
        print('ok')
    except Exception as e:
        print('%s: %s' % (type(e).__name__, e))
'''


def program_output(console):
    """What code.py printed (LF line ends), as far as it got; the whole console when it never ran."""
    out = run_output(console, 'code.py')
    return strip_osc(console).decode('utf-8', 'replace') if out is None else out


class Drives:
    """Flash files in a folder of their own, and the firmware that runs their code.py."""

    def __init__(self, firmware):
        self.firmware = os.path.abspath(firmware)  # the boards run in the drives' folder
        self.dir = tempfile.mkdtemp(prefix='tw_storage_')

    def path(self, name):
        return os.path.join(self.dir, name)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def argv(self, flash, *options):
        return [self.firmware, '--flash=' + flash, '--no-rt', '--vm-runs=2'] + list(options)

    def run(self, flash, *options, timeout=60):
        """Boots once and runs the drive's code.py; answers (exit status, what code.py printed, log)."""
        with Board(self.argv(flash, *options), timeout=timeout, cwd=self.dir) as board:
            status = board.wait()
            return status, program_output(board.output), board.log.decode('utf-8', 'replace')

    def run_program(self, flash, program, *options, timeout=60):
        """The program (bytes) as the drive's code.py, run once."""
        put(flash, program, '/code.py')
        return self.run(flash, *options, timeout=timeout)

    def recovery_boot(self, flash, *options):
        """A boot that runs no program (after a power cut): (exit status, log, blocks it restored)."""
        rc, _, err = self.run(flash, '--vm-runs=1', *options)
        restored = re.search(r'restored (\d+) blocks', err)
        return rc, err, int(restored.group(1)) if restored else 0

    def first_boot(self, name='flash.bin', *options):
        flash = self.path(name)
        rc, out, err = self.run(flash, *options)
        check(rc == 0 and out == 'Hello World!\n', 'first boot ran code.py', out + err)
        return flash


def mtools(tool, flash, *args, check_rc=True):
    """An mtools command on the flash file; a failure ends the test with the failures so far."""
    try:
        return mt.mtools(tool, '-i', flash, *args, check=check_rc)
    except mt.MtoolsError as e:
        fail(str(e))


def put(flash, data, drive_path):
    try:
        mt.Image(flash).put(drive_path, data)
    except mt.MtoolsError as e:
        fail(str(e))


def get(flash, drive_path):
    return mtools('mtype', flash, '::' + drive_path)


def fsck(flash, *opts):
    """fsck.fat's verdict: (exit status, output)."""
    r = subprocess.run(['fsck.fat'] + list(opts or ['-n']) + [flash], capture_output=True)
    return r.returncode, r.stdout.decode(errors='replace') + r.stderr.decode(errors='replace')


def read_tree(flash, work):
    """Every file on the drive that mtools can reach, by path below the root (copied into work)."""
    out = os.path.join(work, 'tree')
    shutil.rmtree(out, ignore_errors=True)
    mtools('mcopy', flash, '-s', '-n', '::', out, check_rc=False)
    files = {}
    for folder, _, names in os.walk(out):
        for name in names:
            p = os.path.join(folder, name)
            with open(p, 'rb') as f:
                files[os.path.relpath(p, out)] = f.read()
    return files


def judge_cut(flash, work, what, check_files, synced_names):
    """What is wrong with a drive after a power cut and the boot after it: check_files(files, when)
    gives the faults in the files, before and after fsck.fat -a; fsck.fat may mend the image only
    where no synced file is named, and must leave it clean."""
    problems = ['%s: %s' % (what, p) for p in check_files(read_tree(flash, work), 'after the next boot')]
    rc, out = fsck(flash, '-n')
    if rc != 0:
        named = [name for name in synced_names if '/' + name in out]
        if named:
            problems.append('%s: fsck.fat finds faults in synced files %s:\n%s' % (what, named, out))
        frc, fout = fsck(flash, '-a', '-w')
        rc, out = fsck(flash, '-n')
        if frc not in (0, 1) or rc != 0:
            problems.append('%s: not clean after fsck.fat -a:\n%s%s' % (what, fout, out))
        problems += ['%s: %s' % (what, p) for p in check_files(read_tree(flash, work), 'after fsck.fat -a')]
    return problems


def check_clean(flash, what):
    rc, out = fsck(flash, '-n')
    check(rc == 0 and 'differences' not in out.lower(), what + ': fsck.fat -n clean', out)


def tree(root):
    """sha256 of every file below root, by relative path."""
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            p = os.path.join(folder, name)
            with open(p, 'rb') as f:
                out[os.path.relpath(p, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


failures = []


def check(ok, what, detail=''):
    if not ok:
        failures.append('%s\n%s' % (what, detail))


def fail(what):
    failures.append(what)
    finish()


def finish():
    if failures:
        sys.stdout.write('\n\n'.join('FAIL: ' + f for f in failures) + '\n')
        sys.exit(1)
    sys.exit(0)
