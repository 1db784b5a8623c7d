# pyrun on paths that are no regular file: a device or a pipe runs what it holds (/dev/null as an
# empty program, /dev/stdin what arrives, in pieces as a pipe gives it), a directory or a missing
# file is the host's own error.
import os
import subprocess
import sys
import tempfile
import time

pyrun = sys.argv[1]
failures = []


def check(what, got, want):
    if got != want:
        failures.append('%s: got %r, want %r' % (what, got, want))


r = subprocess.run([pyrun, '/dev/null'], capture_output=True, timeout=30)
check('/dev/null', (r.returncode, r.stdout), (0, b''))

# Two writes apart: the first read of the pipe sees only the first line.
p = subprocess.Popen([pyrun, '/dev/stdin'], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
try:
    p.stdin.write(b"print('one')\n")
    p.stdin.flush()
    time.sleep(0.2)
    p.stdin.write(b"print('two', open('/dev/null').read() == '')\n")
    p.stdin.close()
except BrokenPipeError:
    pass
out = p.stdout.read()
check('/dev/stdin', (p.wait(timeout=30), out), (0, b'one\ntwo True\n'))

with tempfile.TemporaryDirectory() as tmp:
    for path, text in ((tmp, 'OSError: [Errno 21] EISDIR: '), (os.path.join(tmp, 'none.py'),
                                                            'OSError: [Errno 2] No such file/directory: ')):
        r = subprocess.run([pyrun, path], capture_output=True, timeout=30)
        check(path, (r.returncode, r.stdout), (1, (text + path + '\n').encode()))

    # Piped input is lines: each line end (LF, CR LF or CR) ends one input(); a last line without
    # one is still a line; every input() after the end raises EOFError.
    prog = os.path.join(tmp, 'lines.py')
    with open(prog, 'w') as f:
        f.write("out = []\nfor i in range(5):\n    try:\n        out.append(input())\n"
                "    except EOFError:\n        out.append('EOF')\nprint(out)\n")
    for given, want in ((b'a\nb\n', "['a', 'b', 'EOF', 'EOF', 'EOF']"),
                        (b'a\r\nb\r\n', "['a', 'b', 'EOF', 'EOF', 'EOF']"),
                        (b'a\n\nb', "['a', '', 'b', 'EOF', 'EOF']"),
                        (b'a\rb\r\n\n', "['a', 'b', '', 'EOF', 'EOF']"),
                        (b'', "['EOF', 'EOF', 'EOF', 'EOF', 'EOF']")):
        r = subprocess.run([pyrun, prog], input=given, capture_output=True, timeout=30)
        check('input %r' % given, (r.returncode, r.stdout.splitlines()[-1]), (0, want.encode()))

# --help prints the usage and what each option does; an unknown option is refused.
r = subprocess.run([pyrun, '--help'], capture_output=True, timeout=30)
check('--help', (r.returncode, r.stdout.startswith(b'usage: pyrun '), b'--heap-limit BYTES' in r.stdout),
      (0, True, True))
r = subprocess.run([pyrun, '--no-such-option', '/dev/null'], capture_output=True, timeout=30)
check('unknown option', (r.returncode, r.stderr.startswith(b'usage: pyrun ')), (2, True))

if failures:
    sys.exit('\n'.join(failures))
