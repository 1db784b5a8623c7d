# The heap filled until it fails and its list dropped inside one function: what the list held
# comes back for the next allocation, whatever the frames of earlier calls left on the stack.
import gc


def fill_then_reuse():
    held = []
    try:
        # More than the board's heap holds; CPython fills 3 MB and goes on.
        while True:
            held.append(bytearray(1000))
            if len(held) == 3000:
                break
    except MemoryError:
        pass
    n = len(held)
    held = None
    gc.collect()
    again = bytearray(200000)
    return n > 100 and len(again) == 200000


def unrelated():
    x = [str(i) * 10 for i in range(100)]
    d = {i: x for i in range(50)}
    return len(d)


for before in range(6):
    for k in range(before):
        unrelated()
    try:
        print(before, fill_then_reuse())
    except MemoryError:
        print(before, "MemoryError")
