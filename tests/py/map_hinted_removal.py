# Names deleted from hash tables of names (module globals, instance members, class members) right
# after a lookup found them, after the table grew and moved them, and after another name took
# their slot.
exec("\n".join("g%d = %d" % (i, i) for i in range(24)))
total = 0
for r in range(30):
    x = r
    total += x
    del x
    exec("h%d = %d" % (r, r))  # the globals grow now and then
    x = -r
    total += x + g5
    del x
    try:
        del x
    except (NameError, KeyError):  # this system raises the globals dict's KeyError
        total += 1000
    try:
        total += x
    except NameError:
        total += 1
print("globals", total, sorted(k for k in globals() if k.startswith("h"))[:3], "x" in globals())



# An instance's members and a class's members alike.
def churn(target, label):
    for i in range(20):
        setattr(target, "a%d" % i, i)
    seen = []
    for r in range(25):
        target.t = r
        seen.append(target.t)
        del target.t
        setattr(target, "b%d" % r, r)
        try:
            del target.t
        except AttributeError:
            seen.append("gone")
    print(label, seen[:4], len(seen), hasattr(target, "t"), target.a7, target.b24)


class O:
    pass


churn(O(), "members")
churn(O, "class")
