# Globals, class members, instance members and sets of strs past 255 keys, whose tables get an
# index: lookups, stores, deletions and stores again while it is live, and each table's order, which
# follows its slots. An instance's first table comes with the instance; its order through the
# growth from it.
g = globals()
for i in range(600):
    g["gv_%d" % i] = i
exec("".join("gx_%d = %d\n" % (i, i) for i in range(300)))
print(sum(g["gv_%d" % i] for i in range(600)), gx_299, eval("gx_150 + gv_150"))
for i in range(0, 600, 7):
    del g["gv_%d" % i]
for i in range(0, 600, 14):
    g["gv_%d" % i] = -i
names = [k for k in g if k.startswith("gv_")]
print(len(names), names[:6], names[-6:])
print(sum(g[k] for k in names), "gv_7" in g, "gv_14" in g, g.get("gv_21", "gone"))


class Big:
    pass


for i in range(400):
    setattr(Big, "m_%d" % i, i)
for i in range(0, 400, 3):
    delattr(Big, "m_%d" % i)
for i in range(0, 400, 9):
    setattr(Big, "m_%d" % i, -i)
members = [k for k in Big.__dict__ if k.startswith("m_")]
print(len(members), members[:6], sum(getattr(Big, k) for k in members), hasattr(Big, "m_3"))

o = Big()
for i in range(300):
    setattr(o, "a_%d" % i, i)
for i in range(1, 300, 4):
    delattr(o, "a_%d" % i)
o.a_1 = "back"
attrs = list(o.__dict__)
print(len(attrs), attrs[:6], attrs[-4:], o.a_1, o.m_9, getattr(o, "a_5", "gone"))

# Instances from their first table on: one member, two, two with one deleted and one stored
# again, and three, which grow the table.
for names in (["x"], ["x", "y"], ["y", "x"], ["p", "q", "r"], ["r", "q", "p", "s", "t"]):
    p = Big()
    for n in names:
        setattr(p, n, n.upper())
    print(names, list(p.__dict__), p.__dict__)
p = Big()
p.u = 1
p.v = 2
del p.u
p.w = 3
p.u = 4
print(list(p.__dict__), p.u, p.v, p.w)

s = set()
for i in range(900):
    s.add("s%d" % i)
for i in range(0, 900, 5):
    s.discard("s%d" % i)
for i in range(0, 900, 10):
    s.add("s%d" % i)
t = s.copy()
t.remove("s10")
t.add("extra")
order = list(s)
print(len(s), order[:6], order[-6:], "s5" in s, "s10" in s, "s10" in t, len(t), list(t)[:3])
print(sorted(s ^ t), len(s & {"s1", "s5", "s11", "nope"}), s.pop() == order[0], len(s))
