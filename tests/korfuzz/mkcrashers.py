# Writes the hand-made .kor files of crashers/: small functions whose bytecode is balanced enough
# for the loader's checks but misuses what the interpreter itself keeps on the value stack or
# assumes of a runtime object. Each one once crashed pyrun; run.py runs them all.
#
#   python3 mkcrashers.py [DIR]      (default: the crashers folder next to this file)
#
# A file is one module whose top-level code is the listed bytecode; child functions are listed
# the same way. Names: entry 0 is the source name, then the ones the code uses.
import os
import sys

from run import enc_uint as uint

# Opcodes used below (py/bc0.h).
LOAD_CONST_STRING, LOAD_GLOBAL, LOAD_ATTR, LOAD_METHOD = 0x10, 0x12, 0x13, 0x14
STORE_NAME = 0x16
MAKE_CLOSURE, LOAD_CONST_SMALL_INT, LOAD_CONST_OBJ, LOAD_FAST_N, LOAD_DEREF = 0x20, 0x22, 0x23, 0x24, 0x25
BUILD_TUPLE, BUILD_LIST, BUILD_MAP, STORE_COMP = 0x2a, 0x2b, 0x2c, 0x2f
MAKE_FUNCTION, MAKE_FUNCTION_DEFARGS, CALL_FUNCTION, CALL_METHOD = 0x32, 0x33, 0x34, 0x36
UNWIND_JUMP, JUMP, POP_JUMP_IF_TRUE, POP_JUMP_IF_FALSE = 0x40, 0x42, 0x43, 0x44
SETUP_WITH, SETUP_EXCEPT, SETUP_FINALLY, POP_EXCEPT_JUMP, FOR_ITER = 0x47, 0x48, 0x49, 0x4a, 0x4b
LOAD_CONST_FALSE, LOAD_CONST_NONE, LOAD_CONST_TRUE, LOAD_NULL = 0x50, 0x51, 0x52, 0x53
LOAD_SUBSCR, DUP_TOP, POP_TOP, ROT_TWO, ROT_THREE = 0x55, 0x57, 0x59, 0x5a, 0x5b
WITH_CLEANUP, END_FINALLY, GET_ITER, GET_ITER_STACK = 0x5c, 0x5d, 0x5e, 0x5f
RETURN_VALUE, RAISE_LAST, RAISE_OBJ, YIELD_VALUE, YIELD_FROM = 0x63, 0x64, 0x65, 0x67, 0x68
LOAD_FAST_0 = 0xb0  # LOAD_FAST_MULTI


def small_int(v):
    return 0x70 + 16 + v  # LOAD_CONST_SMALL_INT_MULTI, -16 to 47


def jump_s(rel):
    """A signed jump operand of two bytes, relative to the byte after it."""
    v = rel + 0x4000
    return bytes([0x80 | (v & 0x7f), v >> 7])


def jump_u(rel):
    return bytes([0x80 | (rel & 0x7f), rel >> 7])


def sig(n_state, n_exc=0, flags=0, n_pos=0, n_kwonly=0, n_def=0):
    """The prelude's signature bytes (the layout ko_bytecode_decode_sig reads)."""
    s = n_state - 1
    out = [(s & 0x0f) << 3 | (n_exc & 1) << 2 | (n_pos & 3)]
    s, e, a = s >> 4, n_exc >> 1, n_pos >> 2
    f, k, d = flags, n_kwonly, n_def
    while s or e or a or f or k or d:
        out[-1] |= 0x80
        out.append((s & 3) << 4 | (e & 1) << 1 | (f & 1) << 6 | (a & 1) << 2 | (k & 1) << 3 | (d & 1))
        s, e, a, f, k, d = s >> 2, e >> 1, a >> 1, f >> 1, k >> 1, d >> 1
    return bytes(out)


def fun(code, n_state, n_exc=0, flags=0, n_pos=0, n_kwonly=0, n_def=0, arg_names=(), cells=(), children=(),
        line_info=b''):
    """A raw-code entry: block name 1, argument names, then the line table given."""
    info = uint(1) + b''.join(uint(q) for q in arg_names) + line_info
    assert len(info) < 64 and len(cells) < 2
    size = bytes([len(info) << 1 | len(cells)])
    data = sig(n_state, n_exc, flags, n_pos, n_kwonly, n_def) + size + info + bytes(cells) + bytes(code)
    out = uint(len(data) << 3 | (4 if children else 0)) + data
    if children:
        out += uint(len(children)) + b''.join(children)
    return out


def const_int(v):
    text = str(v).encode()
    return bytes([7]) + uint(len(text)) + text


def const_tuple(items):
    return bytes([10]) + uint(len(items)) + b''.join(items)


def module(names, root, consts=b'', n_consts=0):
    out = b'T\x06\x00\x1f' + uint(len(names)) + uint(n_consts)
    for n in names:
        out += uint(len(n) << 1) + n.encode() + b'\x00'
    return out + consts + root


NAMES = ['crasher.py', '<module>', 'print', 'f', 'x', 'append']
Q_PRINT, Q_F, Q_X = 2, 3, 4


def code(*parts):
    return b''.join(bytes([p]) if isinstance(p, int) else p for p in parts)


CRASHERS = {}

# A function without the generator flag yields: the frame leaves by neither return nor raise.
CRASHERS['yield_outside_generator'] = module(NAMES, fun(code(
    MAKE_FUNCTION, 0, CALL_FUNCTION, 0, RETURN_VALUE), 2, children=[fun(code(
        LOAD_CONST_NONE, YIELD_VALUE, RETURN_VALUE), 2)]))

# The prelude says there are keyword-only defaults (scope flag 0x08), but the function was made
# by MAKE_FUNCTION with no defaults: the call takes a word past the function's extra arguments
# for the defaults dict.
CRASHERS['kwonly_defaults_missing'] = module(NAMES, fun(code(
    MAKE_FUNCTION, 0, CALL_FUNCTION, 0, RETURN_VALUE), 2, children=[fun(code(
        LOAD_CONST_NONE, RETURN_VALUE), 2, flags=0x08, n_kwonly=1, arg_names=[Q_X])]))

# The prelude claims four positional defaults, but the function was made by MAKE_FUNCTION with
# none: a call without arguments fills the four locals from the words after the function object,
# and printing them follows whatever those words point to (with this heap layout, a pointer into
# a block that is no object; other name tables move it).
CRASHERS['pos_defaults_missing'] = module(NAMES + ['list'], fun(code(
    MAKE_FUNCTION, 0, CALL_FUNCTION, 0, RETURN_VALUE), 2, children=[fun(code(
        LOAD_GLOBAL, Q_PRINT, LOAD_FAST_0, LOAD_FAST_0 + 1, LOAD_FAST_0 + 2, LOAD_FAST_0 + 3, CALL_FUNCTION, 4,
        RETURN_VALUE), 11, n_pos=4, n_def=4, arg_names=[Q_X] * 4)]))

# Keyword-only defaults are looked up at extra_args[n_def_pos_args], with the count from the
# prelude (1) rather than from the defaults tuple the function got (two items): the int 2 is
# taken for the defaults dict.
CRASHERS['kwonly_defaults_from_tuple'] = module(NAMES, fun(code(
    LOAD_CONST_OBJ, 0, BUILD_MAP, 0, MAKE_FUNCTION_DEFARGS, 0, CALL_FUNCTION, 0, RETURN_VALUE), 4, children=[fun(code(
        LOAD_CONST_NONE, RETURN_VALUE), 4, flags=0x08, n_pos=1, n_def=1, n_kwonly=1, arg_names=[Q_X, Q_F])]),
    consts=const_tuple([const_int(1), const_int(2)]), n_consts=1)

# FOR_ITER takes the four slots below it as an iterator buffer whatever was pushed there: with
# non-null words there, the buffer address is used as an object whose type word is an int.
CRASHERS['for_iter_without_iter_buf'] = module(NAMES, fun(code(
    small_int(1), small_int(2), small_int(3), small_int(4), FOR_ITER, 1, RETURN_VALUE, LOAD_CONST_NONE,
    RETURN_VALUE), 6))

# The words of an iterator buffer pushed by GET_ITER_STACK are not objects: the top one is used
# as the object of an attribute load.
CRASHERS['iter_buf_slot_as_object'] = module(NAMES, fun(code(
    BUILD_LIST, 0, GET_ITER_STACK, LOAD_ATTR, Q_X, RETURN_VALUE), 5))

# LOAD_NULL's null word used as an operand.
CRASHERS['null_slot_as_object'] = module(NAMES, fun(code(
    LOAD_NULL, LOAD_ATTR, Q_X, RETURN_VALUE), 2))

# UNWIND_JUMP leaves its destination (a bytecode address) under the count for the finally
# handler; the handler drops the count and returns the address as an object.
CRASHERS['unwind_destination_as_object'] = module(NAMES, fun(code(
    SETUP_FINALLY, 5, UNWIND_JUMP, 0x40 + 1, 1, LOAD_CONST_NONE, RETURN_VALUE,
    POP_TOP, LOAD_GLOBAL, Q_PRINT, ROT_TWO, CALL_FUNCTION, 1, RETURN_VALUE), 6, n_exc=1))

# WITH_CLEANUP outside a with block calls the word two below the top as __exit__.
CRASHERS['with_cleanup_without_with'] = module(NAMES, fun(code(
    LOAD_NULL, LOAD_NULL, LOAD_CONST_NONE, WITH_CLEANUP, RETURN_VALUE), 6))

# STORE_COMP finds its collection (u >> 2) slots down. Counted across a finally handler's entry
# marker, that misses by the word the marker may hide: entered by UNWIND_JUMP, the handler has
# [list, destination, marker, None] where the loader counts [list, marker, None], so the
# destination (a bytecode address, here word-aligned by the two line-table bytes) is appended to
# as a list, and the bytecode there, 63 f0 f0 f0, is taken for its type pointer.
CRASHERS['store_comp_across_finally_marker'] = module(NAMES, fun(code(
    BUILD_LIST, 0, SETUP_FINALLY, 3, UNWIND_JUMP, 0x40 + 5, 1,
    LOAD_CONST_NONE, STORE_COMP, 2 << 2, END_FINALLY,
    RETURN_VALUE, 0xf0, 0xf0, 0xf0), 6, n_exc=1, line_info=b'\x00\x00'))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'crashers')
    os.makedirs(out, exist_ok=True)
    for name, data in CRASHERS.items():
        with open(os.path.join(out, name + '.kor'), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
