# Grows big containers and imports a module while memory runs out; after each MemoryError what was
# built must still be whole and a retried import must give a complete module. Exits 3 otherwise.
import sys

L = []
D = {}
S = set()
BA = bytearray()
T = []


def bad(msg):
    print('BAD', msg)
    sys.exit(3)


def check():
    if len(L) != sum(1 for _ in L):
        bad('list length')
    for j, v in enumerate(L):
        if v != j:
            bad('list item %d' % j)
    n = 0
    for k, v in D.items():
        if v != -k or D.get(k) != v:
            bad('dict item %r' % (k,))
        n += 1
    if n != len(D):
        bad('dict length')
    if sum(1 for k in S if k in S) != len(S):
        bad('set')
    if len(BA) % 4:
        bad('bytearray length %d' % len(BA))
    for i in range(0, len(BA), 4):
        if BA[i:i + 4] != b'abcd':
            bad('bytearray content')
    for t in T:
        if len(t) != 2 or t[0] + 1 != t[1]:
            bad('tuple')


def use_module():
    sys.modules.pop('memhelp_mod', None)
    import memhelp_mod
    if memhelp_mod.total() != 210 or memhelp_mod.Thing(3).n != 3:
        bad('module')


def step(i):
    k = i % 9
    if k == 0:
        L.extend(range(len(L), len(L) + 37))
    elif k == 1:
        D.update((j, -j) for j in range(len(D) * 2, len(D) * 2 + 29))
    elif k == 2:
        S.update(range(i, i + 50))
    elif k == 3:
        BA.extend(b'abcd' * 25)
    elif k == 4:
        L.append(len(L))
        T.append((i, i + 1))
    elif k == 5:
        use_module()
    elif k == 6:
        s = ','.join([str(v) for v in L[-200:]])
        if s and int(s.split(',')[-1]) != L[-1]:
            bad('join')
    elif k == 7:
        D[len(D) * 2 + 100000] = -(len(D) * 2 + 100000)
    else:
        x = sorted(L[-300:], key=lambda v: -v)
        if x and x[0] != L[-1]:
            bad('sort')


def main(steps):
    global BA
    errors = 0
    for i in range(steps):
        try:
            step(i)
        except MemoryError:
            errors += 1
            T.clear()
            S.clear()
            try:
                check()
                del L[len(L) // 2:]
                BA = BA[:len(BA) // 8 * 4]
                for k in list(D)[::2]:
                    del D[k]
                check()
            except MemoryError:
                pass
        except Exception as e:
            bad('%s: %r' % (type(e).__name__, e))
    L.clear()
    D.clear()
    BA = bytearray()
    check()
    use_module()
    return errors


ERRS = main(400)
print('done', ERRS > 0)
