# OrderedDicts past 255 entries, cleared: an ordered table grows by reallocation and has no room
# past its entries, so nothing there may be read as belonging to it when it is freed.
from collections import OrderedDict

keep = []
for r in range(20):
    d = OrderedDict()
    for i in range(260 + r * 4):
        d["k%d" % i] = i
    keep.append([r, "x%d" % r, (r, r)])
    d.clear()
    d["again"] = r
print(len(keep), keep[-1], sum(k[0] for k in keep), list(d.items()))
