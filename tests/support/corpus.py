"""The program tests: NAME.py with NAME.exp beside it, directly in a test area's folder (tests/<area>/),
runs on the core runner (pyrun) and on the board and must print what NAME.exp holds on each.

NAME.exp is one expectation for both. A line only the board prints starts with "~board ", a line only
the core runner prints with "~core " (an empty such line is the mark alone); "~~" at the start of a
line stands for a "~" the program printed there. Any other line starting with "~" is an error.

Beside the program, NAME.rc holds a non-zero exit code the core runner must end with, NAME.args the
core runner's options and NAME.stdin its input; a program with either of the last two needs the core
runner and is not run on the board. A program may use the other .py files of its folder and the
folders beside it that hold no CMakeLists.txt (its fixtures): both runners see them beside it.
"""
import difflib
import os
import re
from typing import NamedTuple

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNNERS = ("core", "board")
_MARK = re.compile(rb"~(board|core)(?: |(?=\n)|$)")
_LINE = re.compile(rb"[^\n]*\n|[^\n]+$")


class Program(NamedTuple):
    name: str  # NAME: the ctest tests are py_NAME (and gcstress_py_NAME)
    path: str  # the NAME.py file
    folder: str  # its area folder, where it runs


def programs(folders=None):
    """Every program test of the areas' folders (or of the folders given), by name."""
    if folders is None:
        folders = [os.path.join(TESTS, d) for d in sorted(os.listdir(TESTS))]
    found = []
    for folder in folders:
        if not os.path.isdir(folder):
            continue
        for entry in sorted(os.listdir(folder)):
            stem, ext = os.path.splitext(entry)
            if ext == ".py" and os.path.isfile(os.path.join(folder, stem + ".exp")):
                found.append(Program(stem, os.path.join(folder, entry), folder))
    return sorted(found)


def side_file(program, ext):
    """The program's NAME<ext> file (".exp", ".rc", ".args", ".stdin"), or None."""
    path = os.path.splitext(program.path)[0] + ext
    return path if os.path.exists(path) else None


def fixtures(folder):
    """What the programs of a folder may use beside them: its other files and its folders that hold
    no CMakeLists.txt, as paths."""
    out = []
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if entry == "__pycache__":
            continue
        if os.path.isdir(path) and not os.path.exists(os.path.join(path, "CMakeLists.txt")):
            out.append(path)
        elif entry.endswith(".py") or entry.endswith(".kor"):
            out.append(path)
    return out


def _lines(data):
    return _LINE.findall(data)


def expected(data, runner, where="expectation"):
    """What the runner ("core" or "board") must print, from an expectation's bytes."""
    if runner not in RUNNERS:
        raise ValueError("runner must be one of %s" % (RUNNERS,))
    kept = []
    for number, line in enumerate(_lines(data), 1):
        mark = _MARK.match(line)
        if mark:
            if mark.group(1).decode() == runner:
                kept.append(line[mark.end():])
        elif line.startswith(b"~~"):
            kept.append(line[1:])
        elif line.startswith(b"~"):
            raise ValueError("%s, line %d: a line starting with ~ is marked ~board or ~core, or starts "
                             "with ~~ for a ~ the program prints" % (where, number))
        else:
            kept.append(line)
    return b"".join(kept)


def marked(core, board):
    """One expectation from what the two runners print: the lines they share as they are, the others
    marked with the runner that prints them."""
    a, b = _lines(core), _lines(board)
    out = []

    def mark(runner, line):
        out.append(b"~" + runner + (b"" if line == b"\n" else b" ") + line)

    for op, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
        if op == "equal":
            out.extend(b"~" + line if line.startswith(b"~") else line for line in a[i1:i2])
            continue
        for line in a[i1:i2]:
            mark(b"core", line)
        for line in b[j1:j2]:
            mark(b"board", line)
    result = b"".join(out)
    # A last line without a line end cannot be followed by a marked one.
    if expected(result, "core") != core or expected(result, "board") != board:
        raise ValueError("the runners' outputs cannot be marked line by line")
    return result
