"""The README's examples, run as a reader would run them: every indented block that starts a board
(`make run`, `build/tarnwick...`, `build/radiomedium`) runs in one fresh folder, in the README's
order, as a shell script, and each text the paragraph after it says the block "prints" (the quoted
pieces up to the end of that sentence or an aside in brackets) must be in what the block printed.
`make run` becomes the firmware itself (already built), unpaced; a board line with no input of its
own gets none, so the board leaves once its program is done (one with a panel once its console is
drawn).

    test_readme.py BUILD_DIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
STARTS_A_BOARD = re.compile(r"^(make run|build/tarnwick|build/radiomedium)", re.M)


def blocks(text):
    """(script, the paragraph after it) for each indented block."""
    lines = text.split("\n")
    found, i = [], 0
    while i < len(lines):
        if lines[i].startswith("    ") and (i == 0 or lines[i - 1].strip() == ""):
            body = []
            while i < len(lines) and (lines[i].startswith("    ") or lines[i].strip() == ""):
                body.append(lines[i][4:])
                i += 1
            after = []
            while i < len(lines) and lines[i].strip() == "":
                i += 1
            while i < len(lines) and lines[i].strip() != "" and not lines[i].startswith("    "):
                after.append(lines[i])
                i += 1
            found.append(("\n".join(body).rstrip() + "\n", " ".join(after)))
        else:
            i += 1
    return found


def printed(paragraph):
    """The quoted pieces from "prints" to the end of its sentence, a colon or an opening bracket,
    outside the quotes. A sentence can say "prints" more than once."""
    pieces = []
    for start in [m.end() for m in re.finditer(r"\bprints ", paragraph)]:
        i, quoted = start, None
        while i < len(paragraph):
            c = paragraph[i]
            if quoted is not None:
                if c == "`":
                    pieces.append(paragraph[quoted:i])
                    quoted = None
            elif c == "`":
                quoted = i + 1
            elif c in "(:" or (c == "." and paragraph[i + 1:i + 2] in ("", " ")):
                break
            i += 1
    return pieces


def as_run(script):
    out = []
    for line in script.split("\n"):
        if line.strip() == "make run":
            line = "build/tarnwick --flash=flash.bin"
        if re.match(r"build/tarnwick", line) and "<" not in line:
            line += " --no-rt < /dev/null"
        out.append(re.sub(r"(^|[\s(])build/", r"\1$TW_BUILD/", line))
    return "\n".join(out)


def run_block(script, folder, env, timeout=120):
    """What the block printed; on a time-out, its whole process group (boards, medium) is ended."""
    p = subprocess.Popen(["bash", "-c", script], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
        out += b"\n[the block did not end within %d s]\n" % timeout
    return out.decode("utf-8", "replace")


class ReadmeExamples(unittest.TestCase):
    def test_every_example_prints_what_the_readme_says(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            examples = [(s, p) for s, p in blocks(f.read()) if STARTS_A_BOARD.search(s)]
        self.assertGreaterEqual(len(examples), 9)
        folder = tempfile.mkdtemp(prefix="twreadme-")
        env = dict(os.environ, TW_BUILD=BUILD)
        try:
            for script, paragraph in examples:
                with self.subTest(script.split("\n")[0]):
                    output = run_block(as_run(script), folder, env)
                    self.assertNotIn("Traceback", output, output)
                    for piece in printed(paragraph):
                        self.assertIn(piece, output, "%r not printed by\n%s\n--- it printed:\n%s" % (piece, script, output))
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
