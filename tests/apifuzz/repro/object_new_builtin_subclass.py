# object.__new__ on a subclass of a built-in type makes an instance whose built-in part was never
# made, and so does a subclass's __init__ before it calls super().__init__(); the built-in methods
# must refuse such an instance (as dict's and set's do), not use the placeholder as the object.
import collections


class L(list):
    pass


class T(tuple):
    pass


class Q(collections.deque):
    pass


for cls, calls in ((L, ('append(1)', 'extend([1])', 'insert(0, 1)', 'pop()', 'count(1)', 'index(1)',
                        'clear()', 'sort()', 'reverse()', 'remove(1)')),
                   (T, ('count(1)', 'index(1)')),
                   (Q, ('append(1)', 'appendleft(1)', 'pop()'))):
    for call in calls:
        obj = object.__new__(cls)
        try:
            eval('obj.' + call)
        except (TypeError, ValueError, IndexError, NotImplementedError):
            pass


class Early(list):
    def __init__(self):
        try:
            self.append(1)
        except (TypeError, NotImplementedError):
            pass
        super().__init__()


Early()
print('ok')
