# A slice bound is converted through __int__; when that conversion empties the list, storing
# to or deleting the slice must use the list's length after the conversion.
class Clearing:
    def __init__(self, lst):
        self.lst = lst

    def __int__(self):
        self.lst.clear()
        return 1


for stmt in ('del lst[Clearing(lst):]', 'lst[Clearing(lst):] = [1]', 'lst[:Clearing(lst)] = []',
             'lst[Clearing(lst):] = lst'):
    lst = list(range(1000))
    try:
        exec(stmt)
    except (TypeError, ValueError, IndexError):
        pass
    assert len(lst) <= 1000
print('ok')
