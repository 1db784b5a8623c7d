# Native functions with a range of argument counts, with and without keywords: each call either
# runs as written or raises, including the counts on both sides of each bound.


def show(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__)


s = "alphabet"
for label, f in [
    ("startswith 1", lambda: s.startswith("al")),
    ("startswith 2", lambda: s.startswith("ph", 2)),
    ("startswith 3", lambda: s.startswith("ph", 2, 3)),
    ("startswith 0", lambda: s.startswith()),
    ("startswith 4", lambda: s.startswith("a", 0, 1, 2)),
    ("startswith kw", lambda: s.startswith(prefix="a")),
    ("find 1", lambda: s.find("b")),
    ("find 3", lambda: s.find("a", 1, 8)),
    ("count kw", lambda: s.count("a", start=1)),
    ("set update none", lambda: sorted(set([1]).update() or [])),
    ("set update three", lambda: sorted(set().update([1], [2], [3]) or [])),
    ("set update kw", lambda: set().update([1], x=2)),
    ("dict get 1", lambda: {}.get(1)),
    ("dict get 3", lambda: {}.get(1, 2, 3)),
    ("dict get 0", lambda: {}.get()),
    ("sorted kw", lambda: sorted([3, 1, 2], reverse=True)),
    ("sorted no kw", lambda: sorted([3, 1, 2])),
    ("sorted 0", lambda: sorted()),
    ("sorted bad kw", lambda: sorted([1], rev=True)),
    ("max kw", lambda: max([1, 5, 2], key=lambda v: -v)),
    ("max default", lambda: max([], default=7)),
    ("max 0", lambda: max()),
    ("print kw", lambda: print("a", "b", sep="-", end="!\n")),
]:
    show(label, f)
