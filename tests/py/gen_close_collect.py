# close() throws one GeneratorExit record held outside the heap; the traceback and context it
# gathers while it propagates live on the heap and must survive collections.
import gc


def fill():
    return [[i, i, i, i] for i in range(200)]


def intact(junk):
    return all(v == [i, i, i, i] for i, v in enumerate(junk))


# The generator yields again from its finally: close() fails, and the next step raises the same
# GeneratorExit, appending to the traceback gathered before the collection.
def yields_in_finally():
    try:
        yield 1
    finally:
        yield 2


x = yields_in_finally()
next(x)
try:
    x.close()
except RuntimeError as e:
    print('RuntimeError', e)
gc.collect()
junk = fill()
try:
    next(x)
except GeneratorExit:
    print('GeneratorExit')
print(intact(junk))

# The generator keeps the GeneratorExit it caught; raising it later, twice, after collections.
kept = []


def keeps():
    try:
        yield 1
    except GeneratorExit as e:
        kept.append(e)


def raise_kept():
    raise kept[0]


g = keeps()
next(g)
g.close()
for _ in range(2):
    gc.collect()
    junk = fill()
    try:
        raise_kept()
    except GeneratorExit as e:
        print('GeneratorExit', e is kept[0])
    print(intact(junk))


# Raised again inside a handler, the record links the handled exception as its context, and
# nothing else keeps that exception alive.
try:
    raise KeyError('handled')
except KeyError:
    try:
        raise_kept()
    except GeneratorExit:
        pass
gc.collect()
junk = fill()
c = kept[0].__context__
print(type(c).__name__, c.args)
print(intact(junk))
