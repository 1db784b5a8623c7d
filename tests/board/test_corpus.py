"""Every program of tests/py on the board: the corpus folder on a fresh drive, boot.py choosing the
program as the next code file, one program run. What the program prints between its announcement
and "Code done running." must equal NAME.exp (CR LF read as LF), or NAME.board.exp where the board
differs on purpose."""
import concurrent.futures
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import BoardTest, Image, main, program_runs  # noqa: E402

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "py")
JOBS = 4


def programs():
    # A program with NAME.args or NAME.stdin needs options or input of the core runner's own.
    def runs_here(stem):
        return (os.path.exists(os.path.join(CORPUS, stem + ".exp"))
                and not any(os.path.exists(os.path.join(CORPUS, stem + ext)) for ext in (".args", ".stdin")))
    return sorted(n[:-3] for n in os.listdir(CORPUS) if n.endswith(".py") and runs_here(n[:-3]))


class CorpusTest(BoardTest):
    def template(self):
        d = self.drive("template.bin")
        for name in sorted(os.listdir(CORPUS)):
            path = os.path.join(CORPUS, name)
            if name.endswith(".py") or name.endswith(".kor") or os.path.isdir(path):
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
        template = self.template()
        names = programs()
        self.assertGreater(len(names), 5)
        with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
            got = dict(zip(names, pool.map(lambda n: self.run_one(template, n), names)))
        for name in names:
            exp = os.path.join(CORPUS, name + ".board.exp")
            if not os.path.exists(exp):
                exp = os.path.join(CORPUS, name + ".exp")
            with open(exp, encoding="utf-8") as f:
                want = f.read()
            with self.subTest(program=name):
                if os.environ.get("TW_CORPUS_WRITE") and got[name] != want:
                    with open(os.path.join(CORPUS, name + ".board.exp"), "w", encoding="utf-8") as f:
                        f.write(got[name])
                self.assertEqual(got[name], want)


if __name__ == "__main__":
    main()
