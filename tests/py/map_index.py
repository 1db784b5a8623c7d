# Big dicts of strs, names and small ints: whatever finds their keys faster must see every change.
d = {}
for i in range(700):
    d["s%d" % i] = i
print("built", len(d), sum(d[k] for k in d), d["s0"], d["s699"], d.get("s700"), "s350" in d)

for i in range(0, 700, 3):
    del d["s%d" % i]
print("deleted", len(d), "s3" in d, "s4" in d, d.get("s6", -1), d["s5"])
for i in range(0, 700, 6):
    d["s%d" % i] = -i
print("re-added", len(d), d["s6"], d.get("s9", "gone"), sum(d.values()))
print("pop", d.pop("s5"), d.pop("s5", "none"), d.setdefault("s5", 55), d.setdefault("s5", 66))

# A key found through a text that became a name after the key was stored.
late = {}
for i in range(400):
    late["late_%d" % i] = i
exec("late_123 = 1")
print("late name", late[eval("'late_123'")], eval("'late_123'") in late, late.get(eval("'late_124'")))

# Names and heap strs of one text are one key.
mixed = {}
for i in range(500):
    mixed["m%d" % i] = i
mixed["append"] = "name"
print("same text", mixed["app" + "end"], len(mixed))
mixed["app" + "end"] = "str"
print("replaced", mixed["append"], len(mixed))

# Small ints against bools and floats of the same value.
nums = {}
for i in range(300):
    nums["n%d" % i] = i
    nums[i] = "int %d" % i
print("numbers", nums[1], nums[True], nums[1.0], nums.get(False), nums.get(2.5))
nums[True] = "bool"
nums[2.0] = "float"
print("through others", nums[1], nums[2], len(nums))


# A key that compares through its own methods joins a big dict of strs.
class Key:
    def __init__(self, text):
        self.text = text

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        return isinstance(other, Key) and other.text == self.text


d[Key("s10")] = "object"
print("object key", d[Key("s10")], d["s10"], len(d))
del d[Key("s10")]
print("object gone", Key("s10") in d, d["s10"], len(d))

# Copies, popitem, clear and refill.
c = d.copy()
c["s2"] = "copy"
del c["s4"]
print("copy", d["s2"], c["s2"], "s4" in d, "s4" in c, len(c), len(d))
before = len(c)
k, v = c.popitem()
print("popitem", len(c) == before - 1, k in c, all(c[x] == d[x] for x in c if x != "s2"))
c.clear()
for i in range(600):
    c["s%d" % i] = i * 2
print("refilled", len(c), c["s599"], c.get("s600"), sorted(c)[:3])

# Dicts built by comprehension and by update, and dict keys views.
e = {"e%d" % i: i for i in range(520)}
e.update({"e%d" % i: -i for i in range(0, 520, 2)})
print("update", len(e), e["e4"], e["e5"], sum(e.values()), len(set(e.keys()) & {"e1", "e2", "zz"}))

# Growth of tables that have seen removals: every key stays found and removed keys stay gone.
for make in (lambda i: "g%d" % i, lambda i: i * 7, lambda i: "h" + str(i) * 3):
    g = {}
    live = []
    for i in range(300):
        k = make(i % 130)
        if k in g:
            del g[k]
            live.remove(k)
        else:
            g[k] = i
            live.append(k)
        if i % 5 == 0 and live:
            g.pop(live.pop(0))
        if any(x not in g for x in live) or len(g) != len(live):
            print("grow lost", i)
            break
    print("grow", len(g), sorted(g, key=str)[:4], sum(g.values()), make(999) in g)

# Texts that share their last bytes and their lengths, many of them, of every length up to 16.
tails = {}
for n in range(600):
    tails["%dtail" % n] = n
    key = "q" * (n % 13) + "tail"[: n % 5]
    tails[key] = tails.get(key, 0) + 1
print("tails", len(tails), sum(tails.values()), tails.get(""), tails.get("qqqtail"), tails.get("qqt"))
for key in ("", "t", "ta", "tai", "tail", "qtail", "qqqqqqqqqqqqtail", "0tail", "599tail", "600tail"):
    print(repr(key), tails.get(key), tails.get("".join([key, ""])), key in tails)
for n in range(0, 600, 2):
    del tails["%dtail" % n]
print("tails left", len(tails), sum(tails.get("%dtail" % n, 0) for n in range(600)), "1tail" in tails, "2tail" in tails)
