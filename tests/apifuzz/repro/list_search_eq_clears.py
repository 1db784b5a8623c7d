# list.count, list.index, list.remove and list comparison compare the items one by one; an item's
# __eq__ that empties the list must not make them read past the list's (new) end.
class Clearing:
    def __init__(self, lst):
        self.lst = lst

    def __eq__(self, other):
        self.lst.clear()
        return False

    def __lt__(self, other):
        self.lst.clear()
        return False


for name in ('count', 'index', 'remove'):
    for n in (3, 100):
        lst = [None] * n
        try:
            getattr(lst, name)(Clearing(lst))
        except ValueError:
            pass
        assert lst == []

lst = [None] * 3
try:
    lst.index(0, Clearing(lst))
except (ValueError, TypeError):
    pass
for op in ('==', '<'):
    lst = [0] * 50
    lst[0] = Clearing(lst)
    try:
        eval('lst %s [1] * 50' % op)
    except TypeError:
        pass
print('ok')
