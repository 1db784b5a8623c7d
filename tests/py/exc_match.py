# Which except clause takes an exception: its own class, a base, a tuple, user classes both ways.
class Mine(ValueError):
    pass


class Deeper(Mine):
    pass


def first_taker(exc):
    try:
        raise exc
    except Deeper:
        return "Deeper"
    except Mine:
        return "Mine"
    except (KeyError, IndexError):
        return "lookup"
    except ValueError:
        return "ValueError"
    except Exception:
        return "Exception"
    except BaseException:
        return "BaseException"


for exc in (Deeper(1), Mine(2), ValueError(3), KeyError(4), IndexError(5), UnicodeError(6),
            ZeroDivisionError(7), KeyboardInterrupt(8), Mine, KeyError):
    print(first_taker(exc))
for clause in (int, 5, (str, ValueError)):
    try:
        try:
            raise Mine(9)
        except clause:
            print("taken", clause)
    except TypeError:
        print("TypeError")
for bad in (5, int, "text", None.__class__):
    try:
        raise bad
    except TypeError as e:
        print("TypeError", e)
