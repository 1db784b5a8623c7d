# Compiles kormod.py into a .kor file with korwrite, then runs kor_main.py under pyrun in a folder
# that holds only the .kor file and the driver, and compares the output with kor_main.exp.
import os
import shutil
import subprocess
import sys
import tempfile

korwrite, pyrun = sys.argv[1], sys.argv[2]
here = os.path.dirname(os.path.abspath(__file__))
with tempfile.TemporaryDirectory() as tmp:
    subprocess.run([korwrite, os.path.join(here, 'kormod.py'), os.path.join(tmp, 'kormod.kor'), 'kormod.py'],
                   check=True, timeout=60)
    shutil.copy(os.path.join(here, 'kor_main.py'), tmp)
    result = subprocess.run([pyrun, 'kor_main.py'], capture_output=True, timeout=60, cwd=tmp)
with open(os.path.join(here, 'kor_main.exp'), 'rb') as f:
    want = f.read()
if result.stdout != want or result.returncode != 0:
    sys.stdout.write('--- expected\n%s--- got (rc %d)\n%s' % (
        want.decode(errors='replace'), result.returncode, result.stdout.decode(errors='replace')))
    sys.exit(1)
