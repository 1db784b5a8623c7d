#!/usr/bin/env python3
"""Generates the interned-name pools from the KO_QSTR_ names the sources use.

Usage: makeqstrdata.py OUTDIR LISTFILE
LISTFILE names one source file per line. Writes OUTDIR/qstrdefs.enum.h (the constants) and
OUTDIR/qstrdata.inc (the two constant pools), each only when its content changes.
"""
import os
import re
import sys

# The static pool, numbers 1 to 216 in order; its numbers are shared with precompiled files.
STATIC = [
    "", "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__", "__delitem__",
    "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__", "__init__", "__int__",
    "__iter__", "__len__", "__main__", "__module__", "__name__", "__new__", "__next__",
    "__qualname__", "__repr__", "__setitem__", "__str__", "ArithmeticError", "AssertionError",
    "AttributeError", "BaseException", "EOFError", "Ellipsis", "Exception", "GeneratorExit",
    "ImportError", "IndentationError", "IndexError", "KeyError", "KeyboardInterrupt", "LookupError",
    "MemoryError", "NameError", "NoneType", "NotImplementedError", "OSError", "OverflowError",
    "RuntimeError", "StopIteration", "SyntaxError", "SystemExit", "TypeError", "ValueError",
    "ZeroDivisionError", "abs", "all", "any", "append", "args", "bool", "builtins", "bytearray",
    "bytecode", "bytes", "callable", "chr", "classmethod", "clear", "close", "const", "copy",
    "count", "dict", "dir", "divmod", "end", "endswith", "eval", "exec", "extend", "find", "format",
    "from_bytes", "get", "getattr", "globals", "hasattr", "hash", "id", "index", "insert", "int",
    "isalpha", "isdigit", "isinstance", "islower", "isspace", "issubclass", "isupper", "items",
    "iter", "join", "key", "keys", "len", "list", "little", "locals", "lower", "lstrip", "main",
    "map", "korin", "next", "object", "open", "ord", "pop", "popitem", "pow", "print", "range",
    "read", "readinto", "readline", "remove", "replace", "repr", "reverse", "rfind", "rindex",
    "round", "rsplit", "rstrip", "self", "send", "sep", "set", "setattr", "setdefault", "sort",
    "sorted", "split", "start", "startswith", "staticmethod", "step", "stop", "str", "strip", "sum",
    "super", "throw", "to_bytes", "tuple", "type", "update", "upper", "utf-8", "value", "values",
    "write", "zip", "<dictcomp>", "<genexpr>", "<lambda>", "<listcomp>", "<setcomp>", "__abs__",
    "__add__", "__and__", "__bool__", "__complex__", "__contains__", "__delete__", "__divmod__",
    "__eq__", "__float__", "__floordiv__", "__ge__", "__get__", "__gt__", "__iadd__", "__invert__",
    "__isub__", "__le__", "__lshift__", "__lt__", "__matmul__", "__mod__", "__mul__", "__ne__",
    "__neg__", "__or__", "__pos__", "__pow__", "__radd__", "__rand__", "__rfloordiv__",
    "__rlshift__", "__rmatmul__", "__rmod__", "__rmul__", "__ror__", "__rpow__", "__rrshift__",
    "__rshift__", "__rsub__", "__rtruediv__", "__rxor__", "__set__", "__sub__", "__truediv__",
    "__xor__",
]
assert len(STATIC) == 216

ESCAPES = {
    " ": "space", "*": "star", "/": "slash", "<": "lt", ">": "gt", "-": "hyphen", "%": "percent",
    "#": "hash", ".": "dot", ":": "colon", "{": "brace_open", "}": "brace_close", "\n": "0x0a",
}
UNESCAPE = {v: k for k, v in ESCAPES.items()}
ESCAPE_RE = re.compile(r"_(" + "|".join(sorted(UNESCAPE, key=len, reverse=True)) + r")_")
NAME_RE = re.compile(rb"\bKO_QSTR_([A-Za-z0-9_]*)")


def ident(text):
    return "".join(c if (c.isalnum() and c.isascii()) or c == "_" else "_" + ESCAPES[c] + "_" for c in text)


def decode(ident_tail):
    # An escape word counts only where it is not glued to another underscore ("__hash__" is a name).
    out, i, after_escape = [], 0, True
    while i < len(ident_tail):
        m = ESCAPE_RE.match(ident_tail, i)
        if m and (after_escape or ident_tail[i - 1] != "_") and (
                m.end() == len(ident_tail) or ident_tail[m.end()] != "_" or ESCAPE_RE.match(ident_tail, m.end())):
            out.append(UNESCAPE[m.group(1)])
            i, after_escape = m.end(), True
        else:
            out.append(ident_tail[i])
            i, after_escape = i + 1, False
    return "".join(out)


def compute_hash(data):
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    return (h & 0xFF) or 1


def c_string(data):
    out = []
    for b in data:
        ch = chr(b)
        if ch == '"' or ch == "\\":
            out.append("\\" + ch)
        elif 32 <= b < 127 and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    outdir, listfile = sys.argv[1], sys.argv[2]
    with open(listfile, encoding="utf-8") as f:
        sources = [line.strip() for line in f if line.strip()]
    static_idents = {ident(t) for t in STATIC}
    used = {}
    for path in sources:
        try:
            with open(path, "rb") as f:
                content = f.read()
        except FileNotFoundError:
            continue
        for m in NAME_RE.finditer(content):
            tail = m.group(1).decode()
            if tail not in static_idents:
                used[tail] = decode(tail)
    texts = {}
    for tail, text in used.items():
        data = text.encode()
        if len(data) > 255:
            sys.exit("name too long for the pool: " + text)
        if data in texts:
            sys.exit("two constants name the same text: KO_QSTR_%s and KO_QSTR_%s" % (texts[data], tail))
        texts[data] = tail
    sorted_names = sorted(texts)

    enum = ["KO_QSTRnull,"] + ["KO_QSTR_%s," % ident(t) for t in STATIC] + ["KO_QSTRnumber_of_static,"]
    for i, data in enumerate(sorted_names):
        enum.append("KO_QSTR_%s%s," % (texts[data], " = KO_QSTRnumber_of_static" if i == 0 else ""))
    enum.append("KO_QSTRstart_of_main = KO_QSTRnumber_of_static + %d - 1," % len(sorted_names))
    # KO_QSTRnumber_of follows the last sorted name (or the static pool when there is none).
    write_if_changed(os.path.join(outdir, "qstrdefs.enum.h"), "\n".join(enum[:-1]) + "\n")

    def pool(name, prev, total_prev, is_sorted, entries):
        n = len(entries)
        lines = ["static qstr_hash_t %s_hashes[] = {%s};" % (name, ", ".join(
            str(0 if i == 0 and prev == "nullptr" else compute_hash(d)) for i, d in enumerate(entries))),
                 "static qstr_len_t %s_lengths[] = {%s};" % (name, ", ".join(str(len(d)) for d in entries)),
                 "const qstr_pool_t %s = {%s, %d, %d, 10, %d, %s_hashes, %s_lengths, {" % (
                     name, prev, total_prev, is_sorted, n, name, name)]
        lines += ["    %s," % c_string(d) for d in entries]
        lines.append("}};")
        return lines

    static_entries = [b""] + [t.encode() for t in STATIC]
    main_entries = sorted_names if sorted_names else []
    out = ["// Generated from the sources' KO_QSTR_ names; do not edit."]
    out += pool("ko_qstr_const_pool_static", "nullptr", 0, 0, static_entries)
    if main_entries:
        out += pool("ko_qstr_const_pool", "&ko_qstr_const_pool_static", len(static_entries), 1, main_entries)
    else:
        out.append("const qstr_pool_t ko_qstr_const_pool = {&ko_qstr_const_pool_static, %d, 1, 10, 0, nullptr, "
                   "nullptr, {}};" % len(static_entries))
    write_if_changed(os.path.join(outdir, "qstrdata.inc"), "\n".join(out) + "\n")


if __name__ == "__main__":
    main()
