def deep():
    raise KeyError(3)

def mid():
    deep()

mid()
