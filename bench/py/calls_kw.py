def f(a, b=2, *, c=3):
    return a + b + c


total = 0
for i in range(250000):
    total += f(i, c=1) + f(i, b=0)
print(total)
