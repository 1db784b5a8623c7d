# What a program drops comes back once it is collected. A frame's value stack keeps what its
# handlers gave up (a loop's iterator, the self and arguments of its calls) in slots above its top,
# which a collection scans with the rest of the frame; an attribute removed from an instance stays
# in its table's freed entry; the compiler leaves the addresses of its freed records on the machine
# stack where the program's frames are made. Each case builds 26 KB or more, drops it and collects:
# less than 1 KB may stay in use.
import gc

BOUND = 1024

# A list filled by item stores and a value stored into a dict, dropped at module level as in a
# board's code.py and in a function: the interpreter's own frame and the collection's entry must
# not keep a copy of the list, its item array or the dict.
STORES = """gc.collect()
base = gc.mem_alloc()
lst = [None] * 1600
for i in range(1600):
    lst[i] = [i]
lst = None
gc.collect()
stores_left = gc.mem_alloc() - base
d = {}
big = [[i] for i in range(1600)]
d["k"] = big
big = None
d = None
gc.collect()
dict_left = gc.mem_alloc() - base
"""
exec(STORES)
print("module level stores", stores_left < BOUND, dict_left < BOUND)
exec("def stores():\n" + "".join("    " + line + "\n" for line in STORES.splitlines()) +
     "    return stores_left + dict_left\n")

# A long program's set-up, run as module-level code and as the body of a function.
LOOP = """gc.collect()
base = gc.mem_alloc()
w = []
for i in range(400):
    w.append({"n": i, "v": [i * k for k in range(8)]})
    if len(w) > 300:
        w.pop(0)
kept = w
del w
"""
exec(LOOP + "del kept\ngc.collect()\n")
print("module level loop", gc.mem_alloc() - base < BOUND)

# loop(True) returns what it built; loop(False) drops it and tells what stayed.
exec("def loop(keep):\n" + "".join("    " + line + "\n" for line in LOOP.splitlines()) +
     "    if keep:\n        return kept\n    del kept\n    gc.collect()\n    return gc.mem_alloc() - base\n")


def in_function():
    return loop(False)


def iterated():
    gc.collect()
    base = gc.mem_alloc()
    n = 0
    for d in loop(True):
        n += d["n"]
    d = None
    gc.collect()
    return gc.mem_alloc() - base


class Holder:
    pass


def attribute_deleted():
    gc.collect()
    base = gc.mem_alloc()
    h = Holder()
    h.w = loop(True)
    del h.w
    gc.collect()
    return gc.mem_alloc() - base


# A sliding window of dicts with calls of other kinds in its loop, each leaving its own words in
# the frames of the calls after it.
def window(other):
    gc.collect()
    base = gc.mem_alloc()
    w = []
    for r in range(2000):
        w.append({"n": r, "v": [r, r + 1]})
        if len(w) > 300:
            w.pop(0)
        other(r)
    del w
    gc.collect()
    return gc.mem_alloc() - base


def window_str():
    return window(str)


def window_format():
    return window(lambda r: "%d" % r)


def window_sorted():
    return window(lambda r: sorted([r, 1]))


# An exception caught and dropped, with its arguments: neither the handler's copies nor the
# registers the loop keeps across its handlers hold it.
CAUGHT = """gc.collect()
base = gc.mem_alloc()
try:
    raise ValueError([[i] for i in range(1600)])
except ValueError:
    pass
gc.collect()
caught_left = gc.mem_alloc() - base
"""
exec(CAUGHT)
print("module level caught", caught_left < BOUND)
exec("def caught():\n" + "".join("    " + line + "\n" for line in CAUGHT.splitlines()) +
     "    return caught_left\n")


# A collection clears the machine stack below its caller: the frames of each case are made on words
# that earlier deep calls (printing on the board's display among them) leave behind, and the
# collector would take a stale address there for a pointer to whatever lies there now.
for case in (in_function, iterated, attribute_deleted, stores, window_str, window_format, window_sorted, caught):
    gc.collect()
    print(case.__name__, case() < BOUND)
