# A built-in name loaded at one place many times must see the globals gain it, whichever way they
# gain it, and lose it again.
import gc


def own_len(s):
    return -1


def read_len():
    return len("abc")


def set_global():
    global len
    len = own_len


def exec_store():
    exec("len = own_len", globals())


def for_target():
    exec("for len in [own_len]:\n    pass", globals())


ways = [
    ("global statement", set_global),
    ("globals() item", lambda: globals().__setitem__("len", own_len)),
    ("update", lambda: globals().update(len=own_len)),
    ("update from dict", lambda: globals().update({"len": own_len})),
    ("setdefault", lambda: globals().setdefault("len", own_len)),
    ("exec store", exec_store),
    ("name made at run time", lambda: globals().__setitem__("".join(["l", "en"]), own_len)),
    ("for target", for_target),
]
for label, way in ways:
    seen = [read_len() for _ in range(3)]
    way()
    seen += [read_len() for _ in range(2)]
    del globals()["len"]
    seen.append(read_len())
    print(label, seen)

# The same at module level, where the globals are the locals.
seen = []
for step in range(6):
    seen.append(len("ab"))
    if step == 1:
        len = own_len
    elif step == 3:
        del len
    elif step == 4:
        globals()["len"] = own_len
print("module level", seen)
del len


# Dicts whose keys share the built-in names, made while a load of one runs: the load must keep
# finding the builtin, and each of them must keep its own key.
def read_id_and_len():
    return id is not None, len("xyz")


seen = []
for i in range(4):
    d = {"id": i, "len": i * 2, "max": None}
    seen.append((read_id_and_len(), d["id"], d["len"]))
print("keys named like builtins", seen)

# Code compiled afresh and run over copies of dicts that bind the name or lack it, so code and
# dict may take the places of ones that lacked it.
source = "def g():\n    return len('abcd')\nr = g()\n"
binds, lacks = {"len": own_len}, {"lem": own_len}
seen = []
for i in range(12):
    d = (binds if i % 4 == 2 else lacks).copy()
    exec(compile(source, "<copies>", "exec"), d)
    seen.append(d["r"])
    del d
    gc.collect()
print("copies", seen)

# Module-level code, whose name loads read the locals first, run over a dict that lacks the name
# as both locals and globals, then as locals over globals that bind it, and the other way round.
code = compile("r = (len('ab'), len('abc'))\n", "<levels>", "exec")
lacks, binds = {}, {"len": own_len}
seen = []
for g, l in ((lacks, lacks), (lacks, lacks), (binds, lacks), (lacks, lacks), (lacks, binds), (lacks, lacks)):
    exec(code, g, l)
    seen.append(l["r"])
print("locals over globals", seen)

# The builtins module itself changed, then restored.
import builtins

real_len = builtins.len
seen = [read_len()]
builtins.len = own_len
seen.append(read_len())
builtins.len = real_len
seen.append(read_len())
print("builtins module", seen)

# The same read at module level, where the builtin is read from its place in the module's table.
seen = []
for step in range(5):
    if step == 2:
        builtins.len = own_len
    elif step == 3:
        builtins.len = real_len
    seen.append(len("ab"))
print("builtins module, module level", seen)
