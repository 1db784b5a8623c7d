# Runs every repro/*.py under pyrun: each once crashed the core and must now end cleanly, printing
# "ok" as its last line (or, when it says "# expect: status 1", ending with status 1 after printing
# "ok" first, its uncaught exception shown).
import os
import subprocess
import sys

pyrun = sys.argv[1]
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'repro')
failed = 0
for name in sorted(os.listdir(here)):
    if not name.endswith('.py'):
        continue
    path = os.path.join(here, name)
    with open(path) as f:
        want_status = 1 if '# expect: status 1' in f.read() else 0
    r = subprocess.run([pyrun, path], capture_output=True, timeout=60)
    lines = r.stdout.decode(errors='replace').splitlines()
    ok = r.returncode == want_status and lines and (lines[0] if want_status else lines[-1]) == 'ok'
    if not ok:
        failed += 1
        print('%s: status %d, output ends %r' % (name, r.returncode, lines[-3:]))
print('%d of the repro programs failed' % failed if failed else 'every repro program ends cleanly')
sys.exit(1 if failed else 0)
