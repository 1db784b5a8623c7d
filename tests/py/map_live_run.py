# Big dicts of strs grown by additions alone, so their slots fill in long runs; then keys removed
# from inside those runs (del, pop, popitem) and more added, which must take the freed slots. A float
# key then ends the dict's index, so every later lookup walks the slots themselves. Nothing else is
# written between the additions.
def check(d, want, label):
    d[0.5] = "f"
    lost = [k for k in want if d.get(k, "lost") != want[k]]
    print(label, len(d), lost[:3], d.pop(0.5), d == want, sorted(d)[:2])


keys = ["w%d" % i for i in range(600)]
d = {}
for k in keys:
    d[k] = 1
# The key added last ends the run; its slot is emptied and must be taken again.
del d["w599"]
more = ["e%d" % i for i in range(5)]
for k in more:
    d[k] = 2
want = dict.fromkeys(keys[:599], 1)
want.update(dict.fromkeys(more, 2))
check(d, want, "last emptied")

for r in range(4):
    gone = ["w%d" % i for i in range(r, 599, 41)] + ["w%d" % (500 + r)]
    for k in gone:
        d.pop(k, None)
    k, v = d.popitem()
    new = ["n%d_%d" % (r, i) for i in range(30)]
    for k2 in new:
        d[k2] = 3
    for k2 in gone:
        want.pop(k2, None)
    del want[k]
    want.update(dict.fromkeys(new, 3))
check(d, want, "removed and refilled")

d.clear()
for k in keys[:300]:
    d[k] = 4
check(d, dict.fromkeys(keys[:300], 4), "cleared and refilled")
