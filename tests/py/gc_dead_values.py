# What a program drops comes back once it is collected. A frame's value stack keeps what its
# handlers gave up (a loop's iterator, the self and arguments of its calls) in slots above its top,
# which a collection scans with the rest of the frame; an attribute removed from an instance stays
# in its table's freed entry; the compiler leaves the addresses of its freed records on the machine
# stack where the program's frames are made. Each case builds about 26 KB, drops it and collects:
# less than 1 KB may stay in use.
import gc

BOUND = 1024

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


# A collection clears the machine stack below its caller: the frames of each case are made on words
# that earlier deep calls (printing on the board's display among them) leave behind, and the
# collector would take a stale address there for a pointer to whatever lies there now.
for case in (in_function, iterated, attribute_deleted):
    gc.collect()
    print(case.__name__, case() < BOUND)
