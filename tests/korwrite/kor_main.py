import kormod
print('loaded from', kormod.__file__.rsplit('.', 1)[1])
print(kormod.CONSTS)
print(kormod.BIG, kormod.add(1), kormod.add(1, 2, 3, 4, k=5, z=6))
c = kormod.counter(5)
print(c(), c())
print(list(kormod.gen(4)), kormod.Point(1, 2))
print(kormod.fails(), kormod.total, kormod.SQUARES, kormod.HAS_SYS)
