// Loading ".kor" files: header, interned names, constants and the raw-code tree, in one pass.
//
// A file comes from outside, so nothing in it is trusted: the end of the input, every count, every
// constant and every function's prelude and operands are checked, and whatever does not fit is
// refused as an incompatible file before any of its code can run.
#include <cstring>

#include "py/bc.h"
#include "py/bcverify.h"
#include "py/gc.h"
#include "py/malloc.h"
#include "py/objsingleton.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/scope.h"
#include "py/unicode.h"
#include "py/vstr.h"

namespace {

// Far above anything a board can hold; keeps table sizes from overflowing.
constexpr size_t kMaxTableLen = 0xffff;

struct loader_t {
    ko_reader_t *reader;
    size_t n_qstr;
    size_t n_obj;
};

[[noreturn]] void raise_incompatible() {
    ko_raise_ValueError(KO_ERROR_TEXT("incompatible .kor file"));
}

byte read_byte(loader_t *ld) {
    ko_uint_t b = ld->reader->readbyte(ld->reader->data);
    if (b == KO_READER_EOF) {
        raise_incompatible();  // the file ends inside an entry
    }
    return static_cast<byte>(b);
}

void read_bytes(loader_t *ld, byte *buf, size_t len) {
    while (len-- > 0) {
        *buf++ = read_byte(ld);
    }
}

size_t read_uint(loader_t *ld) {
    size_t unum = 0;
    for (int i = 0;; ++i) {
        byte b = read_byte(ld);
        if (i == 4 && (b & 0x80 || unum >> 25 != 0)) {
            raise_incompatible();  // more than 32 bits
        }
        unum = (unum << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) {
            return unum;
        }
    }
}

qstr load_qstr(loader_t *ld) {
    size_t v = read_uint(ld);
    if (v & 1) {
        size_t q = v >> 1;
        if (q == 0 || q >= KO_QSTRnumber_of) {
            raise_incompatible();
        }
        return q;
    }
    size_t len = v >> 1;
    if (len > KO_QSTRmax_len) {
        ko_raise_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("name too long"));
    }
    char *str = m_new(char, len + 1);
    read_bytes(ld, reinterpret_cast<byte *>(str), len);
    read_byte(ld);
    if (!utf8_check(reinterpret_cast<const byte *>(str), len)) {
        raise_incompatible();  // names become str objects too
    }
    qstr q = qstr_from_strn(str, len);
    m_del(char, str, len + 1);
    return q;
}

ko_obj_t load_obj(loader_t *ld) {
    ko_cstack_check();
    byte kind = read_byte(ld);
    switch (kind) {
        case KO_PERSISTENT_OBJ_NONE: return ko_const_none;
        case KO_PERSISTENT_OBJ_FALSE: return ko_const_false;
        case KO_PERSISTENT_OBJ_TRUE: return ko_const_true;
        case KO_PERSISTENT_OBJ_ELLIPSIS: return ko_const_ellipsis;
        case KO_PERSISTENT_OBJ_STR:
        case KO_PERSISTENT_OBJ_BYTES:
        case KO_PERSISTENT_OBJ_INT:
        case KO_PERSISTENT_OBJ_FLOAT:
        case KO_PERSISTENT_OBJ_COMPLEX:
        case KO_PERSISTENT_OBJ_TUPLE: break;
        default: raise_incompatible();
    }
    size_t len = read_uint(ld);
    if (kind == KO_PERSISTENT_OBJ_BYTES && len == 0) {
        read_byte(ld);
        return ko_const_empty_bytes;
    }
    if (kind == KO_PERSISTENT_OBJ_TUPLE) {
        if (len == 0) {
            return ko_const_empty_tuple;
        }
        if (len > kMaxTableLen) {
            raise_incompatible();
        }
        ko_obj_t tuple = ko_obj_new_tuple(len, nullptr);
        ko_obj_tuple_t *t = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(tuple));
        for (size_t i = 0; i < len; ++i) {
            t->items[i] = ko_const_none;  // a collection meanwhile sees only whole words
        }
        for (size_t i = 0; i < len; ++i) {
            t->items[i] = load_obj(ld);
        }
        return tuple;
    }
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    read_bytes(ld, reinterpret_cast<byte *>(vstr.buf), len);
    if (kind == KO_PERSISTENT_OBJ_STR || kind == KO_PERSISTENT_OBJ_BYTES) {
        read_byte(ld);
        if (kind == KO_PERSISTENT_OBJ_BYTES) {
            return ko_obj_new_bytes_from_vstr(&vstr);
        }
        // Every later walk over the code points relies on well-formed text.
        if (!utf8_check(reinterpret_cast<const byte *>(vstr.buf), vstr.len)) {
            raise_incompatible();
        }
        return ko_obj_new_str_from_utf8_vstr(&vstr);
    }
    if (kind == KO_PERSISTENT_OBJ_INT) {
        return ko_parse_num_integer(vstr.buf, vstr.len, 10, nullptr);
    }
    return ko_parse_num_float(vstr.buf, vstr.len, kind == KO_PERSISTENT_OBJ_COMPLEX, nullptr);
}

// Reads a varuint of function data that must end before end.
bool decode_uint_in(const byte **p, const byte *end, size_t *out) {
    size_t v = 0;
    for (int i = 0; i < 5; ++i) {
        if (*p >= end) {
            return false;
        }
        byte b = *(*p)++;
        v = (v << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) {
            *out = v;
            return true;
        }
    }
    return false;
}

bool decode_sint_in(const byte **p, const byte *end) {
    for (int i = 0; i < 5; ++i) {
        if (*p >= end) {
            return false;
        }
        if ((*(*p)++ & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

// A jump's target, or null when the operand or the target leaves the bytecode.
const byte *decode_jump_in(const byte **p, const byte *begin, const byte *end, bool is_signed) {
    if (*p >= end || ((**p & 0x80) && *p + 1 >= end)) {
        return nullptr;
    }
    int32_t off = ko_bytecode_decode_jump(p, is_signed);
    ptrdiff_t target = (*p - begin) + off;
    if (target < 0 || target >= end - begin) {
        return nullptr;
    }
    return begin + target;
}

// Checks that the prelude lies inside the function data, that the names of the code info, the
// cells and every operand index what exists, that locals and closure cells are inside the frame,
// that jumps stay inside the bytecode and that every opcode is one the interpreter knows.
bool function_data_fits(const loader_t *ld, const byte *data, size_t len, size_t n_children, uint8_t *scope_flags) {
    const byte *end = data + len;
    // The signature and size bytes: each continues while bit 7 is set. Each byte after the first
    // adds one bit to the argument counts and the cell count, so many of them are normal; the
    // limits keep every field within a word.
    const byte *p = data;
    size_t n_sig = 0;
    do {
        if (p >= end || ++n_sig > 15) {
            return false;
        }
    } while (*p++ & 0x80);
    size_t n_size = 0;
    do {
        if (p >= end || ++n_size > 31) {
            return false;
        }
    } while (*p++ & 0x80);
    ko_bytecode_prelude_t prelude;
    const byte *ip = data;
    ko_bytecode_decode_sig(&ip, &prelude.sig);
    ko_bytecode_decode_size(&ip, &prelude.n_info, &prelude.n_cell);
    const ko_bytecode_prelude_sig_t &sig = prelude.sig;
    if (prelude.n_info > static_cast<size_t>(end - ip) ||
        prelude.n_cell > static_cast<size_t>(end - ip) - prelude.n_info) {
        return false;
    }
    const byte *code_info = ip, *cell_info = ip + prelude.n_info, *bc = cell_info + prelude.n_cell;
    if (bc >= end) {
        return false;  // no bytecode at all
    }
    size_t n_args = sig.n_pos_args + sig.n_kwonly_args;
    size_t n_arg_slots = n_args + ((sig.scope_flags & KO_SCOPE_FLAG_VARARGS) ? 1 : 0) +
                         ((sig.scope_flags & KO_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    if (n_arg_slots > sig.n_state || sig.n_def_pos_args > sig.n_pos_args) {
        return false;
    }
    // The block name and the argument names.
    const byte *q = code_info;
    for (size_t i = 0; i <= n_args; ++i) {
        size_t idx;
        if (!decode_uint_in(&q, cell_info, &idx) || idx >= ld->n_qstr) {
            return false;
        }
    }
    for (const byte *c = cell_info; c < bc; ++c) {
        if (*c >= sig.n_state) {
            return false;
        }
    }
    // The bytecode, opcode by opcode.
    const byte *b = bc;
    while (b < end) {
        byte op = *b++;
        size_t v;
        if (op >= KO_BC_LOAD_CONST_STRING && op <= KO_BC_IMPORT_FROM) {
            if (!decode_uint_in(&b, end, &v) || v >= ld->n_qstr) {
                return false;
            }
        } else if (op == KO_BC_MAKE_CLOSURE || op == KO_BC_MAKE_CLOSURE_DEFARGS || op == KO_BC_MAKE_FUNCTION ||
                   op == KO_BC_MAKE_FUNCTION_DEFARGS) {
            if (!decode_uint_in(&b, end, &v) || v >= n_children) {
                return false;
            }
            if (op <= KO_BC_MAKE_CLOSURE_DEFARGS && b++ >= end) {
                return false;
            }
        } else if (op == KO_BC_LOAD_CONST_SMALL_INT) {
            if (!decode_sint_in(&b, end)) {
                return false;
            }
        } else if (op == KO_BC_LOAD_CONST_OBJ) {
            if (!decode_uint_in(&b, end, &v) || v >= ld->n_obj) {
                return false;
            }
        } else if (op >= KO_BC_LOAD_FAST_N && op <= KO_BC_DELETE_DEREF) {
            if (!decode_uint_in(&b, end, &v) || v >= sig.n_state) {
                return false;
            }
        } else if (op >= KO_BC_BUILD_TUPLE && op <= KO_BC_CALL_METHOD_VAR_KW) {
            if (!decode_uint_in(&b, end, &v)) {
                return false;
            }
        } else if (op == KO_BC_UNWIND_JUMP || (op >= KO_BC_JUMP && op <= KO_BC_FOR_ITER)) {
            if (decode_jump_in(&b, bc, end, op <= KO_BC_POP_JUMP_IF_FALSE) == nullptr) {
                return false;
            }
            if (op == KO_BC_UNWIND_JUMP && b++ >= end) {
                return false;
            }
        } else if ((op >= KO_BC_LOAD_CONST_FALSE && op <= KO_BC_GET_ITER_STACK) ||
                   (op >= KO_BC_STORE_MAP && op <= KO_BC_IMPORT_STAR) ||
                   (op >= KO_BC_LOAD_CONST_SMALL_INT_MULTI && op < KO_BC_LOAD_FAST_MULTI) ||
                   (op >= KO_BC_UNARY_OP_MULTI && op < KO_BC_UNARY_OP_MULTI + 4) ||
                   (op >= KO_BC_BINARY_OP_MULTI && op < KO_BC_BINARY_OP_MULTI + 35)) {
            // no operand
        } else if (op >= KO_BC_LOAD_FAST_MULTI && op < KO_BC_UNARY_OP_MULTI) {
            if ((op & 0x0f) >= sig.n_state) {
                return false;
            }
        } else {
            return false;
        }
    }
    *scope_flags = sig.scope_flags;
    return true;
}

ko_raw_code_t *load_raw_code(loader_t *ld, ko_module_context_t *context) {
    ko_cstack_check();
    size_t kind_len = read_uint(ld);
    if ((kind_len & 3) + KO_CODE_BYTECODE != KO_CODE_BYTECODE) {
        raise_incompatible();
    }
    bool has_children = kind_len & 4;
    size_t fun_data_len = kind_len >> 3;
    byte *fun_data = m_new(byte, fun_data_len);
    read_bytes(ld, fun_data, fun_data_len);
    size_t n_children = 0;
    ko_raw_code_t **children = nullptr;
    if (has_children) {
        n_children = read_uint(ld);
        if (n_children > kMaxTableLen) {
            raise_incompatible();
        }
        children = m_new0(ko_raw_code_t *, n_children);
        for (size_t i = 0; i < n_children; ++i) {
            children[i] = load_raw_code(ld, context);
        }
    }
    uint8_t scope_flags;
    if (!function_data_fits(ld, fun_data, fun_data_len, n_children, &scope_flags) ||
        !ko_bytecode_verify(fun_data, fun_data_len)) {
        raise_incompatible();
    }
    ko_raw_code_t *rc = ko_emit_glue_new_raw_code();
    ko_emit_glue_assign_bytecode(rc, fun_data, children, scope_flags);
    return rc;
}

void close_reader(void *reader_in) {
    ko_reader_t *reader = static_cast<ko_reader_t *>(reader_in);
    reader->close(reader->data);
}

}  // namespace

void ko_raw_code_load(ko_reader_t *reader, ko_compiled_module_t *cm) {
    nlr_jump_callback_node_call_function_1_t ctx;
    ctx.func = close_reader;
    ctx.arg = reader;
    nlr_push_jump_callback(&ctx.callback, ko_call_function_1_from_nlr_jump_callback);

    // A header cut short reads as 0xff bytes, which fail the version test.
    byte header[4];
    for (byte &h : header) {
        h = static_cast<byte>(reader->readbyte(reader->data));
    }
    unsigned arch = (header[2] >> 2) & 0x2f;
    if (header[0] == 'K') {
        ko_raise_ValueError(KO_ERROR_TEXT("Korin .kor file; use Tarnwick kor-cross"));
    }
    if (header[0] != 'T' || header[1] != KO_PERSISTENT_VERSION ||
        (arch != KO_NATIVE_ARCH_NONE && (header[2] & 3) != 3) || header[3] > 31) {
        raise_incompatible();
    }
    if (arch != KO_NATIVE_ARCH_NONE) {
        ko_raise_ValueError(KO_ERROR_TEXT("native code in .kor unsupported"));
    }
    if (header[2] & 0x40) {
        raise_incompatible();
    }

    loader_t ld = {reader, 0, 0};
    size_t n_qstr = read_uint(&ld);
    size_t n_obj = read_uint(&ld);
    if (n_qstr == 0 || n_qstr > kMaxTableLen || n_obj > kMaxTableLen) {
        raise_incompatible();  // entry 0, the source name, is required
    }
    ko_module_context_t *context = cm->context;
    context->loads_let_go = false;
    ko_module_context_alloc_tables(context, n_qstr, n_obj);
    for (size_t i = 0; i < n_obj; ++i) {
        context->constants.obj_table[i] = ko_const_none;
    }
    for (size_t i = 0; i < n_qstr; ++i) {
        context->constants.qstr_table[i] = static_cast<qstr_short_t>(load_qstr(&ld));
    }
    for (size_t i = 0; i < n_obj; ++i) {
        context->constants.obj_table[i] = load_obj(&ld);
    }
    ld.n_qstr = n_qstr;
    ld.n_obj = n_obj;
    cm->rc = load_raw_code(&ld, context);

    nlr_pop_jump_callback(true);
    // The frames the loaded code runs in are made where the loader's were.
    gc_scrub_stack(GC_SCRUB_STACK_BYTES);
}

void ko_raw_code_load_file(qstr filename, ko_compiled_module_t *cm) {
    ko_reader_t reader;
    ko_reader_new_file(&reader, filename);
    ko_raw_code_load(&reader, cm);
}
