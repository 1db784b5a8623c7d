class Acc:
    def __init__(self):
        self.v = 0

    def add(self, x):
        self.v += x
        return self


a = Acc()
for i in range(300000):
    a.add(i).add(1)
print(a.v)
