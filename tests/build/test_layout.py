# Every test file under tests/ is run by a ctest test: each test_*.py and test_*.cpp, and each
# expectation (*.exp). The build's test lists are found by glob in the folders that call
# tw_script_tests, tw_unit_test or tw_program_tests, and a fixture a script reads is noted with
# tw_note_test_files; a test file anywhere else would never run, and this check names it.
#   test_layout.py TESTS_DIR LIST_FILE     (LIST_FILE: the files the build noted, one a line)
import fnmatch
import os
import sys

PATTERNS = ("test_*.py", "test_*.cpp", "*.exp")

tests, listing = sys.argv[1], sys.argv[2]
with open(listing) as f:
    noted = {os.path.realpath(line.strip()) for line in f if line.strip()}

unrun = []
for folder, dirs, files in os.walk(tests):
    dirs[:] = sorted(d for d in dirs if d != "__pycache__")
    for name in sorted(files):
        path = os.path.join(folder, name)
        if any(fnmatch.fnmatch(name, p) for p in PATTERNS) and os.path.realpath(path) not in noted:
            unrun.append(os.path.relpath(path, tests))

if unrun:
    print("test files no test runs (put them where a folder's list finds them, or note a script's "
          "fixture with tw_note_test_files):")
    for path in unrun:
        print("  tests/" + path)
    sys.exit(1)
print("%d test files, each run by a test" % len(noted))
