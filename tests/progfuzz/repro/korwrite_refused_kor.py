# korwrite accepts this program and writes a .kor, but the loader refuses it:
#   korwrite korwrite_refused_kor.py out.kor p; pyrun --load-only out.kor
#   -> ValueError: incompatible .kor file
# pyrun compiles and runs the source itself without complaint.  Needs the nested try with the
# starred unpack, the many cells closed over by the generator and the comprehensions; simplifying
# any of them makes the .kor load.
def f0(d, x, y=3, *args, k=1, **kw):
    try:
            try:
                k, *st_, a = [y, c, max([sum(args) for i0_ in range(3)] + [o.w]), 4]
            except LookupError as ex11:
                pass
    except ValueError as ex33:
        pass
    b = x
    c = x
    v3 = x
    v6 = x
    v9 = x
    v11 = x
    v12 = x
    v13 = x
    v15 = x
    v17 = x
    v18 = x
    v20 = x
    v21 = x
    v22 = x
    v25 = x
    v33 = x
    v34 = x
    v35 = x
    v36 = x
    v40 = x
    v43 = x
    v45 = x
    v49 = x
    v50 = x
    v52 = x
    D = {'x': 5, 'y': 1}
    o = x
    for v37 in D:
            try:
                v4 = x
                v14 = x
                if ((wz_ := v49) + wz_) >= sum([19 for i2_ in range(0 % 5) if v12 % 3 == 0]):
                    pass
            finally:
                pass
    try:
        def gen56(g56_a):
            nonlocal b, c, v3, v4, v9, v11, v13, v14, v15, v18, v20, v21, v22, v25, v33, v34, v35, v36, v40, v43, v45, v49, v50, v52, y, k
            yield int.from_bytes(bytes([int(v17 in o) % 256, 7]), 'little')
            if x:
                return len(D)
    finally:
        pass
