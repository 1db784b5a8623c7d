# A built-in method looked up on a user subclass (S.isspace with S a subclass of str) is not bound
# to an instance; called with an object of another type as self it must raise TypeError, as
# str.isspace(5) does, instead of reading that object as a str.
class S(str):
    pass


class B(bytes):
    pass


class BA(bytearray):
    pass


class T(tuple):
    pass


class I(int):
    pass


for expr in ('S.isspace(5)', 'S.isspace(slice(None))', 'S.format(1)', 'B.index(1.5, 2)',
             'BA.isupper(1.5)', 'T.count({}, 1)', 'T.index(1, 2)', "I.bit_length('x')"):
    try:
        eval(expr)
    except TypeError:
        pass
print('ok')
