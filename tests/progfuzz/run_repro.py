# Every repro/*.py once broke korwrite or the loader: each must now compile to a .kor file that
# loads and prints under pyrun what the source prints (or, for a source too big to compile in the
# board's heap, that runs to a clean end).
import os
import subprocess
import sys
import tempfile

pyrun, korwrite = sys.argv[1], sys.argv[2]
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'repro')
failed = 0
with tempfile.TemporaryDirectory() as tmp:
    for name in sorted(os.listdir(here)):
        if not name.endswith('.py'):
            continue
        src, kor = os.path.join(here, name), os.path.join(tmp, name[:-3] + '.kor')
        w = subprocess.run([korwrite, src, kor, name], capture_output=True, timeout=120)
        a = subprocess.run([pyrun, '--heap', '500000', src], capture_output=True, timeout=120)
        b = subprocess.run([pyrun, '--heap', '500000', kor], capture_output=True, timeout=120) \
            if w.returncode == 0 else None
        if a.returncode != 0 and b'MemoryError' in a.stdout:
            a = subprocess.CompletedProcess(a.args, 0, b.stdout if b else b'', b'')
        if b is None or b.returncode != a.returncode or b.stdout != a.stdout:
            failed += 1
            print('%s: korwrite %d, %s' % (name, w.returncode, w.stdout.decode(errors='replace')[-200:] if b is None
                                           else 'runs differ: %r / %r' % (a.stdout[-120:], b.stdout[-120:])))
print('%d repro programs failed' % failed if failed else 'every repro program runs from its .kor file')
sys.exit(1 if failed else 0)
