i = 0
total = 0
while i < 1500000:
    total += i
    i += 1
print(total)
