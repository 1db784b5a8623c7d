total = 0
for i in range(1500000):
    total += i & 7
print(total)
