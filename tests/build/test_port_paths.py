# The port is named once, by the build: outside its folder no source includes a file of it by
# path (its folder is an include root: "common-hal/busio/SPI.h"), and no build file spells its
# folder (they say TW_PORT_DIR). Each offending line is listed as FILE:LINE: TEXT.
#
#   test_port_paths.py SOURCE_DIR PORT
import os
import re
import sys

src, port = sys.argv[1], sys.argv[2]
port_dir = os.path.join('ports', port)
named = 'ports/' + port
sources = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inc')
include = re.compile(r'^\s*#\s*include\s*["<]([^">]*)[">]')


def offending(path, is_cmake):
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            if is_cmake:
                text = line.split('#', 1)[0]
            else:
                m = include.match(line)
                text = m.group(1) if m else ''
            if named in text:
                yield number, line.rstrip()


found = []
for root, dirs, files in os.walk(src):
    rel_root = os.path.relpath(root, src)
    # Build folders inside the tree (they hold a CMakeCache.txt) and hidden folders are not sources.
    dirs[:] = sorted(d for d in dirs if not d.startswith('.')
                     and not os.path.exists(os.path.join(root, d, 'CMakeCache.txt'))
                     and os.path.normpath(os.path.join(rel_root, d)) != port_dir)
    for name in sorted(files):
        is_cmake = name == 'CMakeLists.txt' or name.endswith('.cmake')
        if not is_cmake and not name.endswith(sources):
            continue
        path = os.path.join(root, name)
        for number, line in offending(path, is_cmake):
            found.append('%s:%d: %s' % (os.path.relpath(path, src), number, line.strip()))

if found:
    print('files outside %s name it by path:' % port_dir)
    print('\n'.join(found))
    sys.exit(1)
print('no file outside %s names it by path' % port_dir)
