// korwrite IN.py OUT.kor [SOURCE_NAME]: compiles IN.py with the interpreter core's compiler and
// writes the module's name table, constant table and raw-code tree as a bytecode-only .kor file.
// The source name (entry 0 of the name table) is the one the compiler recorded, IN.py or
// SOURCE_NAME when given.
//
// Raw codes do not keep their lengths, so the writer recovers them from the heap: every block the
// compiler fills comes zeroed from the allocator, and 0x00 is no opcode, so a function's data ends
// at the first opcode position from which the rest of its block is zero; the number of children
// is one more than the highest child index the function's make-function opcodes name; the two
// module tables share one block, the constant table ends before its zero tail and the name table
// before a zero padding entry.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/bc.h"
#include "py/bc0.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objsingleton.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"
#include "supervisor/port_heap.h"

namespace {

FILE *out_file;

void put_byte(unsigned b) {
    std::fputc(static_cast<int>(b & 0xff), out_file);
}

void put_uint(size_t v) {
    uint8_t buf[5];
    size_t i = sizeof buf;
    buf[--i] = v & 0x7f;
    v >>= 7;
    while (v != 0) {
        buf[--i] = static_cast<uint8_t>(0x80 | (v & 0x7f));
        v >>= 7;
    }
    std::fwrite(buf + i, 1, sizeof buf - i, out_file);
}

void put_text(const char *s, size_t len) {
    std::fwrite(s, 1, len, out_file);
}

// Bytes of the heap block that ptr heads.
size_t block_bytes(const void *ptr) {
    ko_state_mem_area_t *area = gc_get_ptr_area(ptr);
    if (area == nullptr) {
        std::fprintf(stderr, "korwrite: a compiled table is not on the heap\n");
        std::exit(1);
    }
    size_t block = static_cast<size_t>(static_cast<const uint8_t *>(ptr) - area->gc_pool_start) / BYTES_PER_BLOCK;
    size_t n = 1;
    while (block + n < gc_area_blocks(area) && ATB_GET_KIND(area, block + n) == AT_TAIL) {
        ++n;
    }
    return n * BYTES_PER_BLOCK;
}

// The byte after the opcode at b and its operands; *child gets a make-function child index or -1.
const uint8_t *skip_opcode(const uint8_t *b, long *child) {
    *child = -1;
    uint8_t op = *b++;
    if (op >= KO_BC_LOAD_CONST_STRING && op <= KO_BC_IMPORT_FROM) {
        return ko_decode_uint_skip(b);
    }
    if (op == KO_BC_MAKE_CLOSURE || op == KO_BC_MAKE_CLOSURE_DEFARGS || op == KO_BC_MAKE_FUNCTION ||
        op == KO_BC_MAKE_FUNCTION_DEFARGS) {
        const uint8_t *p = b;
        *child = static_cast<long>(ko_decode_uint(&p));
        return op <= KO_BC_MAKE_CLOSURE_DEFARGS ? p + 1 : p;
    }
    if (op >= KO_BC_LOAD_CONST_SMALL_INT && op <= KO_BC_CALL_METHOD_VAR_KW) {
        return ko_decode_uint_skip(b);
    }
    if (op == KO_BC_UNWIND_JUMP || (op >= KO_BC_JUMP && op <= KO_BC_FOR_ITER)) {
        b += (*b & 0x80) ? 2 : 1;
        return op == KO_BC_UNWIND_JUMP ? b + 1 : b;
    }
    return b;
}

bool zero_from(const uint8_t *p, const uint8_t *end) {
    for (; p < end; ++p) {
        if (*p != 0) {
            return false;
        }
    }
    return true;
}

void put_repr(ko_obj_t o) {
    vstr_t vstr;
    ko_print_t print;
    vstr_init_print(&vstr, 16, &print);
    ko_obj_print_helper(&print, o, PRINT_REPR);
    put_uint(vstr.len);
    put_text(vstr.buf, vstr.len);
    vstr_clear(&vstr);
}

void put_obj(ko_obj_t o) {
    if (o == ko_const_none) {
        put_byte(KO_PERSISTENT_OBJ_NONE);
        return;
    }
    if (o == ko_const_false) {
        put_byte(KO_PERSISTENT_OBJ_FALSE);
        return;
    }
    if (o == ko_const_true) {
        put_byte(KO_PERSISTENT_OBJ_TRUE);
        return;
    }
    if (o == ko_const_ellipsis) {
        put_byte(KO_PERSISTENT_OBJ_ELLIPSIS);
        return;
    }
    if (ko_obj_is_small_int(o)) {
        put_byte(KO_PERSISTENT_OBJ_INT);
        put_repr(o);
        return;
    }
    qstr type = ko_obj_is_qstr(o) ? static_cast<qstr>(KO_QSTR_str) : static_cast<qstr>(ko_obj_get_type(o)->name);
    if (type == KO_QSTR_str || type == KO_QSTR_bytes) {
        size_t len;
        const char *s = ko_obj_str_get_data(o, &len);
        put_byte(type == KO_QSTR_str ? KO_PERSISTENT_OBJ_STR : KO_PERSISTENT_OBJ_BYTES);
        put_uint(len);
        put_text(s, len);
        put_byte(0);
    } else if (type == KO_QSTR_int || type == KO_QSTR_float || type == KO_QSTR_complex) {
        put_byte(type == KO_QSTR_int     ? KO_PERSISTENT_OBJ_INT
                 : type == KO_QSTR_float ? KO_PERSISTENT_OBJ_FLOAT
                                         : KO_PERSISTENT_OBJ_COMPLEX);
        put_repr(o);
    } else if (type == KO_QSTR_tuple) {
        size_t len;
        ko_obj_t *items;
        ko_obj_tuple_get(o, &len, &items);
        put_byte(KO_PERSISTENT_OBJ_TUPLE);
        put_uint(len);
        for (size_t i = 0; i < len; ++i) {
            put_obj(items[i]);
        }
    } else {
        std::fprintf(stderr, "korwrite: constant of type %s cannot be written\n", qstr_str(type));
        std::exit(1);
    }
}

void put_raw_code(const ko_raw_code_t *rc) {
    const uint8_t *data = rc->fun_data;
    const uint8_t *block_end = data + block_bytes(data);
    ko_bytecode_prelude_t prelude;
    ko_bytecode_decode_prelude(data, &prelude);
    const uint8_t *p = prelude.bytecode;
    long n_children = 0;
    while (p < block_end && !(*p == 0 && zero_from(p, block_end))) {
        long child;
        p = skip_opcode(p, &child);
        if (child + 1 > n_children) {
            n_children = child + 1;
        }
    }
    size_t len = static_cast<size_t>(p - data);
    put_uint(len << 3 | (n_children > 0 ? 4 : 0) | (KO_CODE_BYTECODE - KO_CODE_BYTECODE));
    put_text(reinterpret_cast<const char *>(data), len);
    if (n_children > 0) {
        put_uint(static_cast<size_t>(n_children));
        for (long i = 0; i < n_children; ++i) {
            put_raw_code(rc->children[i]);
        }
    }
}

void write_module(const ko_module_context_t *ctx, const ko_raw_code_t *rc) {
    const qstr_short_t *qt = ctx->constants.qstr_table;
    const ko_obj_t *ot = ctx->constants.obj_table;
    size_t n_qstr = 0;
    size_t n_obj = 0;
    if (qt != nullptr) {
        size_t qstr_words = static_cast<size_t>(ot - reinterpret_cast<const ko_obj_t *>(qt));
        n_obj = block_bytes(qt) / sizeof(ko_obj_t) - qstr_words;
        while (n_obj > 0 && ot[n_obj - 1] == KO_OBJ_NULL) {
            --n_obj;
        }
        n_qstr = 2 * qstr_words;
        if (n_qstr > 0 && qt[n_qstr - 1] == 0) {
            --n_qstr;
        }
    }
    put_byte('T');
    put_byte(KO_PERSISTENT_VERSION);
    put_byte(KO_NATIVE_ARCH_NONE);
    put_byte(31);
    put_uint(n_qstr);
    put_uint(n_obj);
    for (size_t i = 0; i < n_qstr; ++i) {
        size_t len;
        const char *s = reinterpret_cast<const char *>(qstr_data(qt[i], &len));
        put_uint(len << 1);
        put_text(s, len);
        put_byte(0);
    }
    for (size_t i = 0; i < n_obj; ++i) {
        put_obj(ot[i]);
    }
    put_raw_code(rc);
}

char *read_file(const char *name, size_t *len) {
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr) {
        return nullptr;
    }
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    char *buf = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    *len = std::fread(buf, 1, static_cast<size_t>(n), f);
    std::fclose(f);
    return buf;
}

// Outside main: the collector scans the machine stack from the top recorded in main, so what the
// compiler holds must live in frames below it.
int compile_and_write(int argc, char **argv, const char *src, size_t src_len) {
    int code = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr source = qstr_from_str(argc == 4 ? argv[3] : argv[1]);
        ko_lexer_t *lex = ko_lexer_new_from_str_len(source, src, src_len, 0);
        ko_parse_tree_t tree = ko_parse(lex, KO_PARSE_FILE_INPUT);
        ko_module_context_t *ctx = m_new0(ko_module_context_t, 1);
        ctx->module.base.type = &ko_type_module;
        ctx->module.globals = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(ko_obj_new_dict(0)));
        ko_compiled_module_t cm = {ctx, nullptr};
        ko_compile_to_raw_code(&tree, source, false, &cm);
        out_file = std::fopen(argv[2], "wb");
        if (out_file == nullptr) {
            std::fprintf(stderr, "korwrite: cannot write %s\n", argv[2]);
            code = 1;
        } else {
            write_module(ctx, cm.rc);
            code = std::fclose(out_file) == 0 ? 0 : 1;
        }
        nlr_pop();
    } else {
        ko_obj_print_exception(&ko_plat_print, KO_OBJ_FROM_PTR(nlr.ret_val));
        code = 1;
    }
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: korwrite IN.py OUT.kor [SOURCE_NAME]\n");
        return 2;
    }
    size_t src_len;
    char *src = read_file(argv[1], &src_len);
    if (src == nullptr) {
        std::fprintf(stderr, "korwrite: cannot read %s\n", argv[1]);
        return 1;
    }
    const size_t heap = 448 * 1024;
    port_heap_init_silent();
    uint8_t *pystack = static_cast<uint8_t *>(port_malloc(2048, false));
    uint8_t *area = static_cast<uint8_t *>(port_malloc(heap, false));
    // The collector scans the machine stack up to here: main's own locals are roots too.
    ko_stack_set_top(__builtin_frame_address(0));
    ko_stack_set_limit(4 * 1024 * 1024);
    gc_init(area, area + heap);
    ko_pystack_init(pystack, pystack + 2048);
    ko_init();

    int code = compile_and_write(argc, argv, src, src_len);
    std::free(src);
    return code;
}
