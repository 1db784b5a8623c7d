from . import counter, dep
counter.n += 1
print('run bad', counter.n)
raise ValueError('bad module')
