class Config:
    scale = 3
    offset = 7


class Node:
    def __init__(self):
        self.a = 0
        self.b = 1
        self.c = 2


n = Node()
for i in range(300000):
    n.a = n.b + Config.scale
    n.b = (n.c + n.a - Config.offset) & 0xffff
    n.c = (n.a + i) & 1023
    if i % 60000 == 0:
        Config.scale += 1
print(n.a, n.b, n.c, Config.scale)
