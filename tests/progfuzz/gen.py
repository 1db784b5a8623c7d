#!/usr/bin/env python3
"""Random program generator for compiler/VM stress testing.

Usage: gen.py SEED  -> writes a Python program to stdout.

Every program terminates: all loops and function entries draw from a shared
fuel counter (_t()), recursion is bounded by a depth argument, and integer
growth is kept in check by _m().  All printed values are deterministic (ints,
strings, lists of ints, sorted sets, objects with a custom __repr__), so the
output can be compared between implementations.
"""
import random
import sys

PRELUDE = '''\
_F = [%(fuel)d]
def _t():
    _F[0] -= 1
    return _F[0] < 0
def _m(x):
    if -(1 << 100) < x < (1 << 100):
        return x
    return x %% ((1 << 89) - 1)
def _nz(x):
    return x if x else 7
class MyErr(Exception):
    pass
class SubErr(MyErr):
    pass
class CM:
    def __init__(self, tag, sw=False, ren=False, rex=False):
        self.tag = tag
        self.sw = sw
        self.ren = ren
        self.rex = rex
    def __enter__(self):
        print('enter', self.tag)
        if self.ren:
            raise KeyError(self.tag)
        return len(self.tag)
    def __exit__(self, t, v, tb):
        print('exit', self.tag, t.__name__ if t else None)
        if self.rex:
            raise IndexError(self.tag)
        return self.sw
def deco(tag):
    def wrap(fn):
        def inner(*a, **kw):
            print('deco', tag, len(a), len(kw))
            return fn(*a, **kw)
        return inner
    return wrap
def gsub(n):
    try:
        for i in range(n):
            if _t():
                break
            got = yield i * 3
            if got:
                print('gsub got', got)
    finally:
        print('gsub fin', n)
    return n + 100
_KEEP = []
def _close(it):
    # a generator that yields while closing stays alive here, so that no
    # finaliser runs it again at an unpredictable time
    try:
        it.close()
    except RuntimeError:
        print('close ignored')
        _KEEP.append(it)
G0 = 5
G1 = -3
'''


class Ctx:
    def __init__(self, rw, ro, loop=False, func=False, gen=False, dname='0',
                 lst=None, dct=None, obj=None, extra=(), in_except=False,
                 locals_=(), comp=False):
        self.rw = list(rw)
        self.ro = list(ro)
        self.loop = loop
        self.func = func
        self.gen = gen
        self.dname = dname
        self.lst = lst
        self.dct = dct
        self.obj = obj
        self.extra = list(extra)
        self.in_except = in_except
        self.locals = list(locals_)  # names eligible for nonlocal
        self.comp = comp
        self.fstr = False

    def copy(self, **kw):
        c = Ctx(self.rw, self.ro, self.loop, self.func, self.gen, self.dname,
                self.lst, self.dct, self.obj, self.extra, self.in_except,
                self.locals, self.comp)
        c.fstr = self.fstr
        for k, v in kw.items():
            setattr(c, k, v)
        return c


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.lines = []
        self.n = 0
        self.funcs = []      # module-level functions: names
        self.classes = []    # class names
        self.gens = []       # module-level generator functions
        self.max_depth = self.r.randint(3, 5)
        self.budget = self.r.randint(300, 1200)  # lines; keeps the compile within a small heap
        if self.r.random() < 0.15:
            self.max_depth = self.r.randint(6, 9)  # deep nesting of blocks

    def uid(self):
        self.n += 1
        return self.n

    def out(self, ind, s):
        self.lines.append('    ' * ind + s)

    # ---------------- expressions ----------------
    def leaf(self, c):
        r = self.r
        names = c.rw + c.ro + c.extra
        k = r.random()
        if k < 0.65 and names:
            return r.choice(names)
        if k < 0.95:
            return str(r.randint(-5, 20))
        return r.choice(['(2 ** 64 + 1)', '(-(2 ** 70))', '(10 ** 25)',
                         '2147483647', '2147483648', '(-2147483648)',
                         '1073741823', '1073741824', '(-1073741825)',
                         '0x7fffffffffffffff'])

    def expr(self, c, d=0):
        r = self.r
        if d > 2 or r.random() < 0.3:
            return self.leaf(c)
        e = lambda: self.expr(c, d + 1)
        k = r.randrange(24)
        if k < 5:
            op = r.choice(['+', '-', '*', '&', '|', '^', '+', '-'])
            return '(%s %s %s)' % (e(), op, e())
        if k == 5:
            return '(%s // _nz(%s))' % (e(), e())
        if k == 6:
            return '(%s %% _nz(%s))' % (e(), e())
        if k == 7:
            return '(%s %s %d)' % (e(), r.choice(['<<', '>>']), r.randint(0, 40))
        if k == 8:
            return '(%s%s)' % (r.choice(['-', '~', '+']), e())
        if k == 9:
            return '(%s if %s else %s)' % (e(), self.cond(c, d + 1), e())
        if k == 10 and self.funcs:
            return self.call_expr(c, d)
        if k == 11 and c.lst:
            L = c.lst
            return r.choice([
                '(%s[%s %% len(%s)] if %s else -1)' % (L, e(), L, L),
                'len(%s)' % L,
                'sum(%s[%s:%s])' % (L, r.randint(-3, 3), r.randint(-3, 5)),
                'sum(%s[::-1][:2])' % L,
                '(%s.index(%s[0]) if %s else 9)' % (L, L, L),
                '%s.count(%s)' % (L, e()),
            ])
        if k == 12 and c.obj:
            o = c.obj
            return r.choice([
                '%s.v' % o, '%s.p' % o, '%s.w' % o, 'len(%s)' % o,
                '%s[%s]' % (o, e()), '(%s + %s).v' % (o, o), '%s(%s)' % (o, e()),
                '%s.m(%s)' % (o, e()), 'sum(%s)' % o,
                'int(%s < %s)' % (o, o), 'int(%s in %s)' % (e(), o),
            ])
        if k == 13:
            x = 'i%d_' % d
            y = 'j%d_' % d
            cc = c.copy(ro=c.ro + [x], comp=True, gen=False)
            cc2 = c.copy(ro=c.ro + [x, y], comp=True, gen=False)
            ci = c.copy(comp=True, gen=False)
            e = lambda: self.expr(ci, d + 1)
            return r.choice([
                'sum([%s for %s in range(%s %% 5) if %s])' % (
                    self.expr(cc, d + 1), x, e(), self.cond(cc, d + 1)),
                'sum(%s for %s in range(%d))' % (self.expr(cc, d + 1), x, r.randint(0, 4)),
                'len({%s %% 4 for %s in range(%d)})' % (self.expr(cc, d + 1), x, r.randint(0, 6)),
                'sum({%s: %s for %s in range(%d)}.values())' % (
                    x, self.expr(cc, d + 1), x, r.randint(0, 4)),
                'sum([%s for %s in range(%d) for %s in range(%s)])' % (
                    self.expr(cc2, d + 1), x, r.randint(0, 3), y, x),
                'sum([[%s for %s in range(%s)] for %s in range(3)][%d])' % (
                    self.expr(cc2, d + 1), y, x, x, r.randint(0, 2)),
                'max([%s for %s in range(3)] + [%s])' % (self.expr(cc, d + 1), x, e()),
                'sum((lambda %s: %s)(%s) for %s in range(3))' % (
                    y, self.expr(cc2, d + 1), x, x),
            ])
        if k == 14:
            cl = c.copy(comp=True, gen=False)
            e = lambda: self.expr(cl, d + 1)
            return r.choice([
                '(lambda q, w=3: q * w + %s)(%s)' % (e(), e()),
                '(lambda *a, **kw: len(a) + len(kw) + sum(a))(%s, %s, z=1)' % (e(), e()),
                '(lambda q, *, kk=2: q - kk)(%s, kk=%s)' % (e(), e()),
                '(lambda: %s)()' % e(),
            ])
        if k == 15:
            return r.choice([
                'abs(%s)' % e(), 'min(%s, %s)' % (e(), e()),
                'max(%s, %s, %s)' % (e(), e(), e()),
                'len(str(%s))' % e(), 'int(float(%s %% 1000) * 1.5)' % e(),
                "ord('abcdefg'[%s %% 7])" % e(),
                self.fstring_len(c, d),
                "int('%x', 16)" % r.randint(0, 99999),
                "len(b'abc' * (%s %% 3))" % e(),
                "int(str(%s)[-3:] or '0')" % e(),
                'divmod(%s, _nz(%s))[%d]' % (e(), e(), r.randint(0, 1)),
                'int(%s %% 1000 / %s * 100)' % (e(), r.choice(['3', '7', '13'])),
                "('%s' %% %s).count('1')" % (r.choice(['%d', '%x', '%05d']), e()),
                "len('-'.join(str(%s).split('1')))" % e(),
                "(%s).bit_length()" % e(),
                "int.from_bytes(bytes([%s %% 256, 7]), 'little')" % e(),
            ])
        if k == 16 and c.dct:
            D = c.dct
            return r.choice(["%s['x']" % D, "%s.get('y', 0)" % D,
                             "%s.get('zz', -1)" % D, 'len(%s)' % D,
                             'sum(%s.values())' % D])
        if k == 17:
            return 'int(%s)' % self.cond(c, d + 1)
        if k == 18 and (c.rw or c.ro):
            return '(%s, %s)[%d]' % (e(), e(), r.randint(0, 1))
        if k == 19:
            return "[%s, %s, %s][%s %% 3]" % (e(), e(), e(), e())
        if k == 20 and not c.comp and c.func:
            return '((wz_ := %s) + wz_)' % e()
        if k == 21:
            return "(%s ** %d)" % (e(), r.randint(0, 3))
        if k == 22 and c.gen:
            return '((yield %s) or 0)' % e()
        return self.leaf(c)

    def fstring_len(self, c, d):
        if c.fstr:
            return 'len(str(%s))' % self.expr(c, d + 1)
        return 'len(f"{%s}:{%s:>6}|{%s!r}")' % tuple(self.fexpr(c, d + 1) for _ in range(3))

    def fexpr(self, c, d=0):
        """An expression for a replacement field: our lexer ends a field at a
        ':' outside [] and {}, so no lambdas, walruses or nested f-strings."""
        fc = c.copy(fstr=True)
        for _ in range(20):
            s = self.expr(fc, d)
            if 'lambda' not in s and ':=' not in s and 'f"' not in s:
                return s
        return self.leaf(c)

    def call_expr(self, c, d):
        r = self.r
        f = r.choice(self.funcs)
        e = lambda: self.expr(c, d + 1)
        dn = c.dname
        forms = [
            '%s(%s - 1, %s)' % (f, dn, e()),
            '%s(%s - 1, %s, %s)' % (f, dn, e(), e()),
            '%s(%s - 1, %s, %s, %s, %s, k=%s)' % (f, dn, e(), e(), e(), e(), e()),
            '%s(%s - 1, x=%s, k=%s, zz=%s)' % (f, dn, e(), e(), e()),
            '%s(*[%s - 1, %s], **dict(k=%s))' % (f, dn, e(), e()),
            '%s(%s - 1, *(%s, %s), **dict(k=%s))' % (f, dn, e(), e(), e()),
        ]
        return '_m(%s)' % r.choice(forms)

    def cond(self, c, d=0):
        r = self.r
        e = lambda: self.expr(c, d + 2)
        k = r.randrange(12)
        if k == 0:
            return '%s < %s <= %s' % (e(), e(), e())
        if k == 1:
            return '%s == %s' % (e(), e())
        if k == 2:
            return '%s != %s > %s' % (e(), e(), e())
        if k == 3 and d < 2:
            return '(not %s)' % self.cond(c, d + 1)
        if k == 4 and d < 2:
            return '(%s and %s)' % (self.cond(c, d + 1), self.cond(c, d + 1))
        if k == 5 and d < 2:
            return '(%s or %s)' % (self.cond(c, d + 1), self.cond(c, d + 1))
        if k == 6 and c.lst:
            return '%s in %s' % (e(), c.lst)
        if k == 7 and c.obj:
            return r.choice(['bool(%s)' % c.obj, 'isinstance(%s, %s)' % (
                c.obj, r.choice(self.classes)), '%s == %s' % (c.obj, c.obj)])
        if k == 8:
            return '%s %% %d == %d' % (e(), r.randint(2, 4), r.randint(0, 1))
        if k == 9:
            return '%s >= %s' % (e(), e())
        return '%s %s %s' % (e(), r.choice(['<', '>', '<=', '>=', '==', '!=']), e())

    # ---------------- statements ----------------
    def block(self, c, ind, depth, lo=1, hi=4):
        n = self.r.randint(lo, hi)
        start = len(self.lines)
        for _ in range(n):
            self.stmt(c, ind, depth)
        if len(self.lines) == start:
            self.out(ind, 'pass')

    def ctl(self, c, ind, guard=None):
        """break/continue/return/raise, possibly guarded."""
        r = self.r
        opts = []
        if c.loop:
            opts += ['break', 'continue']
        if c.func:
            opts += ['return %s' % self.expr(c, 1)]
            if c.gen:
                opts += ['return']
        opts += ['raise ValueError(%s)' % self.expr(c, 1),
                 'raise MyErr(%s) from KeyError(1)' % self.expr(c, 1)]
        if c.in_except:
            opts += ['raise']
        s = r.choice(opts)
        if guard is None:
            guard = r.random() < 0.6
        if guard:
            self.out(ind, 'if %s:' % self.cond(c))
            self.out(ind + 1, s)
        else:
            self.out(ind, s)
        return not guard

    def assign_target(self, c):
        return self.r.choice(c.rw) if c.rw else None

    def stmt(self, c, ind, depth):
        r = self.r
        simple = depth >= self.max_depth or len(self.lines) > self.budget
        k = r.randrange(40 if not simple else 14)
        v = self.assign_target(c)
        e = lambda: self.expr(c)
        if k <= 2 and v:
            self.out(ind, '%s = _m(%s)' % (v, e()))
        elif k == 3 and v:
            op = r.choice(['+=', '-=', '^=', '|=', '&='])
            self.out(ind, '%s %s %s' % (v, op, e()))
            if r.random() < 0.3:
                self.out(ind, '%s %s= %d' % (v, r.choice(['*', '<<', '//', '%']), r.randint(1, 3)))
        elif k == 4:
            self.out(ind, 'print(%r, %s, %s)' % ('p%d' % self.uid(), e(), e()))
        elif k == 5 and c.obj:
            o = c.obj
            self.out(ind, r.choice([
                '%s.v += %s' % (o, e()), '%s.w -= %s' % (o, e()),
                '%s.v = _m(%s.v * %s)' % (o, o, e()), '%s.w = %s' % (o, e()),
                '%s.tmp = %s' % (o, e()),
            ]))
            if r.random() < 0.3:
                self.out(ind, '%s.tmp = 1' % o)
                self.out(ind, 'del %s.tmp' % o)
        elif k == 6 and c.lst:
            L = c.lst
            self.out(ind, r.choice([
                'if %s: %s[%s %% len(%s)] += %s' % (L, L, e(), L, e()),
                'if len(%s) < 12: %s.append(%s)' % (L, L, e()),
                'if len(%s) < 12: %s.extend([%s, %s])' % (L, L, e(), e()),
                'if %s: %s.pop()' % (L, L),
                'if %s: del %s[%s %% len(%s)]' % (L, L, e(), L),
                '%s[1:3] = [%s]' % (L, e()),
                'if len(%s) < 12: %s.insert(%s %% 8, %s)' % (L, L, e(), e()),
                '%s.sort()' % L, '%s.reverse()' % L,
                'del %s[%d:%d]' % (L, r.randint(0, 2), r.randint(1, 4)),
                '%s[:] = %s[::-1]' % (L, L),
            ]))
        elif k == 7 and c.dct:
            D = c.dct
            self.out(ind, r.choice([
                "%s['x'] += %s" % (D, e()), "%s['y'] = _m(%s)" % (D, e()),
                "%s['t'] = %s" % (D, e()),
                "%s.setdefault('s', %s)" % (D, e()),
                "%s.pop('t', None)" % D,
            ]))
        elif k == 8:
            self.out(ind, 'print(%r, %s, %s, %s)' % ('q%d' % self.uid(), c.lst or '0',
                     'sorted(%s.items())' % c.dct if c.dct else '0', c.obj or '0'))
        elif k == 9:
            e = lambda: self.fexpr(c)
            self.out(ind, 'print(f"f%d {%s} {%s!r:>8} {%s:x} {%s:+d}")' % (
                self.uid(), e(), e(), e(), e()))
        elif k == 10 and v and len(c.rw) >= 2:
            a, b = r.sample(c.rw, 2)
            self.out(ind, r.choice([
                '%s, %s = %s, %s' % (a, b, b, a),
                '%s, *st_, %s = [%s, %s, %s, %s]' % (a, b, e(), e(), e(), e()),
                '*st_, %s = %s, %s' % (a, e(), e()),
                '(%s, %s), st_ = (%s, %s), [%s]' % (a, b, e(), e(), e()),
                '%s = %s = _m(%s)' % (a, b, e()),
            ]))
            if 'st_' in self.lines[-1]:
                self.out(ind, 'print("st", st_)')
        elif k == 11:
            self.out(ind, 'if %s:' % self.cond(c))
            self.out(ind + 1, 'print(%r)' % ('c%d' % self.uid()))
            self.out(ind, 'else:')
            self.out(ind + 1, 'print(%r, %s)' % ('c%d' % self.uid(), e()))
        elif k == 12:
            self.ctl(c, ind)
        elif k == 13 and c.gen:
            if v and r.random() < 0.5:
                self.out(ind, '%s = _m((yield %s) or 0)' % (v, e()))
            else:
                self.out(ind, r.choice(['yield %s' % e(),
                                        'yield from range(%s %% 3)' % e(),
                                        'yield from gsub(%d)' % r.randint(0, 3)]))
                if v and r.random() < 0.3:
                    self.out(ind, '%s = _m((yield from gsub(%d)) + %s)' % (v, r.randint(0, 3), e()))
        elif simple:
            self.out(ind, 'print(%r, %s)' % ('s%d' % self.uid(), e()))
        elif k <= 15:
            self.if_stmt(c, ind, depth)
        elif k <= 18:
            self.for_stmt(c, ind, depth)
        elif k <= 20:
            self.while_stmt(c, ind, depth)
        elif k <= 26:
            self.try_stmt(c, ind, depth)
        elif k <= 29:
            self.with_stmt(c, ind, depth)
        elif k <= 31:
            self.nested_def(c, ind, depth)
        elif k <= 33:
            self.nested_gen(c, ind, depth)
        elif k == 34:
            self.out(ind, 'try:')
            self.out(ind + 1, 'assert %s, %s' % (self.cond(c), e()))
            self.out(ind, 'except AssertionError as ae%d:' % self.uid())
            self.out(ind + 1, 'print("assert", ae%d.args)' % self.n)
        elif k == 35 and v:
            e = lambda: self.expr(c.copy(comp=True, gen=False))
            self.out(ind, r.choice([
                '%s = _m(sum([%s for %s in range(3)]))' % (v, e(), 'cq_'),
                '%s = _m(len([1 for cq_ in %s if cq_ %% 2]))' % (v, c.lst or '[1,2,3]'),
                '%s = len(sorted({cq_ %% 5 for cq_ in range(%s %% 8)}))' % (v, e()),
            ]))
        else:
            self.out(ind, 'print(%r, %s)' % ('z%d' % self.uid(), e()))

    def if_stmt(self, c, ind, depth):
        self.out(ind, 'if %s:' % self.cond(c))
        self.block(c, ind + 1, depth + 1)
        for _ in range(self.r.randint(0, 2)):
            self.out(ind, 'elif %s:' % self.cond(c))
            self.block(c, ind + 1, depth + 1)
        if self.r.random() < 0.5:
            self.out(ind, 'else:')
            self.block(c, ind + 1, depth + 1)

    def loop_body(self, c, ind, depth):
        lc = c.copy(loop=True)
        self.out(ind, 'if _t():')
        self.out(ind + 1, 'break')
        self.block(lc, ind, depth + 1)
        if self.r.random() < 0.4:
            self.ctl(lc, ind)

    def for_stmt(self, c, ind, depth):
        r = self.r
        v = self.assign_target(c)
        e = lambda: self.expr(c)
        if not v:
            v = 'lv%d_' % depth
            c = c.copy(ro=c.ro + [v])
        k = r.randrange(8)
        closer = None
        if k == 0 and c.lst:
            self.out(ind, 'for %s in %s[:]:' % (v, c.lst))
        elif k == 1:
            self.out(ind, 'for %s in [%s, %s, %s]:' % (v, e(), e(), e()))
        elif k == 2 and c.dct:
            self.out(ind, 'for kk_, %s in sorted(%s.items()):' % (v, c.dct))
        elif k == 3:
            it = 'it%d_' % self.uid()
            src = r.choice(self.gens) if self.gens else 'gsub'
            self.out(ind, '%s = %s(%d)' % (it, src, r.randint(0, 4)) if src == 'gsub'
                     else '%s = %s(%d, %s)' % (it, src, r.randint(0, 4), e()))
            self.out(ind, 'try:')
            ind += 1
            self.out(ind, 'for %s in %s:' % (v, it))
            closer = it
        elif k == 4:
            self.out(ind, "for cs_ in 'ab%s':" % r.choice(['', 'c', 'cd']))
            self.out(ind + 1, '%s = _m(%s + ord(cs_))' % (v, v))
        elif k == 5:
            self.out(ind, 'for ix_, %s in enumerate(range(%s %% 4)):' % (v, e()))
        elif k == 6 and c.obj:
            self.out(ind, 'for %s in %s:' % (v, c.obj))
        else:
            self.out(ind, 'for %s in range(%s %% 5):' % (v, e()))
        self.loop_body(c, ind + 1, depth)
        if r.random() < 0.5:
            self.out(ind, 'else:')
            self.block(c, ind + 1, depth + 1, 1, 2)
        if closer:
            self.out(ind - 1, 'finally:')
            self.out(ind, '_close(%s)' % closer)

    def while_stmt(self, c, ind, depth):
        r = self.r
        w = 'w%d_' % self.uid()
        self.out(ind, '%s = %s %% 5' % (w, self.expr(c)))
        if r.random() < 0.5:
            self.out(ind, 'while %s > 0:' % w)
        else:
            self.out(ind, 'while True:')
            self.out(ind + 1, 'if %s <= 0:' % w)
            self.out(ind + 2, 'break')
        self.out(ind + 1, '%s -= 1' % w)
        self.loop_body(c, ind + 1, depth)
        if r.random() < 0.5:
            self.out(ind, 'else:')
            self.block(c, ind + 1, depth + 1, 1, 2)

    def maybe_ctl(self, c, ind, p=0.5):
        if self.r.random() < p:
            return self.ctl(c, ind)
        return False

    def try_stmt(self, c, ind, depth):
        r = self.r
        self.out(ind, 'try:')
        self.block(c, ind + 1, depth + 1)
        if r.random() < 0.5:
            self.out(ind + 1, r.choice([
                'raise ValueError(%s)' % self.expr(c),
                'raise SubErr(%s)' % self.expr(c),
                'raise MyErr(%s) from KeyError(%s)' % (self.expr(c), self.expr(c)),
                'x_ = [1][%s %% 4 + 1]' % self.expr(c),
                'x_ = {}[%s]' % self.expr(c),
                'x_ = 1 // (%s %% 2)' % self.expr(c),
            ]) if r.random() < 0.6 else 'pass')
        self.maybe_ctl(c, ind + 1, 0.4)
        kind = r.randrange(5)  # 0: finally only
        handlers = 0
        if kind != 0:
            for _ in range(r.randint(1, 3)):
                ex = 'ex%d' % self.uid()
                typ = r.choice(['ValueError', 'MyErr', 'SubErr', '(KeyError, IndexError)',
                                'ZeroDivisionError', 'Exception', 'LookupError',
                                '(ValueError, MyErr)'])
                self.out(ind, 'except %s as %s:' % (typ, ex))
                hc = c.copy(in_except=True)
                self.out(ind + 1, 'print(%r, type(%s).__name__, %s)' % (
                    'h%d' % self.n, ex, 'type(%s.__cause__).__name__' % ex))
                self.block(hc, ind + 1, depth + 1, 0, 2)
                self.maybe_ctl(hc, ind + 1, 0.5)
                handlers += 1
            if r.random() < 0.2:
                self.out(ind, 'except:')
                self.out(ind + 1, 'print("bare")')
                self.maybe_ctl(c.copy(in_except=True), ind + 1, 0.5)
            if r.random() < 0.4:
                self.out(ind, 'else:')
                self.block(c, ind + 1, depth + 1, 1, 2)
                self.maybe_ctl(c, ind + 1, 0.5)
        if kind == 0 or r.random() < 0.5:
            self.out(ind, 'finally:')
            self.out(ind + 1, 'print(%r)' % ('fin%d' % self.uid()))
            if r.random() < 0.35:
                # a loop or a try inside the finally
                if r.random() < 0.5:
                    self.for_stmt(c, ind + 1, depth + 1)
                else:
                    self.try_stmt(c, ind + 1, depth + 1)
            else:
                self.block(c, ind + 1, depth + 1, 0, 2)
            self.maybe_ctl(c, ind + 1, 0.35)

    def with_stmt(self, c, ind, depth):
        r = self.r

        def cm():
            return "CM('w%d', %s, %s, %s)" % (self.uid(), r.random() < 0.5,
                                             r.random() < 0.1, r.random() < 0.15)
        v = self.assign_target(c)
        if r.random() < 0.3:
            self.out(ind, 'with %s, %s as %s:' % (cm(), cm(), v or 'wv_'))
        elif v and r.random() < 0.7:
            self.out(ind, 'with %s as %s:' % (cm(), v))
        else:
            self.out(ind, 'with %s:' % cm())
        self.block(c, ind + 1, depth + 1)
        if r.random() < 0.5:
            self.out(ind + 1, 'raise ValueError(%s)' % self.expr(c) if r.random() < 0.5
                     else 'x_ = [][%s %% 3]' % self.expr(c))
        self.maybe_ctl(c, ind + 1, 0.4)

    def fresh_ctx(self, c, params, gen=False):
        # readable outer names stay readable (closure); a subset become nonlocal
        nl = [n for n in c.locals if self.r.random() < 0.4]
        ro = [n for n in c.rw + c.ro if n not in nl and n not in params]
        nc = Ctx(rw=list(params) + nl, ro=ro, loop=False, func=True, gen=gen,
                 dname=c.dname, lst=c.lst, dct=c.dct, obj=c.obj, extra=c.extra,
                 locals_=list(params) + c.locals)
        return nc, nl

    def nested_def(self, c, ind, depth):
        r = self.r
        name = 'inner%d' % self.uid()
        p = ['n%d_a' % self.n, 'n%d_b' % self.n]
        nc, nl = self.fresh_ctx(c, p)
        if r.random() < 0.3:
            self.out(ind, '@deco(%r)' % name)
        self.out(ind, 'def %s(%s, %s=%s, *na_, nk_=1, **nkw_):' % (name, p[0], p[1], r.randint(0, 5)))
        if nl:
            self.out(ind + 1, 'nonlocal %s' % ', '.join(nl))
        nc.extra = nc.extra + ['len(na_)', 'nk_']
        self.block(nc, ind + 1, depth + 1, 1, 4)
        self.out(ind + 1, 'return %s' % self.expr(nc))
        e = lambda: self.expr(c)
        v = self.assign_target(c)
        for _ in range(r.randint(1, 3)):
            call = r.choice(['%s(%s)' % (name, e()),
                             '%s(%s, %s, %s, nk_=%s, q=1)' % (name, e(), e(), e(), e()),
                             '%s(*[%s, %s], **dict(nk_=%s))' % (name, e(), e(), e()),
                             'list(map(%s, [%s, %s]))[-1]' % (name, e(), e()),
                             '(lambda f: f(%s))(%s)' % (e(), name)])
            if v:
                self.out(ind, '%s = _m(%s)' % (v, call))
            else:
                self.out(ind, 'print(%r, %s)' % ('n%d' % self.uid(), call))

    def nested_gen(self, c, ind, depth):
        r = self.r
        name = 'gen%d' % self.uid()
        p = ['g%d_a' % self.n]
        nc, nl = self.fresh_ctx(c, p, gen=True)
        self.out(ind, 'def %s(%s):' % (name, p[0]))
        if nl:
            self.out(ind + 1, 'nonlocal %s' % ', '.join(nl))
        self.out(ind + 1, 'yield %s' % self.expr(nc))
        self.block(nc, ind + 1, depth + 1, 2, 5)
        self.out(ind + 1, 'yield %s' % self.expr(nc))
        self.use_gen(c, ind, '%s(%s)' % (name, self.expr(c)))

    def use_gen(self, c, ind, call):
        r = self.r
        it = 'gi%d_' % self.uid()
        self.out(ind, '%s = %s' % (it, call))
        k = r.randrange(4)
        if k == 0:
            self.out(ind, 'print(%r, list(%s))' % ('gl%d' % self.n, it))
            return
        self.out(ind, 'try:')
        self.out(ind + 1, 'print(%r, next(%s))' % ('gn%d' % self.n, it))
        for _ in range(r.randint(0, 3)):
            op = r.randrange(4)
            if op == 0:
                self.out(ind + 1, 'print(%r, %s.send(%s))' % ('gs', it, self.expr(c)))
            elif op == 1:
                self.out(ind + 1, 'print(%r, next(%s))' % ('gn', it))
            elif op == 2:
                self.out(ind + 1, 'print(%r, %s.throw(%s(%s)))' % (
                    'gt', it, r.choice(['ValueError', 'MyErr', 'KeyError']), self.expr(c)))
            else:
                self.out(ind + 1, 'print(%r, [q_ for q_ in %s])' % ('gc', it))
        self.out(ind, 'except StopIteration as si_:')
        self.out(ind + 1, 'print("stop", si_.args)')
        self.out(ind, 'except (ValueError, MyErr, KeyError) as ge_:')
        self.out(ind + 1, 'print("gexc", type(ge_).__name__)')
        self.out(ind, 'finally:')
        self.out(ind + 1, '_close(%s)' % it)

    # ---------------- top level ----------------
    def gen_class(self, idx):
        r = self.r
        name = 'K%d' % idx
        base = r.choice(self.classes) if self.classes and r.random() < 0.6 else None
        self.out(0, 'class %s%s:' % (name, '(%s)' % base if base else ''))
        self.out(1, 'cnt = 0')
        self.out(1, 'def __init__(self, v):')
        if base:
            self.out(2, 'super().__init__(v + %d)' % r.randint(0, 3))
        else:
            self.out(2, 'self.v = _m(v)')
            self.out(2, 'self._w = 1')
        self.out(2, '%s.cnt += 1' % name)
        if not base or r.random() < 0.5:
            self.out(1, '@property')
            self.out(1, 'def p(self):')
            self.out(2, 'return self.v * %d + self._w' % r.randint(1, 3))
            self.out(1, '@property')
            self.out(1, 'def w(self):')
            self.out(2, 'return self._w')
            self.out(1, '@w.setter')
            self.out(1, 'def w(self, val):')
            self.out(2, 'self._w = _m(val)')
        if not base:
            self.out(1, 'def __add__(self, o):')
            self.out(2, 'return type(self)(self.v + o.v)')
            self.out(1, 'def __len__(self):')
            self.out(2, 'return abs(self.v) % 5')
            self.out(1, 'def __getitem__(self, i):')
            self.out(2, 'if i > 40:')
            self.out(3, 'raise IndexError(i)')
            self.out(2, 'return _m(self.v + i)')
            self.out(1, 'def __iter__(self):')
            self.out(2, 'return iter(range(len(self)))')
            self.out(1, 'def __contains__(self, x):')
            self.out(2, 'return x == self.v')
            self.out(1, 'def __lt__(self, o):')
            self.out(2, 'return self.v < o.v')
            self.out(1, 'def __eq__(self, o):')
            self.out(2, 'return self.v == o.v')
            self.out(1, 'def __call__(self, x):')
            self.out(2, 'return _m(x + self.v)')
        self.out(1, 'def __bool__(self):')
        self.out(2, 'return self.v %% %d == 0' % r.randint(2, 3))
        self.out(1, 'def __repr__(self):')
        self.out(2, 'return f"%s<{self.v},{self._w}>"' % name)
        # method with a random body
        self.out(1, 'def m(self, mx, my=2):')
        self.out(2, 'if _t():')
        self.out(3, 'return 0')
        if base:
            self.out(2, 'mr = super().m(mx) if mx > 0 else 1')
        else:
            self.out(2, 'mr = 0')
        mc = Ctx(rw=['mx', 'my', 'mr'], ro=[], func=True, dname='0', obj=None,
                 locals_=['mx', 'my', 'mr'], extra=['self.v'])
        saved = self.funcs
        self.funcs = []  # methods do not call module functions (keeps depth bounded)
        self.block(mc, 2, self.max_depth - 1, 1, 3)
        self.funcs = saved
        self.out(2, 'self.v = _m(self.v + mr)')
        self.out(2, 'return _m(mx + mr)')
        if r.random() < 0.5:
            self.out(1, '@staticmethod')
            self.out(1, 'def sm(a, b=1):')
            self.out(2, 'return a * 3 - b')
            self.out(1, '@classmethod')
            self.out(1, 'def cm(cls, a):')
            self.out(2, 'return cls(a)')
        self.classes.append(name)
        self.out(0, '')

    def gen_func(self, idx, is_gen=False):
        r = self.r
        name = ('gf%d' if is_gen else 'f%d') % idx
        glob = [g for g in ['G0', 'G1'] if r.random() < 0.3]
        if r.random() < 0.25 and not is_gen:
            self.out(0, '@deco(%r)' % name)
        if is_gen:
            self.out(0, 'def %s(d, x):' % name)
        else:
            self.out(0, 'def %s(d, x, y=3, *args, k=1, **kw):' % name)
        if glob:
            self.out(1, 'global %s' % ', '.join(glob))
        self.out(1, 'if d < 0 or _t():')
        self.out(2, 'return %s' % ('' if is_gen else 'x'))
        locs = ['a', 'b', 'c']
        if r.random() < 0.15:
            # many locals: wide local/cell indices in the bytecode
            locs += ['v%d' % i for i in range(r.randint(20, 300))]
        for i, l in enumerate(locs):
            self.out(1, '%s = %s' % (l, r.choice(['x', 'd', str(r.randint(-9, 9)), 'x * %d' % (i % 7)])))
        self.out(1, 'L = [%s]' % ', '.join(str(r.randint(-3, 9)) for _ in range(r.randint(0, 5))))
        self.out(1, "D = {'x': %d, 'y': %d}" % (r.randint(0, 9), r.randint(0, 9)))
        self.out(1, 'o = %s(%d)' % (r.choice(self.classes), r.randint(-4, 9)))
        if not is_gen:
            self.funcs.append(name)
        params = ['d', 'x'] if is_gen else ['d', 'x', 'y', 'k']
        extra = [] if is_gen else ['len(args)', 'sum(args)', 'len(kw)']
        c = Ctx(rw=locs + params[1:] + glob, ro=['d'], func=True, gen=is_gen, dname='d',
                lst='L', dct='D', obj='o', extra=extra, locals_=locs + params[1:])
        if is_gen:
            self.out(1, 'yield a')
        self.block(c, 1, 0, 3, 7)
        if is_gen:
            self.out(1, 'yield b')
        self.out(1, 'print(%r, a, b, c, L, sorted(D.items()), o)' % ('end-' + name))
        self.out(1, 'return %s' % ('a + b' if is_gen else '_m(a + b * 3 + c)'))
        self.out(0, '')
        if is_gen:
            self.gens.append(name)

    def program(self):
        r = self.r
        self.lines.append(PRELUDE % {'fuel': r.choice([300, 1000, 3000])})
        for i in range(r.randint(1, 4)):
            self.gen_class(i)
        n = r.randint(2, 6)
        for i in range(n):
            if r.random() < 0.3:
                self.gen_func(i, is_gen=True)
            else:
                self.gen_func(i)
        for f in self.funcs:
            self.out(0, 'try:')
            self.out(1, 'print("R", %r, %s(%d, %d))' % (f, f, r.randint(0, 2), r.randint(-5, 9)))
            self.out(0, 'except Exception as ex:')
            self.out(1, 'print("E", %r, type(ex).__name__)' % f)
        for g in self.gens:
            self.out(0, 'try:')
            self.out(1, 'print("RG", %r, list(%s(%d, %d)))' % (g, g, r.randint(0, 3), r.randint(-5, 9)))
            self.out(0, 'except Exception as ex:')
            self.out(1, 'print("EG", %r, type(ex).__name__)' % g)
        self.out(0, 'print("G", G0, G1, _F[0] < 0, [%s])' % ', '.join(
            '%s.cnt' % k for k in self.classes))
        return '\n'.join(self.lines) + '\n'


def main():
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    sys.stdout.write(Gen(seed).program())


if __name__ == '__main__':
    main()
