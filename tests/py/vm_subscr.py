# Indexing tuples and lists: every index in and just out of range, subclasses that take over
# item access, bool indexes, deletion and stores through the same code.
class T(tuple):
    def __getitem__(self, i):
        return ("T", i)


class L(list):
    def __getitem__(self, i):
        return ("L", i)

    def __setitem__(self, i, v):
        print("L set", i, v)

    def __delitem__(self, i):
        print("L del", i)


def show(f):
    try:
        return f()
    except Exception as e:
        return type(e).__name__


for seq in [(10, 20, 30), [10, 20, 30], (), [], T((1, 2)), L([1, 2]), "abc", range(3)]:
    print(type(seq).__name__, [show(lambda: seq[i]) for i in (-4, -3, -1, 0, 2, 3, True, False)])
    print(show(lambda: seq["x"]))

lst = [0, 1, 2, 3]
for i in (0, -1, 3, -4, True):
    lst[i] = lst[i] + 10
print(lst)
for i in (4, -5):
    try:
        lst[i] = 0
    except IndexError as e:
        print("IndexError")
del lst[-1]
del lst[0]
print(lst)
try:
    del lst[5]
except IndexError as e:
    print("IndexError")
t = (1, 2)
try:
    t[0] = 5
except TypeError as e:
    print("TypeError")
sub = L([1, 2])
sub[0] = 9
del sub[1]
print(len(sub), sub == [1, 2])
