#!/usr/bin/env python3
"""Writes the expected results of string operations as CPython computes them, for the differential
test of the strings unit tests, as an oracle table (oracle_table.py): kind, receiver, method, the
encoded arguments, the result. Standard library only; a fixed seed makes the table the same on
every build. Usage: gen_str_oracle.py OUTPUT"""
import random
import sys

import oracle_table

SEED = 5340
ALPHABET = "ab A1,. \t\n\r\x0b\x0c"


def enc(v):
    # Arguments as tagged texts the C++ side rebuilds: s: str, b: bytes, i: int, n None, t: tuple of str, T<kind><count>: list of str or bytes.
    if v is None:
        return "n"
    if isinstance(v, bool):
        return "i:%d" % int(v)
    if isinstance(v, int):
        return "i:%d" % v
    if isinstance(v, bytes):
        return "b:" + v.decode("latin-1")
    if isinstance(v, tuple):
        return "t:" + "\x01".join(v)
    return "s:" + v


def result_text(f):
    try:
        return repr(f())
    except Exception as e:  # the exception's type is compared, not its text
        return "E:" + type(e).__name__


def rand_text(rng, n_max=8):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, n_max)))


def method_cases(rng):
    cases = []
    for _ in range(700):
        recv = rand_text(rng, 10)
        as_bytes = rng.random() < 0.4
        conv = (lambda s: s.encode()) if as_bytes else (lambda s: s)
        sub = conv(rng.choice(["a", "b", " ", ",", "ab", "", "a ", "\n", "zz", "1"]))
        idx = lambda: rng.choice([None, 0, 1, 2, -1, -3, 5, 20])
        name = rng.choice(["find", "rfind", "index", "rindex", "count", "startswith", "endswith", "split",
                           "rsplit", "splitlines", "strip", "lstrip", "rstrip", "replace", "partition",
                           "rpartition", "lower", "upper", "isspace", "isalpha", "isdigit", "isupper", "islower",
                           "center", "join"])
        if name in ("find", "rfind", "index", "rindex", "count", "startswith", "endswith"):
            args = [sub] + [idx() for _ in range(rng.randint(0, 2))]
            if name in ("startswith", "endswith") and rng.random() < 0.2:
                args[0] = tuple(conv(x) for x in ("a", "b ")) if not as_bytes else args[0]
                if as_bytes:
                    args[0] = sub
        elif name in ("split", "rsplit"):
            sep = rng.choice([None, sub if sub else conv(",")])
            args = [sep]
            if rng.random() < 0.6:
                args.append(rng.choice([-1, 0, 1, 2, 5]))
            if name == "rsplit" and sep is None and len(args) == 2 and args[1] >= 0:
                args[1] = -1  # rsplit(None, n) is not provided here
        elif name == "splitlines":
            args = [] if rng.random() < 0.5 else [rng.choice([True, False])]
        elif name in ("strip", "lstrip", "rstrip"):
            args = [] if rng.random() < 0.5 else [conv(rng.choice(["a", " b", "", ",."]))]
        elif name == "replace":
            args = [sub, conv(rng.choice(["", "X", "yy"]))]
            if rng.random() < 0.4:
                args.append(rng.choice([-1, 0, 1, 2]))
        elif name in ("partition", "rpartition"):
            args = [sub]
        elif name == "center":
            args = [rng.choice([-1, 0, 3, 8, 13])]
        elif name == "join":
            args = [[conv(rand_text(rng, 3)) for _ in range(rng.randint(0, 4))]]
        else:
            args = []
        if as_bytes:
            recv_obj = recv.encode()
        else:
            recv_obj = recv
        if name == "join":
            res = result_text(lambda: getattr(recv_obj, name)(*args))
            args = [tuple(a.decode("latin-1") if as_bytes else a for a in args[0])]
            cases.append((("b" if as_bytes else "s"), recv, name, ["T%s%d:" % ("b" if as_bytes else "s", len(args[0])) +
                                                                      "\x01".join(args[0])], res))
            continue
        res = result_text(lambda: getattr(recv_obj, name)(*args))
        cases.append((("b" if as_bytes else "s"), recv, name, [enc(a) for a in args], res))
    return cases


def int_spec_cases(rng):
    cases = []
    for _ in range(400):
        fill_align = rng.choice(["", "", "<", ">", "^", "=", "*<", "*^", "0="])
        sign = rng.choice(["", "", "+", "-", " "])
        alt = rng.choice(["", "#"])
        zero = rng.choice(["", "", "0"])
        width = rng.choice(["", "", "1", "5", "8", "12"])
        kind = rng.choice(["", "d", "b", "o", "x", "X"])
        group = ""
        if rng.random() < 0.3:
            group = "," if kind in ("", "d") else "_"
        spec = fill_align + sign + alt + zero + width + group + kind
        value = rng.choice([0, 1, -1, 7, -42, 255, 1000, -65536, 1234567, -987654321, 2 ** 40, -(2 ** 33)])
        res = result_text(lambda: format(value, spec))
        cases.append(("f", spec, "format", ["i:%d" % value], res))
    return cases


def main():
    rng = random.Random(SEED)
    rows = method_cases(rng) + int_spec_cases(rng)
    oracle_table.write(sys.argv[1], ([kind, recv, name] + args + [res] for kind, recv, name, args, res in rows),
                       "tests/oracle/gen_str_oracle.py")


if __name__ == "__main__":
    main()
