# Every program test (tests/support/corpus.py), written to a .kor file by korwrite and run from that
# file by pyrun (with the options of its .args file and the input of its .stdin file), prints what its
# .exp file holds for the core runner and ends with its .rc code: the loader's checks accept all code
# our compiler makes, and the loaded code runs as the compiled code does.
#     run_corpus.py KORWRITE PYRUN [FOLDER...]     (the folders of the programs; default: every area)
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import corpus  # noqa: E402

korwrite, pyrun = sys.argv[1], sys.argv[2]
programs = corpus.programs([os.path.abspath(f) for f in sys.argv[3:]] or None)
failed = []
with tempfile.TemporaryDirectory() as tmp:
    # Each program runs from a copy of its folder, which holds its fixtures and takes its .kor file.
    copies = {}
    for folder in sorted({p.folder for p in programs}):
        copies[folder] = os.path.join(tmp, '%d_%s' % (len(copies), os.path.basename(folder)))
        shutil.copytree(folder, copies[folder])
    for program in programs:
        base, name, work = program.name, os.path.basename(program.path), copies[program.folder]
        kor = os.path.join(work, base + '.kor')
        subprocess.run([korwrite, program.path, kor, name], check=True, timeout=60, stdout=subprocess.DEVNULL)
        args_file = corpus.side_file(program, '.args')
        options = open(args_file).read().split() if args_file else []
        stdin_file = corpus.side_file(program, '.stdin')
        given = open(stdin_file, 'rb').read() if stdin_file else b''
        result = subprocess.run([pyrun] + options + [base + '.kor'], input=given, capture_output=True, timeout=60,
                                cwd=work)
        exp = corpus.side_file(program, '.exp')
        with open(exp, 'rb') as f:
            want = corpus.expected(f.read(), 'core', exp)
        rc_file = corpus.side_file(program, '.rc')
        want_rc = int(open(rc_file).read()) if rc_file else 0
        if result.stdout != want or result.returncode != want_rc:
            failed.append(base)
            sys.stdout.write('--- %s: expected (rc %d)\n%s--- got (rc %d)\n%s' % (
                base, want_rc, want.decode(errors='replace'), result.returncode,
                result.stdout.decode(errors='replace')))
print('%d failed' % len(failed) if failed else 'all %d programs ran from .kor files' % len(programs))
sys.exit(1 if failed else 0)
