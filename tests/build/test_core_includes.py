# The interpreter core asks the outside for what it needs through py/korinport.h alone: a source
# of py/ includes the core's own headers, the generated ones, the message decoder's (the core's
# own part, in supervisor/shared/translate/) and the system's; py/korinport.h may also include
# the header that declares the safe-mode reasons it passes on.
#
#   test_core_includes.py SOURCE_DIR
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
ALLOWED = ('py/', 'genhdr/', 'supervisor/shared/translate/')
PORT_HEADER_ONLY = {'supervisor/shared/safe_mode.h'}


def main():
    src = sys.argv[1]
    core = os.path.join(src, 'py')
    bad = []
    for name in sorted(os.listdir(core)):
        if not name.endswith(('.cpp', '.h')):
            continue
        with open(os.path.join(core, name), encoding='utf-8') as f:
            text = f.read()
        for inc in INCLUDE.findall(text):
            if inc.startswith(ALLOWED):
                continue
            if name == 'korinport.h' and inc in PORT_HEADER_ONLY:
                continue
            if '/' not in inc:
                continue  # a header beside the file
            bad.append('py/%s includes "%s"' % (name, inc))
    for line in bad:
        print(line)
    if bad:
        print('the core reaches the outside through py/korinport.h: declare the need there')
        return 1
    print('py/ includes only its own, generated, message decoder and system headers')
    return 0


if __name__ == '__main__':
    sys.exit(main())
