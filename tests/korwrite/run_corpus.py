# Every program of the Python test corpus, written to a .kor file by korwrite and run from that file
# by pyrun (with the options of its .args file and the input of its .stdin file), prints what its
# .exp file holds and ends with its .rc code: the loader's checks accept all code our compiler
# makes, and the loaded code runs as the compiled code does.
import os
import shutil
import subprocess
import sys
import tempfile

korwrite, pyrun, corpus = sys.argv[1], sys.argv[2], sys.argv[3]
failed = []
with tempfile.TemporaryDirectory() as tmp:
    work = os.path.join(tmp, 'py')
    shutil.copytree(corpus, work)
    for name in sorted(os.listdir(corpus)):
        base, ext = os.path.splitext(name)
        if ext != '.py' or not os.path.exists(os.path.join(corpus, base + '.exp')):
            continue
        kor = os.path.join(work, base + '.kor')
        subprocess.run([korwrite, os.path.join(corpus, name), kor, name], check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        args_file = os.path.join(corpus, base + '.args')
        options = open(args_file).read().split() if os.path.exists(args_file) else []
        stdin_file = os.path.join(corpus, base + '.stdin')
        given = open(stdin_file, 'rb').read() if os.path.exists(stdin_file) else b''
        result = subprocess.run([pyrun] + options + [base + '.kor'], input=given, capture_output=True, timeout=60,
                                cwd=work)
        with open(os.path.join(corpus, base + '.exp'), 'rb') as f:
            want = f.read()
        rc_file = os.path.join(corpus, base + '.rc')
        want_rc = int(open(rc_file).read()) if os.path.exists(rc_file) else 0
        if result.stdout != want or result.returncode != want_rc:
            failed.append(base)
            sys.stdout.write('--- %s: expected (rc %d)\n%s--- got (rc %d)\n%s' % (
                base, want_rc, want.decode(errors='replace'), result.returncode,
                result.stdout.decode(errors='replace')))
print('%d failed' % len(failed) if failed else 'all programs ran from .kor files')
sys.exit(1 if failed else 0)
