#!/usr/bin/env python3
"""Ints under pyrun against CPython: every operator over the values around each power of two.

The values are 2^k - 1, 2^k and 2^k + 1 and their negatives (and 0), for k from 0 to 66 with
--dense, else for the k next to the edges the int paths care about (16-bit digits, the small-int
range of 31 bits, the machine word, 64 bits). A generated pyrun program applies each operator to
every pair of them (every value with every count for the shifts, every small exponent for the
powers) in the forms that take different paths: the plain and the in-place opcodes, which the
interpreter answers itself for two small ints; comparisons as values and as the test of a jump;
divmod and pow called as built-ins, and the same expressions written with constants, which the
compiler folds. It prints one line per operator and left operand; CPython computes the same lines
with the rules where this interpreter differs on purpose: floats are single precision (true
division converts both operands first, a big int by its 16-bit digits from the top), a shift
count or index outside 32 bits raises OverflowError, a negative one ValueError, and hashes are
only compared with each other (an int hashes like an equal int of the other encoding and like an
equal float). The first differences are printed with their operands, and the program stays in
OUT_DIR.

    int_oracle.py PYRUN OUT_DIR [--dense] [--only SECTION]

ctest runs the quick set in a few seconds; by hand, the dense sweep (about ten seconds, three
minutes over the stress heap collecting before every tenth allocation):
    python3 tests/oracle/int_oracle.py build/pyrun /tmp/int_oracle --dense
    KORIN_GC_STRESS_EVERY=10 python3 tests/oracle/int_oracle.py build/pyrun_gcstress /tmp/int_oracle --dense
"""
import argparse
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "unit", "numbers"))
from gen_numbers_vectors import as_float, float32  # noqa: E402

QUICK_K = (0, 1, 2, 3, 7, 8, 15, 16, 17, 29, 30, 31, 32, 33, 47, 48, 62, 63, 64, 65, 66)
SHIFTS = tuple(range(70)) + (-1, -2, -(2**31), -(2**31) - 1, 2**31, 2**32, 2**40)
EXPONENTS = tuple(range(13)) + (-1, -2, -3)
INT32 = (-(2**31), 2**31 - 1)

BINARY = (
    # name, expression (a and b are the operands), can raise
    ("add", "a + b", False), ("sub", "a - b", False), ("mul", "a * b", False),
    ("floordiv", "a // b", True), ("mod", "a % b", True), ("and", "a & b", False),
    ("or", "a | b", False), ("xor", "a ^ b", False), ("truediv", "a / b", True),
    ("iadd", "INPLACE +=", False), ("isub", "INPLACE -=", False), ("imul", "INPLACE *=", False),
    ("ifloordiv", "INPLACE //=", True), ("imod", "INPLACE %=", True), ("iand", "INPLACE &=", False),
    ("ior", "INPLACE |=", False), ("ixor", "INPLACE ^=", False), ("itruediv", "INPLACE /=", True),
    ("lt", "a < b", False), ("le", "a <= b", False), ("eq", "a == b", False), ("ne", "a != b", False),
    ("gt", "a > b", False), ("ge", "a >= b", False),
    ("jlt", "JUMP <", False), ("jle", "JUMP <=", False), ("jeq", "JUMP ==", False),
    ("jne", "JUMP !=", False), ("jgt", "JUMP >", False), ("jge", "JUMP >=", False),
    ("divmod", "divmod(a, b)", True),
)
SHIFT_OPS = (("lshift", "a << b"), ("rshift", "a >> b"), ("ilshift", "INPLACE <<="),
             ("irshift", "INPLACE >>="))
POWER_OPS = (("pow", "a ** b"), ("ipow", "INPLACE **="), ("powcall", "pow(a, b)"))
UNARY = (("neg", "-a"), ("pos", "+a"), ("invert", "~a"), ("abs", "abs(a)"), ("not", "not a"),
         ("bool", "bool(a)"), ("int", "int(a)"), ("intstr", "int(str(a))"), ("float", "float(a)"),
         ("hash", "hash(a)"), ("index", "[7][a]"))
# Constant expressions the compiler folds: values at the small-int edges.
FOLD_VALUES = (0, 1, -1, 2, 3, 46340, 46341, -46341, 65535, 65536, 2**29, 2**30 - 1, -(2**30),
               -(2**30) + 1)
FOLD_OPS = ("+", "-", "*", "//", "%", "&", "|", "^", "<<", ">>", "**")


def fold_cases():
    """(index of a, a, operator, b) of each constant expression; counts and exponents stay small."""
    for i, a in enumerate(FOLD_VALUES):
        for op in FOLD_OPS:
            for b in FOLD_VALUES:
                if op not in ("<<", ">>", "**") or 0 <= b <= 40:
                    yield i, a, op, b


def values(dense):
    ks = range(67) if dense else QUICK_K
    vs = {0}
    for k in ks:
        for d in (-1, 0, 1):
            vs.add(2**k + d)
            vs.add(-(2**k + d))
    return sorted(vs, key=lambda v: (abs(v), v))


def f32_text(x):
    """A float result as the program prints it: the single-precision value as the object word holds
    it (its two lowest mantissa bits replaced by a copy of the next two)."""
    bits = struct.unpack("<I", struct.pack("<f", x))[0]
    if x == x:
        bits &= ~3
        bits |= (bits >> 2) & 3
    return struct.pack("<I", bits).hex()


class Raised(Exception):
    """The exception the program prints, by its type's name, for an operation that raises."""


def expect_binary(name, a, b):
    op = name[1:] if name[0] in "ij" else name
    if op in ("floordiv", "mod", "truediv", "divmod") and b == 0:
        raise Raised("ZeroDivisionError")
    if op == "add":
        return str(a + b)
    if op == "sub":
        return str(a - b)
    if op == "mul":
        return str(a * b)
    if op == "floordiv":
        return str(a // b)
    if op == "mod":
        return str(a % b)
    if op == "and":
        return str(a & b)
    if op == "or":
        return str(a | b)
    if op == "xor":
        return str(a ^ b)
    if op == "truediv":
        return "f" + f32_text(float32(as_float(a) / as_float(b)))
    if op == "divmod":
        q, r = divmod(a, b)
        return "%d,%d" % (q, r)
    cmp = {"lt": a < b, "le": a <= b, "eq": a == b, "ne": a != b, "gt": a > b, "ge": a >= b}[op]
    return ("1" if cmp else "0") if name[0] == "j" else str(cmp)


def expect_shift(name, a, b):
    if not INT32[0] <= b <= INT32[1]:
        raise Raised("OverflowError")
    if b < 0:
        raise Raised("ValueError")
    return str(a << b if "lshift" in name else a >> b)


def expect_power(a, b):
    if b >= 0:
        return str(a ** b)
    if a == 0:
        raise Raised("ZeroDivisionError")
    # A negative exponent gives a float: the power of the single-precision base.
    return "f" + f32_text(float32(as_float(a) ** b))


def expect_unary(name, a):
    if name == "neg":
        return str(-a)
    if name == "pos":
        return str(a)
    if name == "invert":
        return str(~a)
    if name == "abs":
        return str(abs(a))
    if name == "not":
        return str(not a)
    if name == "bool":
        return str(bool(a))
    if name in ("int", "intstr"):
        return str(a)
    if name == "float":
        return "f" + f32_text(as_float(a))
    if name == "hash":
        return "ok"
    if name == "index":
        if not INT32[0] <= a <= INT32[1]:
            raise Raised("OverflowError")
        if a in (0, -1):
            return "7"
        raise Raised("IndexError")
    raise AssertionError(name)


def outcome(f, *args):
    try:
        return f(*args)
    except Raised as e:
        return "!" + str(e)


# ---- The program ----------------------------------------------------------------------------------

def form(expr):
    """The statement that leaves the result's text in r."""
    if expr.startswith("INPLACE "):
        return "r = a\n        r %s b\n        r = text(r)" % expr.split()[1]
    if expr.startswith("JUMP "):
        return "r = '1' if a %s b else '0'" % expr.split()[1]
    return "r = text(%s)" % expr


PRELUDE = '''import struct


def text(v):
    if type(v) is float:
        return "f" + struct.pack("<f", v).hex()
    if type(v) is tuple:
        return "%d,%d" % v
    return str(v)


def hash_ok(a):
    # Equal values hash alike: another encoding of the same int, and an equal float (a float word
    # keeps 22 bits of mantissa, so not every int of 24 bits has one).
    h = hash(a)
    if hash(int(str(a))) != h or hash(-(-a)) != h:
        return "bad"
    if -16777216 <= a <= 16777216 and float(a) == a and hash(float(a)) != h:
        return "bad"
    return "ok"


'''


def section_fun(name, expr, raises, left, right):
    """A function printing one line per left operand: name, its index, the results for right."""
    body = form(expr)
    if raises:
        body = "try:\n            %s\n        except Exception as e:\n            r = '!' + type(e).__name__" % \
            body.replace("\n        ", "\n            ")
    return '''def s_%s():
    for i in range(len(%s)):
        a = %s[i]
        row = []
        for b in %s:
        %s
            row.append(r)
        print("%s", i, " ".join(row))
s_%s()

''' % (name, left, left, right, ("    " + body).replace("\n", "\n    "), name, name)


def program(vals, only):
    out = [PRELUDE, "V = [%s]\n" % ", ".join(str(v) for v in vals),
           "S = [%s]\n" % ", ".join(str(s) for s in SHIFTS),
           "E = [%s]\n\n" % ", ".join(str(e) for e in EXPONENTS)]
    for name, expr, raises in BINARY:
        if only in (None, "binary", name):
            out.append(section_fun(name, expr, raises, "V", "V"))
    for name, expr in SHIFT_OPS:
        if only in (None, "shift", name):
            out.append(section_fun(name, expr, True, "V", "S"))
    for name, expr in POWER_OPS:
        if only in (None, "power", name):
            out.append(section_fun(name, expr, True, "V", "E"))
    if only in (None, "unary"):
        rows = []
        for name, expr in UNARY:
            e = "hash_ok(a)" if name == "hash" else expr
            rows.append('''    try:
        r = text(%s)
    except Exception as e:
        r = "!" + type(e).__name__
    row.append(r)''' % e)
        out.append('''def s_unary():
    for i in range(len(V)):
        a = V[i]
        row = []
%s
        print("unary", i, " ".join(row))
s_unary()

''' % "\n".join("    " + line for r in rows for line in r.split("\n")))
    if only in (None, "fold"):
        for i, a, op, b in fold_cases():
            out.append("try:\n    r = text(%d %s %d)\nexcept Exception as e:\n    r = '!' + type(e).__name__\n"
                       "print('fold', %d, %r, %d, r)\n" % (a, op, b, i, op, b))
    return "".join(out)


def expected(vals, only):
    lines = []
    for name, expr, raises in BINARY:
        if only in (None, "binary", name):
            for i, a in enumerate(vals):
                lines.append("%s %d %s" % (name, i, " ".join(outcome(expect_binary, name, a, b) for b in vals)))
    for name, expr in SHIFT_OPS:
        if only in (None, "shift", name):
            for i, a in enumerate(vals):
                lines.append("%s %d %s" % (name, i, " ".join(outcome(expect_shift, name, a, b) for b in SHIFTS)))
    for name, expr in POWER_OPS:
        if only in (None, "power", name):
            for i, a in enumerate(vals):
                lines.append("%s %d %s" % (name, i, " ".join(outcome(expect_power, a, b) for b in EXPONENTS)))
    if only in (None, "unary"):
        for i, a in enumerate(vals):
            lines.append("unary %d %s" % (i, " ".join(outcome(expect_unary, name, a) for name, _ in UNARY)))
    if only in (None, "fold"):
        for i, a, op, b in fold_cases():
            if op == "<<" or op == ">>":
                r = outcome(expect_shift, "lshift" if op == "<<" else "rshift", a, b)
            elif op == "**" and a < 0:
                # A power binds tighter than the sign of the constant before it.
                r = "-" + outcome(expect_power, -a, b)
            elif op == "**":
                r = outcome(expect_power, a, b)
            else:
                name = {"+": "add", "-": "sub", "*": "mul", "//": "floordiv", "%": "mod", "&": "and", "|": "or",
                        "^": "xor"}[op]
                r = outcome(expect_binary, name, a, b)
            lines.append("fold %d %s %d %s" % (i, op, b, r))
    return lines


def near_floats(x, y):
    """A negative power is the C library's single-precision power, which may be one unit in the last
    place from the correctly rounded one: one step of the float word apart is allowed."""
    if not (x.startswith("f") and y.startswith("f")):
        return False
    bx, by = (struct.unpack("<i", bytes.fromhex(t[1:]))[0] for t in (x, y))
    return (bx < 0) == (by < 0) and abs(bx - by) <= 4


def operands_of(line, vals):
    """The operator, left operand and the right operands of an output line."""
    parts = line.split(" ")
    name = parts[0]
    if name == "fold":
        return name, FOLD_VALUES[int(parts[1])], None
    right = {"unary": [n for n, _ in UNARY]}.get(name)
    if right is None:
        right = SHIFTS if name in dict(SHIFT_OPS) else EXPONENTS if name in dict(POWER_OPS) else vals
    return name, vals[int(parts[1])], right


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pyrun")
    ap.add_argument("out")
    ap.add_argument("--dense", action="store_true")
    ap.add_argument("--only")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    vals = values(args.dense)
    prog = os.path.join(args.out, "int_oracle_prog.py")
    with open(prog, "w") as f:
        f.write(program(vals, args.only))
    # The program is long: its compilation needs more than the board's heap.
    r = subprocess.run([args.pyrun, "--heap", "16000000", prog], capture_output=True, timeout=600)
    got = r.stdout.decode(errors="replace").splitlines()
    want = expected(vals, args.only)
    if r.returncode != 0:
        print(r.stderr.decode(errors="replace")[-2000:])
        print("pyrun exited with", r.returncode, "after", len(got), "lines; the program is", prog)
        return 1
    # The first three differences of each operator, and how many each has.
    bad = {}
    for g, w in zip(got, want):
        if g == w:
            continue
        name, a, right = operands_of(w, vals)
        gs, ws = g.split(" "), w.split(" ")
        if name == "fold":
            cases = [("%s %s" % (a, " ".join(ws[2:4])), gs[4:], ws[4])]
        else:
            cases = [("a=%d b=%s" % (a, right[j]), x, y) for j, (x, y) in enumerate(zip(gs[2:], ws[2:]))
                     if x != y and not (name in dict(POWER_OPS) and near_floats(x, y))]
        for operands, x, y in cases:
            bad[name] = bad.get(name, 0) + 1
            if bad[name] <= 3:
                print("%s: %s  got %s  want %s" % (name, operands, x, y))
    if len(got) != len(want):
        print("pyrun printed %d lines, CPython %d" % (len(got), len(want)))
        bad["lines"] = 1
    if bad:
        print("differences:", ", ".join("%s %d" % kv for kv in sorted(bad.items())))
    bad = sum(bad.values())
    print("%d values, %d lines, %d differences; the program is %s" % (len(vals), len(want), bad, prog))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
