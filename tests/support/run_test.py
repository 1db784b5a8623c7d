# Runs one program under pyrun and compares its output and exit code with the expected ones: the
# core runner's lines of its expectation (corpus.py says how the board's differing lines are marked).
# Arguments after the exit code are pyrun options; NAME.stdin, when present, is the program's input.
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402

pyrun, program, expected, want_rc = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
options = sys.argv[5:]
# Run from the program's folder so traceback file names do not depend on the checkout.
folder, name = os.path.split(os.path.abspath(program))
stdin_file = os.path.splitext(os.path.abspath(program))[0] + '.stdin'
given = open(stdin_file, 'rb').read() if os.path.exists(stdin_file) else b''
result = subprocess.run([pyrun] + options + [name], input=given, capture_output=True, timeout=60, cwd=folder)
with open(expected, 'rb') as f:
    want = corpus.expected(f.read(), 'core', expected)
if result.stdout != want or result.returncode != want_rc:
    sys.stdout.write('--- expected (rc %d)\n%s--- got (rc %d)\n%s' % (
        want_rc, want.decode(errors='replace'), result.returncode, result.stdout.decode(errors='replace')))
    sys.exit(1)
