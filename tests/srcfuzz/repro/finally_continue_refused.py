# Once: continue as the first statement of a finally after an empty try body: korwrite writes it, the .kor loader refuses it
def f():
    n = 0
    for i in range(3):
        n += 1
        try:
            pass
        finally:
            continue
    return n


print(f())
