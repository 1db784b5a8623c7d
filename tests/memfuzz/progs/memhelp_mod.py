# Imported again and again by stress_grow.py while memory runs out.
TABLE = {i: str(i) * 3 for i in range(40)}


class Thing:
    def __init__(self, n):
        self.n = n


def total():
    return sum(len(v) for v in TABLE.values())
