# No two of the firmware's libraries call each other in a loop: library A depends on B when an
# object of A refers to a symbol that only B defines (nm of the objects). A call through a declared
# interface does not count: a symbol declared in one of INTERFACES below and defined outside the
# library that declares it (the core's py/korinport.h, what the supervisor asks of the port, ...)
# binds the caller to the interface, not to whichever library implements it.
#
# The loops that still stand are listed in KNOWN with why; the test fails on a loop that is not
# listed (each printed with the symbols that close it) and on a listed loop that no longer stands,
# so that the list only shrinks.
#
#   test_library_loops.py SOURCE_DIR --lib NAME FILE... [--lib NAME FILE...]...
# FILE is an object file or a static library.
import os
import re
import subprocess
import sys

# Interface headers and the library that declares each: what it asks of the libraries around it.
INTERFACES = {
    'py/korinport.h': 'korin_core',
    # The safe-mode entry, which py/korinport.h passes on to the core.
    'supervisor/shared/safe_mode.h': 'korin_core',
    'supervisor/port.h': 'tw_supervisor',
    'supervisor/port_heap.h': 'tw_supervisor',
    'supervisor/shared/ko_hal_console.h': 'tw_supervisor',
    'supervisor/shared/power.h': 'tw_supervisor',
    'supervisor/shared/serial.h': 'tw_supervisor',
    'supervisor/flash.h': 'tw_drive',
    # What the supervisor asks of the internal drive; its unit tests answer with a drive of their own.
    'supervisor/filesystem.h': 'tw_supervisor',
    'lib/fatfs/diskio.h': 'fatfs',
    # What the display core asks of the console terminal on a display (terminalio draws it).
    'supervisor/shared/display.h': 'tw_module_displayio',
}

# Loops that stand, each a set of libraries that reach each other.
KNOWN = set()

COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
IDENT = re.compile(r'\b[A-Za-z_]\w*\b')
NM_LINE = re.compile(r'^(?P<file>.*?):\s*(?:[0-9a-f]+\s+)?(?P<type>[A-Za-z])\s+(?P<sym>\S+)$')


def parse_args(argv):
    src, libs, name = argv[0], {}, None
    rest = argv[1:]
    i = 0
    while i < len(rest):
        if rest[i] == '--lib':
            name = rest[i + 1]
            libs.setdefault(name, [])
            i += 2
            continue
        if name is None:
            sys.exit('a FILE before any --lib NAME: %s' % rest[i])
        # A library's objects may come as one ;-separated list.
        libs[name].extend(f for f in rest[i].split(';') if f)
        i += 1
    return src, libs


def symbols(files):
    """(defined strongly, defined weakly, referenced: symbol -> set of object names) of the files."""
    strong, weak, refs = set(), set(), {}
    out = subprocess.run(['nm', '-A'] + files, capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        m = NM_LINE.match(line)
        if not m:
            continue
        kind, sym = m.group('type'), m.group('sym')
        if kind in 'Uw':
            refs.setdefault(sym, set()).add(os.path.basename(m.group('file').split(':')[-1]))
        elif kind in 'TDBRGS':
            strong.add(sym)
        elif kind in 'VWuvi':
            weak.add(sym)
    return strong, weak, refs


def demangle(syms):
    syms = sorted(syms)
    out = subprocess.run(['c++filt'], input='\n'.join(syms) + '\n', capture_output=True, text=True,
                         check=True).stdout.splitlines()
    return dict(zip(syms, out))


def base_name(pretty):
    # "ns::name(args) const" -> "name"; a variable's name stays as it is.
    head = pretty.split('(', 1)[0]
    return head.rsplit('::', 1)[-1].strip()


def declared_names(src):
    names = {}
    for header, owner in INTERFACES.items():
        with open(os.path.join(src, header), encoding='utf-8') as f:
            text = COMMENT.sub(' ', f.read())
        for ident in IDENT.findall(text):
            names.setdefault(ident, set()).add(owner)
    return names


def loops(nodes, edges):
    """The strongly connected sets of more than one library (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = set()
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.add(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(frozenset(group))

    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return found


def main():
    src, libs = parse_args(sys.argv[1:])
    strong, weak, refs = {}, {}, {}
    for name, files in libs.items():
        strong[name], weak[name], refs[name] = symbols(files)
    # A weak definition counts only where no library defines the symbol strongly.
    definers, weak_definers = {}, {}
    for name in libs:
        for sym in strong[name]:
            definers.setdefault(sym, set()).add(name)
        for sym in weak[name]:
            weak_definers.setdefault(sym, set()).add(name)
    for sym, by in weak_definers.items():
        definers.setdefault(sym, by)
    pretty = demangle({sym for r in refs.values() for sym in r})
    interface = declared_names(src)

    edges, why = {}, {}
    for name in libs:
        for sym, objects in refs[name].items():
            by = definers.get(sym, set())
            if name in by or len(by) != 1:
                continue  # its own, outside the firmware's libraries, or an inline copy in several
            (other,) = by
            owners = interface.get(base_name(pretty[sym]), set())
            if owners and other not in owners:
                continue  # through a declared interface
            edges.setdefault(name, set()).add(other)
            why.setdefault((name, other), []).append('%s (%s)' % (pretty[sym], ', '.join(sorted(objects))))

    found = set(loops(libs, edges))
    failed = False
    for group in sorted(found - KNOWN, key=sorted):
        failed = True
        print('a loop of libraries: %s' % ', '.join(sorted(group)))
        for a in sorted(group):
            for b in sorted(group):
                for line in why.get((a, b), [])[:8]:
                    print('  %s -> %s: %s' % (a, b, line))
    for group in sorted(KNOWN - found, key=sorted):
        failed = True
        print('a listed loop no longer stands (take it off KNOWN): %s' % ', '.join(sorted(group)))
    if failed:
        sys.exit(1)
    print('%d libraries; no loop beyond the %d listed' % (len(libs), len(KNOWN)))


main()
