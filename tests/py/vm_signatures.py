# Functions whose signatures need several bytes: many positional parameters, defaults, keyword-only
# parameters, cells, *args and **kwargs, each bound by position and by keyword.
def build(n_pos, n_def, n_kw, star, cell):
    names = ["p%d" % i for i in range(n_pos)]
    params = names[:n_pos - n_def] + ["%s=%d" % (x, 100 + i) for i, x in enumerate(names[n_pos - n_def:])]
    if star:
        params.append("*args")
    elif n_kw:
        params.append("*")
    kws = ["k%d" % i for i in range(n_kw)]
    params += ["%s=%d" % (k, -i) if i % 2 else k for i, k in enumerate(kws)]
    if star:
        params.append("**kw")
    body = "    return (%s)" % ", ".join(names + kws + (["args", "sorted(kw.items())"] if star else []) + [""])
    if cell:
        body = "    g = lambda: p0\n" + body.replace("return (", "return (g(), ")
    src = "def f(%s):\n%s\n" % (", ".join(params), body)
    ns = {}
    exec(src, ns)
    return ns["f"], kws


cases = [(1, 0, 1, False, False), (2, 1, 1, False, False), (3, 2, 2, True, False), (5, 3, 4, False, True),
         (8, 8, 0, True, True), (9, 4, 9, False, False), (15, 7, 12, True, False), (20, 16, 17, False, True),
         (31, 30, 3, True, True), (40, 2, 33, False, False)]
for case in cases:
    f, kws = build(*case)
    n_pos, n_def = case[0], case[1]
    req = {k: i for i, k in enumerate(kws) if i % 2 == 0}
    print(case, f(*range(n_pos), **req))
    print(f(*range(n_pos - n_def), **req))
    if case[3]:
        print(f(*range(n_pos + 2), extra=1, **req))
    try:
        f(*range(n_pos - n_def))
        print("bound")
    except TypeError:
        print("TypeError")
