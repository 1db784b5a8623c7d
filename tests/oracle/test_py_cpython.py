"""The program tests of tests/py judged by CPython: every program whose modules CPython has is run
under CPython (this machine's python3, with a fixed hash seed), and what it prints must be its .exp (the core runner's
lines), but for the lines tests/oracle/cpython_differences.txt lists there with the reason they
differ on purpose. A program CPython cannot run to its end (a module of the board, a call CPython
refuses) is listed there too, with the reason, and is not compared. A listed difference that no
longer shows is an error as well, so the list stays true.

The list's format: a line "NAME: reason" opens a program's entry; below it, "- LINE" is a line
only this interpreter prints, "+ LINE" one only CPython prints (each in the order a line diff gives
them), "stops" marks a program CPython cannot run to its end, "all" one whose every line is this
build's own (a seeded random stream, a module table). Lines starting with "#" are comments.

    test_py_cpython.py [PYTHON]  (--write prints a fresh list of the differences, reasons left to fill)
"""
import difflib
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TESTS, "support"))
import corpus  # noqa: E402

LIST = os.path.join(HERE, "cpython_differences.txt")
WRITE = "--write" in sys.argv
if WRITE:
    sys.argv.remove("--write")
PYTHON = sys.argv.pop(1) if len(sys.argv) > 1 else "/usr/bin/python3"


def listed():
    entries, current = {}, None
    with open(LIST, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("- ") or line.startswith("+ ") or line in ("-", "+"):
                current["lines"].append(line)
            elif line in ("stops", "all"):
                current["kind"] = line
            else:
                name, sep, reason = line.partition(": ")
                if not sep or not reason.strip() or " " in name:
                    raise ValueError("%s:%d: expected 'NAME: reason', '- LINE', '+ LINE', 'stops' or 'all'" % (LIST, number))
                current = entries.setdefault(name, {"reason": reason, "kind": "lines", "lines": []})
    return entries


def under_cpython(program):
    stdin = corpus.side_file(program, ".stdin")
    with open(stdin, "rb") if stdin else open(os.devnull, "rb") as f:
        r = subprocess.run([PYTHON, "-X", "utf8", "-W", "ignore", os.path.basename(program.path)], cwd=program.folder,
                           stdin=f, capture_output=True, timeout=120,
                           env=dict(os.environ, PYTHONHASHSEED="0"))
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def differences(ours, theirs):
    out = []
    for line in difflib.unified_diff(ours.splitlines(), theirs.splitlines(), n=0, lineterm=""):
        if line.startswith(("---", "+++", "@@")):
            continue
        out.append(line[0] + (" " + line[1:] if line[1:] else ""))
    return out


def cannot_import(stderr):
    return "ModuleNotFoundError" in stderr


class JudgedByCPython(unittest.TestCase):
    def test_every_program_prints_what_cpython_prints_but_the_listed_lines(self):
        entries = {} if WRITE else listed()
        seen, fresh = set(), []
        for program in corpus.programs([os.path.join(TESTS, "py")]):
            with open(corpus.side_file(program, ".exp"), "rb") as f:
                ours = corpus.expected(f.read(), "core").decode("utf-8", "replace")
            rc, theirs, stderr = under_cpython(program)
            if cannot_import(stderr):
                continue
            rc_file = corpus.side_file(program, ".rc")
            want_rc = int(open(rc_file).read()) if rc_file else 0
            entry = entries.get(program.name)
            seen.add(program.name)
            with self.subTest(program.name):
                if rc != want_rc:
                    fresh.append("%s: \nstops\n# %s" % (program.name, stderr.strip().split("\n")[-1]))
                    self.assertTrue(entry and entry["kind"] == "stops",
                                    "CPython stops (%s) and the list does not say why" % stderr.strip().split("\n")[-1])
                    continue
                self.assertFalse(entry and entry["kind"] == "stops", "CPython now runs it to its end")
                diff = differences(ours, theirs)
                if diff:
                    fresh.append("%s: \n%s" % (program.name, "\n".join(diff)))
                if entry and entry["kind"] == "all":
                    self.assertTrue(diff, "listed as all lines differing, but CPython prints the same")
                    continue
                self.assertEqual(diff, entry["lines"] if entry else [],
                                 "the lines that differ from CPython's are not those listed")
        if WRITE:
            print("\n\n".join(fresh))
            return
        self.assertEqual(sorted(set(entries) - seen), [], "listed programs that are gone or CPython cannot import")


if __name__ == "__main__":
    unittest.main()
