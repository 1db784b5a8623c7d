# break, continue and return through every nesting of try/except/finally, with and for/while,
# including finally blocks whose own jump or return cancels what entered them.
log = []


class CM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    def __enter__(self):
        log.append('enter ' + self.name)
        return self

    def __exit__(self, t, v, tb):
        log.append('exit %s %s' % (self.name, t.__name__ if t else None))
        return self.swallow


def show(f, *args):
    del log[:]
    try:
        r = f(*args)
    except Exception as e:
        r = 'raised %s(%s)' % (type(e).__name__, e)
    print(f.__name__, r, log)


def break_through_two_finallys():
    for i in range(3):
        try:
            try:
                if i == 1:
                    break
            finally:
                log.append(('inner', i))
        finally:
            log.append(('outer', i))
    return i


def continue_through_with_and_finally():
    n = 0
    for i in range(3):
        with CM('a%d' % i):
            try:
                if i < 2:
                    continue
                n += 10
            finally:
                log.append(('fin', i))
        n += 1
    return n


def return_from_finally_cancels_exception():
    try:
        raise ValueError('lost')
    finally:
        return 'finally'


def return_from_finally_cancels_return():
    try:
        return 'body'
    finally:
        return 'finally'


def break_in_finally_cancels_return():
    for i in range(3):
        try:
            return 'body'
        finally:
            break
    return 'after loop %d' % i


def continue_in_finally_cancels_exception():
    out = []
    for i in range(3):
        try:
            raise KeyError(i)
        finally:
            out.append(i)
            continue
    return out


def return_from_loop_inside_finally():
    try:
        pass
    finally:
        for i in range(5):
            for j in range(5):
                if j == 2:
                    return (i, j)


def return_in_loop_in_finally_entered_by_return():
    try:
        return 'body'
    finally:
        for i in range(3):
            if i == 1:
                return 'loop %d' % i


def break_in_finally_entered_by_break():
    for i in range(3):
        for j in range(3):
            try:
                break
            finally:
                log.append((i, j))
                if i == 1:
                    break
    return 'done'


def nested_with_break_swallow():
    for i in range(2):
        with CM('outer'):
            with CM('inner', swallow=True):
                raise OSError('swallowed')
            with CM('third'):
                break
    return i


def return_through_with_in_finally():
    try:
        with CM('w'):
            return 'with'
    finally:
        log.append('finally')


def exception_in_finally_replaces():
    try:
        try:
            raise ValueError('first')
        finally:
            raise TypeError('second')
    except Exception as e:
        return '%s ctx=%s' % (type(e).__name__, type(e.__context__).__name__)


def while_else_and_finally():
    i = 0
    while i < 5:
        try:
            i += 1
            if i == 3:
                break
        finally:
            log.append(i)
    else:
        return 'no break'
    return 'broke at %d' % i


def deep_unwind(n):
    if n == 0:
        for k in range(2):
            try:
                with CM('d'):
                    try:
                        return k
                    finally:
                        log.append('f')
            finally:
                log.append('g')
    try:
        return deep_unwind(n - 1) + 1
    finally:
        log.append(n)


def generator_closed_in_finally():
    def gen():
        try:
            for i in range(10):
                try:
                    yield i
                finally:
                    log.append(('gf', i))
        finally:
            log.append('outer')
    g = gen()
    out = [next(g), next(g)]
    g.close()
    return out


def loop_many_times_through_finally():
    # the stack must not creep with every pass
    total = 0
    for i in range(2000):
        for j in range(3):
            try:
                try:
                    if j == 1:
                        continue
                    if j == 2:
                        break
                finally:
                    total += 1
            finally:
                total += 1
    return total


for f in (break_through_two_finallys, continue_through_with_and_finally,
          return_from_finally_cancels_exception, return_from_finally_cancels_return,
          break_in_finally_cancels_return, continue_in_finally_cancels_exception,
          return_from_loop_inside_finally, return_in_loop_in_finally_entered_by_return,
          break_in_finally_entered_by_break, nested_with_break_swallow,
          return_through_with_in_finally, exception_in_finally_replaces, while_else_and_finally,
          generator_closed_in_finally, loop_many_times_through_finally):
    show(f)
show(deep_unwind, 3)
