def squares(n):
    for i in range(n):
        yield i * i


print(sum(squares(1500000)) % 1000003)
