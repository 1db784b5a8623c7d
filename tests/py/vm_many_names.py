# Ten thousand attribute names made at run time, each stored, read and read again, in the board's
# heap: whatever the interpreter remembers about names must not grow with them.
class Bag:
    pass


bag = Bag()
total = 0
for i in range(10000):
    name = "attr_%d" % i
    setattr(bag, name, i)
    total += getattr(bag, name)
for i in range(0, 10000, 7):
    total += getattr(bag, "attr_%d" % i)
print(total, bag.attr_9999, hasattr(bag, "attr_10000"))
