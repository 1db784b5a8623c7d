# Import over the package tree in importpkg/: packages, dotted and relative names, namespace
# folders, the order of candidates, clean-up after a failed import and the extensible modules.
# Expected output is CPython's where the behaviour is shared. Lines that differ on purpose:
# - error texts: "no module named '...'" (lower case, no "is not a package" tail) and
#   "can't perform relative import" for a relative import in the main program;
# - a package's __path__ is the folder as a str, not a list;
# - __import__ with a fromlist of () or False returns the last component, not the first;
# - the ValueErrors of an empty name and a negative level carry no message;
# - a namespace module has no __file__ attribute at all;
# - with sys.path empty, loaded file modules are not returned again and only built-in
#   modules (json among them) import; usys names the sys module;
# - a candidate path longer than 95 bytes ends the import with a RuntimeError that has no
#   arguments, before later sys.path entries are tried.
import sys

import importpkg
print(importpkg.TOP, importpkg.__name__, importpkg.__path__)
print(importpkg.__file__.endswith('importpkg/__init__.py'))
print(sys.modules['importpkg'] is importpkg)

# Dotted names: every level is loaded and bound into its parent.
import importpkg.sub.mod
print(importpkg.sub.mod.SEEN)
print(importpkg.sub.mod is sys.modules['importpkg.sub.mod'], importpkg.sub.lazy.LAZY)
import importpkg.sub.deep.leaf as leaf
print(leaf.VALUE, leaf.__name__)
from importpkg.sub import sib
print(sib.SIB)

# __import__ returns the first component without a fromlist, the last one with it.
print(__import__('importpkg.sub.sib').__name__)
print(__import__('importpkg.sub.sib', None, None, ['SIB']).__name__)
print(__import__('importpkg.sub.sib', None, None, ()).__name__)
print(__import__('importpkg.sub.sib', None, None, False).__name__)
try:
    __import__('')
except ValueError as e:
    print('ValueError', e.args)
try:
    __import__('importpkg', None, None, None, -1)
except ValueError as e:
    print('ValueError', e.args)

# A folder with an __init__ file wins over a module file of the same name.
import importpkg.both
print(importpkg.both.__file__.endswith('both/__init__.py'))
# A module file wins over a folder without __init__.
import importpkg.nsfile
print(importpkg.nsfile.KIND)
# A .py file wins over a .kor file of the same name (this .kor is not even valid).
import importpkg.pyfirst
print(importpkg.pyfirst.KIND)

# A namespace folder: an empty module without __file__, whose members still import.
import importpkg.ns
print(importpkg.ns.__name__, importpkg.ns.__path__, hasattr(importpkg.ns, '__file__'))
import importpkg.ns.member
print(importpkg.ns.member.KIND)

# Names that find nothing.
for name in ('importpkg.bare', 'importpkg.missing', 'importpkg.plain.x'):
    try:
        __import__(name)
    except ImportError as e:
        print('ImportError', e)
try:
    from . import anything
except ImportError as e:
    print('ImportError', e)

# A module whose top level raises is removed from sys.modules and not bound into its
# package; what it imported stays; the next import runs the file again.
for attempt in range(2):
    try:
        import importpkg.bad
    except ValueError as e:
        print('ValueError', e)
    print('importpkg.bad' in sys.modules, hasattr(importpkg, 'bad'),
          'importpkg.dep' in sys.modules, importpkg.counter.n)

# Mutual imports: the second one sees the partly made first one.
import importpkg.cyc_a
print(importpkg.cyc_b.SEEN, importpkg.cyc_a.NAME)

import __main__
print(__main__.__name__, __main__.sys is sys)

# An object stored in sys.modules is what import returns.
sys.modules['stand_in'] = 42
import stand_in
print(stand_in)
del sys.modules['stand_in']

# A file json.py on the path wins over the built-in json module (an extensible module);
# sys comes from its built-in module whatever the path holds.
sys.path.insert(0, 'importpkg/ext')
import json
print(json.MARK)
import sys as sys_again
print(hasattr(sys_again, 'MARK'))
del sys.modules['json']
sys.path.pop(0)
import json
print(hasattr(json, 'MARK'), json.dumps([1, 2]))

# With sys.path empty only built-in modules import.
import helper_mod
saved = list(sys.path)
del sys.path[:]
try:
    import helper_mod
except ImportError as e:
    print('ImportError', e)
import json, usys
print(json.dumps(1), usys is sys)
sys.path.extend(saved)
import helper_mod
print(helper_mod.VALUE)

# A sys.path entry too long for any candidate path: the import stops there.
sys.path.insert(0, 'a' * 100)
del sys.modules['helper_mod']
for name in ('helper_mod', 'json'):
    try:
        __import__(name)
        print('imported', name)
    except RuntimeError as e:
        print('RuntimeError', name, e.args)
sys.path.pop(0)
import helper_mod
print(helper_mod.VALUE)
