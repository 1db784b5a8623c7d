class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y


class Point3(Point):
    def __init__(self, x, y, z):
        super().__init__(x, y)
        self.z = z


total = 0
for i in range(150000):
    p = Point(i, i + 1)
    q = Point3(i & 7, 2, 3)
    total = (total + p.x + p.y + q.x + q.z) & 0xfffff
print(total)
