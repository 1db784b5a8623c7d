# Name, attribute and method opcodes whose name operand takes more than one byte: a module that
# names over 128 things, each loaded, stored, rebound and deleted at module level, in a function
# and through instances and classes, twice over so every code position runs again.
n = 150
lines = ["class K:"]
lines += ["    c%d = %d" % (i, i) for i in range(n)]
lines += ["    def m%d(self):\n        return self.a%d + %d" % (i, i, i) for i in range(0, n, 10)]
lines += ["g%d = %d" % (i, i * 2) for i in range(n)]
lines += ["def f(o):", "    t = 0"]
lines += ["    o.a%d = g%d + K.c%d" % (i, i, i) for i in range(n)]
lines += ["    t += o.a%d" % i for i in range(n)]
lines += ["    t += o.m%d()" % i for i in range(0, n, 10)]
lines += ["    return t"]
lines += ["out = []", "for r in range(2):"]
lines += ["    out.append(f(K()))"]
lines += ["    g%d = g%d + 1" % (i, i) for i in range(0, n, 7)]
lines += ["    K.c%d = -1" % i for i in range(0, n, 11)]
lines += ["    out.append(g149 + g140 + K.c143 + K.c0)"]
lines += ["del g149", "try:", "    g149", "except NameError:", "    out.append('gone')"]
lines += ["g149 = 7", "out.append(g149 + len(out))"]
src = "\n".join(lines) + "\n"
for d in ({}, {"len": lambda s: 1000}):
    exec(src, d)
    print(d["out"])
