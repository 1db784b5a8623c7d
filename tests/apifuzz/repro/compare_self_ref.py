# Comparing self-referencing lists, tuples and dicts recurses without end; it must raise
# RuntimeError (maximum recursion depth) instead of overflowing the C stack.
def self_ref():
    lst = [1, 2]
    lst.append(lst)
    return lst


def self_ref_dict():
    d = {1: 2}
    d['s'] = d
    return d


for expr in ('self_ref() == self_ref()', 'self_ref() < self_ref()', '(self_ref(),) == (self_ref(),)',
             'self_ref() in [self_ref()]', '[self_ref()].count(self_ref())', 'sorted([self_ref(), self_ref()])',
             'self_ref_dict() == self_ref_dict()'):
    try:
        eval(expr)
    except RuntimeError:
        pass
print('ok')
