// Every opcode of the bytecode table, hand-assembled and run through the interpreter.
//
// Functions are written as bytes (a prelude built from a few fields, then the opcodes); a small
// assembler only resolves one-byte jump offsets to labels. Many sequences start with a marker
// string and end with BUILD_TUPLE over the whole value stack, so a wrong stack effect shows up
// as a misplaced or missing marker.
#include <deque>
#include <string>
#include <vector>

#include "vm_fixture.h"
#include "py/bc0.h"
#include "py/builtin.h"
#include "py/emitglue.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objsingleton.h"
#include "py/objtuple.h"
#include "py/runtime0.h"
#include "py/scope.h"

namespace {

// One item of assembler input: a byte, a label, or a one-byte jump offset to a label.
struct Tok {
    // A byte is emitted as it stands, a label emits nothing and only names a position, and a jump
    // becomes one offset byte worked out from the label of the same number.
    enum Kind : uint8_t { kByte, kLabel, kJump };
    Kind kind;
    uint8_t value;
    // Left implicit so that opcodes, operands and plain numbers can be mixed freely in one braced
    // Code list. Only the low eight bits are kept: an operand of 256 or more has to be written as
    // its separate bytes, like 0x82, 0x01 for 257.
    Tok(int b) : kind(kByte), value(static_cast<uint8_t>(b)) {}
    Tok(Kind k, int v) : kind(k), value(static_cast<uint8_t>(v)) {}
};
using Code = std::vector<Tok>;

// Marks the place that to(n) leads to. A number may be defined once per assembled function, so
// fragments joined with + have to agree on who uses which.
Tok L(int n) {
    return Tok(Tok::kLabel, n);
}
// Must come right after the jump opcode, as assemble() looks at the byte before it to pick the
// signed or the unsigned form.
Tok to(int n) {
    return Tok(Tok::kJump, n);
}

// Offsets are worked out only when the whole function is assembled, so a jump in one fragment may
// lead to a label in another. The left side is taken by value and grown, so the caller's fragments
// stay as they were and pieces such as list123 can be used again.
Code operator+(Code a, const Code &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Small int -16..47 in one byte.
Tok sm(int v) {
    // Zero is 0x80, which puts -16 at 0x70 and 47 at 0xaf. A value outside that range would come
    // out as some other opcode, so larger numbers need KO_BC_LOAD_CONST_SMALL_INT and its operand
    // bytes.
    return KO_BC_LOAD_CONST_SMALL_INT_MULTI + KO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + v;
}
Tok bin(ko_binary_op_t op) {
    return KO_BC_BINARY_OP_MULTI + op;
}
Tok unary(ko_unary_op_t op) {
    return KO_BC_UNARY_OP_MULTI + op;
}
// Loads local n in one byte, for n from 0 to 15; slot 16 and up need KO_BC_LOAD_FAST_N with the
// number as operand. Parameters take the first locals, so ld(0) is also the first argument.
Tok ld(int n) {
    return KO_BC_LOAD_FAST_MULTI + n;
}
Tok st(int n) {
    return KO_BC_STORE_FAST_MULTI + n;
}
constexpr int R = KO_BC_RETURN_VALUE;

// Resolves labels: jumps take one byte, signed after codes 0x40-0x44, unsigned after 0x45-0x4b,
// counted from the byte after the offset.
std::vector<uint8_t> assemble(const Code &code) {
    // SIZE_MAX stands for a label not seen yet, which lets both passes notice a mistake: the first
    // one a label defined twice, the second a jump to a label that is defined nowhere.
    std::vector<size_t> label(256, SIZE_MAX);
    size_t pos = 0;
    // The first pass can place the labels before any offset is known because a jump's offset takes
    // one byte whatever its distance. Labels themselves take no room, so L(n) has the position of
    // the item after it.
    for (const Tok &t : code) {
        if (t.kind == Tok::kLabel) {
            EXPECT_EQ(label[t.value], SIZE_MAX) << "label " << int(t.value) << " defined twice";
            label[t.value] = pos;
        } else {
            ++pos;
        }
    }
    std::vector<uint8_t> out;
    for (const Tok &t : code) {
        if (t.kind == Tok::kByte) {
            out.push_back(t.value);
        } else if (t.kind == Tok::kJump) {
            EXPECT_NE(label[t.value], SIZE_MAX) << "label " << int(t.value);
            const uint8_t op = out.back();
            const bool is_signed = op >= KO_BC_UNWIND_JUMP && op <= KO_BC_POP_JUMP_IF_FALSE;
            // The distance runs from the byte after the offset, hence the + 1. In the summing loop
            // of the Iteration test, counted from its start, FOR_ITER sits at 0 and its label at
            // 7: 7 - 2 = 5. The JUMP back at 5 has its offset at 6: 0 - 7 = -7, stored as 0x39.
            long d = static_cast<long>(label[t.value]) - static_cast<long>(out.size() + 1);
            if (is_signed) {
                // The stored byte has to stay below 0x80, as a set top bit would make the
                // interpreter read a second offset byte. With 0x40 added that allows -64 to 63,
                // and 0x40 itself means the next opcode.
                EXPECT_TRUE(d >= -64 && d <= 63) << d;
                out.push_back(static_cast<uint8_t>(d + 0x40));
            } else {
                EXPECT_TRUE(d >= 0 && d <= 127) << d;
                out.push_back(static_cast<uint8_t>(d));
            }
        }
    }
    return out;
}

// A function to assemble: its prelude fields, its code and the children its MAKE_* opcodes index.
struct Fn {
    Code code;
    // Slots shared by the locals and the value stack. At least 1, since data() stores the count
    // less one. Tests that use local 15 or 16, or keep a loop inside a handler, ask for more than
    // the default.
    size_t n_state = 10;
    // Handler entries that may be open at the same time: 1 for a single try or with, 2 when one is
    // nested in another.
    size_t n_exc = 0;
    // Positional parameters, with the cells of a closure counted among them: a closure over one
    // cell that takes one argument has 2.
    size_t n_pos = 0;
    // How many of the last positional parameters have a default, supplied by the tuple given to
    // the DEFARGS form of the MAKE opcode.
    size_t n_def = 0;
    uint8_t flags = 0;
    std::vector<const char *> kwonly;  // names of the keyword-only parameters
    // Numbers of the locals to be wrapped in a cell when the function is entered, a parameter with
    // its argument already inside.
    std::vector<uint8_t> cells;
    std::vector<uint8_t> lines;  // line-number table
    // MAKE_* operands are positions in this vector, so the order counts. A vector of the still
    // incomplete Fn is allowed as a member since C++17.
    std::vector<Fn> children;
};

}  // namespace

// A test writes a Code or a Fn; run() turns it into raw code through raw_code(), data() and
// assemble(), makes a function of it in the context ctx_ and calls it. The tables of that context
// belong to the whole test, so the indices given out by q() and k() stay good for all functions
// run in it.
class Asm : public VmTest {
protected:
    // An index must fit one operand byte without the continuation bit, so the table has to stay
    // within 128 names.
    static constexpr size_t kNames = 96;
    static constexpr size_t kConsts = 16;

    void SetUp() override {
        VmTest::SetUp();
        globals_ = ko_obj_new_dict(0);
        ctx_ = m_new0(ko_module_context_t, 1);
        ctx_->module.base.type = &ko_type_module;
        // The context and the current globals are the same dict: what define() leaves there is
        // found by LOAD_GLOBAL in assembled code, and the other way round.
        ctx_->module.globals = dict(globals_);
        ko_module_context_alloc_tables(ctx_, kNames, kConsts);
        n_names_ = 0;
        n_consts_ = 0;
        // Called on an empty table, so this name gets index 0 and the names of the tests start at
        // 1.
        q("asm");
        // dict_main is a collector root: the context (and through it the globals, the tables and
        // the constants) and the pinned blocks live as long as the test.
        pins_ = ko_obj_new_list(0, nullptr);
        ko_obj_t main = KO_OBJ_FROM_PTR(&KO_STATE_VM(dict_main));
        ko_obj_dict_store(main, ko_obj_new_qstr(qstr_from_str("_asm_ctx")), KO_OBJ_FROM_PTR(ctx_));
        ko_obj_dict_store(main, ko_obj_new_qstr(qstr_from_str("_asm_pins")), pins_);
        ko_globals_set(dict(globals_));
        ko_locals_set(dict(globals_));
    }

    static ko_obj_dict_t *dict(ko_obj_t d) { return static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(d)); }
    // The list item is nothing but an address for the collector to follow, so the block needn't be
    // an object. Such an item must not be printed or compared.
    void pin(const void *p) { ko_obj_list_append(pins_, KO_OBJ_FROM_PTR(const_cast<void *>(p))); }

    // The name-table index of name (a one-byte varuint).
    uint8_t q(const char *name) {
        // A name asked for again gives its old index, so the many repeated q() calls take no
        // further room in the table.
        qstr qs = qstr_from_str(name);
        for (size_t i = 0; i < n_names_; ++i) {
            if (ctx_->constants.qstr_table[i] == qs) {
                return static_cast<uint8_t>(i);
            }
        }
        EXPECT_LT(n_names_, kNames);
        ctx_->constants.qstr_table[n_names_] = static_cast<qstr_short_t>(qs);
        return static_cast<uint8_t>(n_names_++);
    }
    // The constant-table index of a new entry holding o.
    uint8_t k(ko_obj_t o) {
        // Constants aren't looked up for reuse: a call takes a new entry even for an equal value.
        // Tests therefore call this once and keep the index, as with kf and kb.
        EXPECT_LT(n_consts_, kConsts);
        ctx_->constants.obj_table[n_consts_] = o;
        return static_cast<uint8_t>(n_consts_++);
    }
    uint8_t kbytes(const char *s) { return k(ko_obj_new_bytes(reinterpret_cast<const uint8_t *>(s), std::strlen(s))); }

    // The marker pushed under a stack picture, and the helper that appends a value to the global
    // list `log`.
    Code marker() { return {KO_BC_LOAD_CONST_STRING, q("m")}; }
    Code str(const char *s) { return {KO_BC_LOAD_CONST_STRING, q(s)}; }
    Code global(const char *s) { return {KO_BC_LOAD_GLOBAL, q(s)}; }
    // The value code must push exactly one item. LOAD_METHOD takes two slots, CALL_METHOD 1 turns
    // those and the argument into append's None, and POP_TOP drops it, so the stack is left as it
    // was and this can stand inside a finally block. The global log has to exist; the tests make
    // it with define().
    Code log(const Code &value) {
        return Code{KO_BC_LOAD_GLOBAL, q("log"), KO_BC_LOAD_METHOD, q("append")} + value +
               Code{KO_BC_CALL_METHOD, 1, KO_BC_POP_TOP};
    }

    // The function data: signature, size bytes, code info, cells, bytecode.
    const uint8_t *data(const Fn &f) {
        std::vector<uint8_t> out;
        size_t S = f.n_state - 1, E = f.n_exc, A = f.n_pos, F = f.flags, K = f.kwonly.size(), D = f.n_def;
        // First signature byte: four bits of the state count, one of the handler count and two of
        // the positional count. Ten slots, one handler and two parameters give (9 << 3) | 4 | 2 =
        // 0x4e, and no further byte is needed.
        out.push_back(static_cast<uint8_t>(((S & 15) << 3) | ((E & 1) << 2) | (A & 3)));
        S >>= 4;
        E >>= 1;
        A >>= 2;
        // Whatever is left goes into further bytes, each with one bit of the flags, two of the
        // state count and one of the others, lowest bits first. The top bit of the byte before
        // says that another follows. With 24 slots the stored 23 splits into 7 and 1, giving 0xb8,
        // 0x10.
        while ((S | E | F | A | K | D) != 0) {
            out.back() |= 0x80;
            out.push_back(static_cast<uint8_t>(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) |
                                               ((E & 1) << 1) | (D & 1)));
            S >>= 2;
            E >>= 1;
            F >>= 1;
            A >>= 1;
            K >>= 1;
            D >>= 1;
        }
        // The info starts with the function's own name, f for all of them, which is why traceback
        // entries in this file read like "1:f ".
        std::vector<uint8_t> info{q("f")};
        // Positional parameters get the made-up names p0, p1 and so on, in order and before the
        // keyword-only ones. An index below 128 is its own one-byte varuint, so q()'s result can
        // be stored directly.
        for (size_t i = 0; i < f.n_pos; ++i) {
            std::string name = "p" + std::to_string(i);
            info.push_back(q(name.c_str()));
        }
        for (const char *name : f.kwonly) {
            info.push_back(q(name));
        }
        info.insert(info.end(), f.lines.begin(), f.lines.end());
        // Info and cell sizes share these bytes: six bits of the first, one of the second, and the
        // top bit when more follow. One info byte and one cell give 0x03; one info byte and two
        // cells give 0x82, 0x01. They are written before the parts they measure, so the info had
        // to be gathered first.
        size_t I = info.size(), N = f.cells.size();
        do {
            uint8_t z = static_cast<uint8_t>(((I & 0x3f) << 1) | (N & 1));
            I >>= 6;
            N >>= 1;
            out.push_back(static_cast<uint8_t>(z | ((I | N) != 0 ? 0x80 : 0)));
        } while ((I | N) != 0);
        out.insert(out.end(), info.begin(), info.end());
        out.insert(out.end(), f.cells.begin(), f.cells.end());
        std::vector<uint8_t> bc = assemble(f.code);
        out.insert(out.end(), bc.begin(), bc.end());
        // The pointer returned leads into the stored blob, which must therefore live as long as
        // the functions made from it. A deque doesn't move its elements when it grows, so the data
        // of earlier functions stays where it is.
        blobs_.push_back(std::move(out));
        return blobs_.back().data();
    }
    ko_raw_code_t *raw_code(const Fn &f) {
        // A block is pinned right after it is made, before the next allocation can start a
        // collection that would find no reference to it.
        ko_raw_code_t *rc = ko_emit_glue_new_raw_code();
        pin(rc);
        ko_raw_code_t **children = nullptr;
        if (!f.children.empty()) {
            // The array is filled by recursion, one raw code for each child in order, so the
            // position in f.children is the operand that a MAKE_* opcode names. Without children
            // the pointer stays null.
            children = m_new(ko_raw_code_t *, f.children.size());
            pin(children);
            for (size_t i = 0; i < f.children.size(); ++i) {
                children[i] = raw_code(f.children[i]);
            }
        }
        // Comes last because it needs the finished children. The flags passed here decide whether
        // MAKE_FUNCTION gives a plain function or a generator function.
        ko_emit_glue_assign_bytecode(rc, data(f), children, f.flags);
        return rc;
    }

    // Calls the assembled function with args; result_ or raised_ receives the outcome, returned as
    // the result's repr or "ExceptionType: text".
    std::string run(const Fn &f, std::vector<ko_obj_t> args = {}) {
        ko_obj_t fun = ko_make_function_from_proto_fun(raw_code(f), ctx_, nullptr);
        // Cleared first, so that after a raise result_ is null rather than the value of an earlier
        // run.
        result_ = KO_OBJ_NULL;
        ko_obj_t *out = &result_;
        const ko_obj_t *argv = args.data();
        size_t argc = args.size();
        raised_ = catch_raise([=] { *out = ko_call_function_n_kw(fun, argc, 0, argv); });
        return raised_ == KO_OBJ_NULL ? repr(result_) : show(raised_);
    }
    // For code without parameters, cells or children. n_exc has to be given by a test that opens a
    // try or with block, since the default leaves room for none.
    std::string run(const Code &code, size_t n_state = 10, size_t n_exc = 0) {
        Fn f;
        f.code = code;
        f.n_state = n_state;
        f.n_exc = n_exc;
        return run(f);
    }

    static std::string text(ko_obj_t o) {
        vstr_t vstr;
        ko_print_t print;
        vstr_init_print(&vstr, 16, &print);
        ko_obj_print_helper(&print, o, PRINT_STR);
        return std::string(vstr.buf, vstr.len);
    }
    // An exception without arguments has an empty text, so it shows as "KeyError: " with the space
    // at the end.
    static std::string show(ko_obj_t exc) { return std::string(qstr_str(type_of(exc)->name)) + ": " + text(exc); }

    // Runs source in the globals the assembled functions see.
    void define(const char *src) {
        ko_obj_t g = globals_;
        ko_obj_t exc = catch_raise([&] {
            ko_lexer_t *lex = ko_lexer_new_from_str_len(qstr_from_str("defs.py"), src, std::strlen(src), 0);
            ko_parse_compile_execute(lex, KO_PARSE_FILE_INPUT, dict(g), dict(g));
        });
        ASSERT_EQ(exc, KO_OBJ_NULL) << show(exc);
        ko_globals_set(dict(globals_));
        ko_locals_set(dict(globals_));
    }
    static bool has(ko_obj_t d, const char *name) {
        return ko_map_lookup(&dict(d)->map, ko_obj_new_qstr(qstr_from_str(name)), KO_MAP_LOOKUP) != nullptr;
    }
    void set(const char *name, ko_obj_t v) { ko_obj_dict_store(globals_, ko_obj_new_qstr(qstr_from_str(name)), v); }
    ko_obj_t attr(ko_obj_t o, qstr name) {
        ko_obj_t v = KO_OBJ_NULL;
        ko_obj_t exc = catch_raise([&] { v = ko_load_attr(o, name); });
        EXPECT_EQ(exc, KO_OBJ_NULL);
        return v;
    }
    ko_obj_t call0(const char *global_name) {
        ko_obj_t v = KO_OBJ_NULL;
        ko_obj_t f = get(global_name);
        ko_obj_t exc = catch_raise([&] { v = ko_call_function_0(f); });
        EXPECT_EQ(exc, KO_OBJ_NULL);
        return v;
    }

    // what labels the case in a failure message; expect is compared with the string run() gives,
    // so a wanted exception is written as "Type: text".
    struct Case {
        const char *what;
        Code code;
        const char *expect;
    };
    // All cases of a call share the state and handler counts, so these have to suit the neediest
    // one. A failing case doesn't stop the ones after it.
    void run_cases(const std::vector<Case> &cases, size_t n_state = 10, size_t n_exc = 0) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(run(c.code, n_state, n_exc), c.expect);
        }
    }

    ko_module_context_t *ctx_ = nullptr;
    ko_obj_t pins_ = KO_OBJ_NULL;
    size_t n_names_ = 0;
    size_t n_consts_ = 0;
    std::deque<std::vector<uint8_t>> blobs_;
    // Outcome of the latest run(): after a normal return raised_ is null, after a raise result_
    // is. Kept so that a test can check identity, type or traceback, which the returned string
    // doesn't show.
    ko_obj_t result_ = KO_OBJ_NULL;
    ko_obj_t raised_ = KO_OBJ_NULL;
};

using OpcodesData = Asm;
using OpcodesNames = Asm;
using OpcodesObjects = Asm;
using OpcodesFlow = Asm;
using OpcodesBlocks = Asm;
using OpcodesFunctions = Asm;
using OpcodesImport = Asm;
using OpcodesOperators = Asm;

TEST_F(OpcodesData, Constants) {
    const uint8_t kf = k(ko_obj_new_float(2.5));
    const uint8_t kb = kbytes("xy");
    // SMALL_INT operands carry seven bits a byte, high bits first, with the top bit set on all but
    // the last; bit 0x40 of the first byte is the sign. So 0xff, 0x3f starts at -1 and gives -128
    // + 63 = -65, and 64 needs two bytes because 0x40 alone means -64.
    run_cases({
        {"LOAD_CONST_FALSE", {KO_BC_LOAD_CONST_FALSE, R}, "False"},
        {"LOAD_CONST_NONE", {KO_BC_LOAD_CONST_NONE, R}, "None"},
        {"LOAD_CONST_TRUE", {KO_BC_LOAD_CONST_TRUE, R}, "True"},
        {"SMALL_INT 0x3f", {KO_BC_LOAD_CONST_SMALL_INT, 0x3f, R}, "63"},
        {"SMALL_INT 0x40", {KO_BC_LOAD_CONST_SMALL_INT, 0x40, R}, "-64"},
        {"SMALL_INT 0x7f", {KO_BC_LOAD_CONST_SMALL_INT, 0x7f, R}, "-1"},
        {"SMALL_INT 0x80 0x40", {KO_BC_LOAD_CONST_SMALL_INT, 0x80, 0x40, R}, "64"},
        {"SMALL_INT 0xff 0x3f", {KO_BC_LOAD_CONST_SMALL_INT, 0xff, 0x3f, R}, "-65"},
        {"SMALL_INT three bytes", {KO_BC_LOAD_CONST_SMALL_INT, 0x81, 0x80, 0x00, R}, "16384"},
        {"SMALL_INT three bytes negative", {KO_BC_LOAD_CONST_SMALL_INT, 0xc0, 0x80, 0x00, R}, "-1048576"},
        {"SMALL_INT_MULTI lowest", {0x70, R}, "-16"},
        {"SMALL_INT_MULTI zero", {0x80, R}, "0"},
        {"SMALL_INT_MULTI highest", {0xaf, R}, "47"},
        {"LOAD_CONST_STRING", {KO_BC_LOAD_CONST_STRING, q("hello"), R}, "'hello'"},
        {"LOAD_CONST_OBJ 0", {KO_BC_LOAD_CONST_OBJ, kf, R}, "2.5"},
        {"LOAD_CONST_OBJ 1", {KO_BC_LOAD_CONST_OBJ, kb, R}, "b'xy'"},
        // null is what an unbound local holds: storing it unbinds the local
        {"LOAD_NULL",
         {sm(1), st(0), KO_BC_LOAD_NULL, st(0), ld(0), R},
         "NameError: local variable referenced before assignment"},
        {"stack effect",
         marker() + Code{KO_BC_LOAD_CONST_NONE, KO_BC_LOAD_CONST_TRUE, KO_BC_LOAD_CONST_FALSE, sm(-16),
                         KO_BC_LOAD_CONST_SMALL_INT, 0x3f, KO_BC_BUILD_TUPLE, 6, R},
         "('m', None, True, False, -16, 63)"},
    });
    // the string is the interned name itself
    EXPECT_EQ(run({KO_BC_LOAD_CONST_STRING, q("hello"), R}), "'hello'");
    EXPECT_EQ(result_, ko_obj_new_qstr(qstr_from_str("hello")));
}

TEST_F(OpcodesData, StackShuffles) {
    // The tuple lists the stack from the bottom up, its last item being the old top. ROT_THREE
    // therefore turns 1, 2, 3 into 3, 1, 2: the top goes below the two others, a move used further
    // on to slip a null under two operands.
    run_cases({
        {"DUP_TOP", marker() + Code{sm(1), KO_BC_DUP_TOP, KO_BC_BUILD_TUPLE, 3, R}, "('m', 1, 1)"},
        {"DUP_TOP_TWO", marker() + Code{sm(1), sm(2), KO_BC_DUP_TOP_TWO, KO_BC_BUILD_TUPLE, 5, R}, "('m', 1, 2, 1, 2)"},
        {"POP_TOP", marker() + Code{sm(1), sm(2), KO_BC_POP_TOP, KO_BC_BUILD_TUPLE, 2, R}, "('m', 1)"},
        {"ROT_TWO", marker() + Code{sm(1), sm(2), KO_BC_ROT_TWO, KO_BC_BUILD_TUPLE, 3, R}, "('m', 2, 1)"},
        {"ROT_THREE", marker() + Code{sm(1), sm(2), sm(3), KO_BC_ROT_THREE, KO_BC_BUILD_TUPLE, 4, R}, "('m', 3, 1, 2)"},
    });
}

TEST_F(OpcodesData, BuildAndUnpack) {
    define("log = []\n");
    const Code range5 = global("range") + Code{sm(5), KO_BC_CALL_FUNCTION, 1};
    // Operands above 127 are varuints, high part first: 0x82, 0x01 is 2 * 128 + 1 = 257, for
    // UNPACK_EX one item before the star and one after it. STORE_COMP 9 is 2 * 4 + 1, a dict two
    // slots down because value and key lie above it; kind 0 is a list, 1 a dict and 2 a set.
    // STORE_MAP likewise takes the value from under the key.
    run_cases({
        {"BUILD_TUPLE 0", marker() + Code{KO_BC_BUILD_TUPLE, 0, KO_BC_BUILD_TUPLE, 2, R}, "('m', ())"},
        {"BUILD_TUPLE 3", marker() + Code{sm(1), sm(2), sm(3), KO_BC_BUILD_TUPLE, 3, KO_BC_BUILD_TUPLE, 2, R},
         "('m', (1, 2, 3))"},
        {"BUILD_LIST 0", marker() + Code{KO_BC_BUILD_LIST, 0, KO_BC_BUILD_TUPLE, 2, R}, "('m', [])"},
        {"BUILD_LIST 3", marker() + Code{sm(1), sm(2), sm(3), KO_BC_BUILD_LIST, 3, KO_BC_BUILD_TUPLE, 2, R},
         "('m', [1, 2, 3])"},
        {"BUILD_MAP + STORE_MAP",
         marker() + Code{KO_BC_BUILD_MAP, 2, sm(1), KO_BC_LOAD_CONST_STRING, q("a"), KO_BC_STORE_MAP, sm(2),
                         KO_BC_LOAD_CONST_STRING, q("a"), KO_BC_STORE_MAP, KO_BC_BUILD_TUPLE, 2, R},
         "('m', {'a': 2})"},
        {"BUILD_MAP takes nothing", marker() + Code{KO_BC_BUILD_MAP, 5, KO_BC_BUILD_TUPLE, 2, R}, "('m', {})"},
        {"BUILD_SET 3", marker() + Code{sm(1), sm(1), sm(1), KO_BC_BUILD_SET, 3, KO_BC_BUILD_TUPLE, 2, R},
         "('m', {1})"},
        {"BUILD_SET 0", marker() + Code{KO_BC_BUILD_SET, 0, KO_BC_BUILD_TUPLE, 2, R}, "('m', set())"},
        // the first item ends on top
        {"UNPACK_SEQUENCE 3",
         marker() + Code{sm(1), sm(2), sm(3), KO_BC_BUILD_TUPLE, 3, KO_BC_UNPACK_SEQUENCE, 3, KO_BC_BUILD_TUPLE, 4, R},
         "('m', 3, 2, 1)"},
        {"UNPACK_SEQUENCE 1",
         marker() + Code{sm(5), KO_BC_BUILD_LIST, 1, KO_BC_UNPACK_SEQUENCE, 1, KO_BC_BUILD_TUPLE, 2, R}, "('m', 5)"},
        {"UNPACK_SEQUENCE 0", marker() + Code{KO_BC_BUILD_TUPLE, 0, KO_BC_UNPACK_SEQUENCE, 0, KO_BC_BUILD_TUPLE, 1, R},
         "('m',)"},
        {"UNPACK_SEQUENCE iterable", range5 + Code{KO_BC_UNPACK_SEQUENCE, 5, KO_BC_BUILD_TUPLE, 5, R},
         "(4, 3, 2, 1, 0)"},
        {"UNPACK_SEQUENCE too few",
         {sm(1), sm(2), KO_BC_BUILD_TUPLE, 2, KO_BC_UNPACK_SEQUENCE, 3, R},
         "ValueError: need more than 2 values to unpack"},
        {"UNPACK_SEQUENCE too many",
         {sm(1), sm(2), KO_BC_BUILD_LIST, 2, KO_BC_UNPACK_SEQUENCE, 1, R},
         "ValueError: too many values to unpack (expected 1)"},
        // a, *b, c = range(5): u = 1 + 1 * 256
        {"UNPACK_EX 1,1", marker() + range5 + Code{KO_BC_UNPACK_EX, 0x82, 0x01, KO_BC_BUILD_TUPLE, 4, R},
         "('m', 4, [1, 2, 3], 0)"},
        {"UNPACK_EX 2,0", marker() + range5 + Code{KO_BC_UNPACK_EX, 2, KO_BC_BUILD_TUPLE, 4, R},
         "('m', [2, 3, 4], 1, 0)"},
        {"UNPACK_EX 0,0",
         marker() + Code{sm(1), sm(2), KO_BC_BUILD_TUPLE, 2, KO_BC_UNPACK_EX, 0, KO_BC_BUILD_TUPLE, 2, R},
         "('m', [1, 2])"},
        {"UNPACK_EX too few", global("range") + Code{sm(1), KO_BC_CALL_FUNCTION, 1, KO_BC_UNPACK_EX, 0x82, 0x01, R},
         "ValueError: need more than 1 values to unpack"},
        // STORE_COMP: depth * 4 + kind, the collection found depth slots below the top
        {"STORE_COMP list",
         marker() +
             Code{KO_BC_BUILD_LIST, 0, sm(7), KO_BC_STORE_COMP, 4, sm(8), KO_BC_STORE_COMP, 4, KO_BC_BUILD_TUPLE, 2, R},
         "('m', [7, 8])"},
        {"STORE_COMP list deeper",
         {KO_BC_BUILD_LIST, 0, KO_BC_LOAD_CONST_STRING, q("x"), sm(7), KO_BC_STORE_COMP, 8, KO_BC_BUILD_TUPLE, 2, R},
         "([7], 'x')"},
        {"STORE_COMP dict",
         marker() + Code{KO_BC_BUILD_MAP, 0, sm(1), KO_BC_LOAD_CONST_STRING, q("k"), KO_BC_STORE_COMP, 9,
                         KO_BC_BUILD_TUPLE, 2, R},
         "('m', {'k': 1})"},
        {"STORE_COMP set",
         marker() +
             Code{KO_BC_BUILD_SET, 0, sm(3), KO_BC_STORE_COMP, 6, sm(3), KO_BC_STORE_COMP, 6, KO_BC_BUILD_TUPLE, 2, R},
         "('m', {3})"},
        {"STORE_COMP kind 3 is a set",
         marker() + Code{KO_BC_BUILD_SET, 0, sm(4), KO_BC_STORE_COMP, 7, KO_BC_BUILD_TUPLE, 2, R}, "('m', {4})"},
    });
    // the empty tuple is the shared one
    EXPECT_EQ(run({KO_BC_BUILD_TUPLE, 0, R}), "()");
    EXPECT_EQ(result_, ko_const_empty_tuple);
}

TEST_F(OpcodesData, SubscriptsAndSlices) {
    const uint8_t kabc = kbytes("abcdef");
    const uint8_t kxy = kbytes("XY");
    // local 0: [0, 1, 2, 3, 4, 5]; local 1: bytearray(b'abcdef')
    const Code setup = Code{sm(0), sm(1), sm(2), sm(3), sm(4), sm(5), KO_BC_BUILD_LIST, 6, st(0)} +
                       global("bytearray") + Code{KO_BC_LOAD_CONST_OBJ, kabc, KO_BC_CALL_FUNCTION, 1, st(1)};
    // STORE_SUBSCR wants value, base and index in that order from below. A null value means
    // delete: LOAD_NULL on top of base and index followed by ROT_THREE brings it to the bottom.
    // Setup rebuilds both locals for a case that uses them, so a store in one case isn't seen by
    // the next.
    run_cases({
        {"LOAD_SUBSCR list", setup + marker() + Code{ld(0), sm(-1), KO_BC_LOAD_SUBSCR, KO_BC_BUILD_TUPLE, 2, R},
         "('m', 5)"},
        {"LOAD_SUBSCR dict",
         {KO_BC_BUILD_MAP, 1, sm(5), KO_BC_LOAD_CONST_STRING, q("k"), KO_BC_STORE_MAP, KO_BC_LOAD_CONST_STRING, q("k"),
          KO_BC_LOAD_SUBSCR, R},
         "5"},
        {"LOAD_SUBSCR missing", {KO_BC_BUILD_MAP, 0, sm(1), KO_BC_LOAD_SUBSCR, R}, "KeyError: 1"},
        {"LOAD_SUBSCR not subscriptable",
         {sm(1), sm(1), KO_BC_LOAD_SUBSCR, R},
         "TypeError: 'int' object isn't subscriptable"},
        {"STORE_SUBSCR",
         setup + marker() + Code{sm(9), ld(0), sm(0), KO_BC_STORE_SUBSCR, ld(0), KO_BC_BUILD_TUPLE, 2, R},
         "('m', [9, 1, 2, 3, 4, 5])"},
        {"STORE_SUBSCR delete",
         setup + marker() +
             Code{ld(0), sm(1), KO_BC_LOAD_NULL, KO_BC_ROT_THREE, KO_BC_STORE_SUBSCR, ld(0), KO_BC_BUILD_TUPLE, 2, R},
         "('m', [0, 2, 3, 4, 5])"},
        {"BUILD_SLICE 2", marker() + Code{sm(1), sm(3), KO_BC_BUILD_SLICE, 2, KO_BC_BUILD_TUPLE, 2, R},
         "('m', slice(1, 3, None))"},
        {"BUILD_SLICE 3", marker() + Code{sm(1), sm(5), sm(2), KO_BC_BUILD_SLICE, 3, KO_BC_BUILD_TUPLE, 2, R},
         "('m', slice(1, 5, 2))"},
        // a list has no stack-slice flag: a slice object is made and the subscript runs on its own
        {"slice load list",
         setup + marker() + Code{ld(0), sm(1), sm(3), KO_BC_BUILD_SLICE, 2, KO_BC_LOAD_SUBSCR, KO_BC_BUILD_TUPLE, 2, R},
         "('m', [1, 2])"},
        {"slice load list step", setup + Code{ld(0), sm(0), sm(5), sm(2), KO_BC_BUILD_SLICE, 3, KO_BC_LOAD_SUBSCR, R},
         "[0, 2, 4]"},
        {"slice store list",
         setup + marker() +
             Code{sm(7), sm(8), KO_BC_BUILD_LIST, 2, ld(0), sm(1), sm(4), KO_BC_BUILD_SLICE, 2, KO_BC_STORE_SUBSCR,
                  ld(0), KO_BC_BUILD_TUPLE, 2, R},
         "('m', [0, 7, 8, 4, 5])"},
        // a bytearray takes the merged path: the subscript opcode is consumed by BUILD_SLICE
        {"stack slice load",
         setup + marker() + Code{ld(1), sm(1), sm(3), KO_BC_BUILD_SLICE, 2, KO_BC_LOAD_SUBSCR, KO_BC_BUILD_TUPLE, 2, R},
         "('m', bytearray(b'bc'))"},
        {"stack slice load step 1",
         setup + Code{ld(1), sm(1), sm(5), sm(1), KO_BC_BUILD_SLICE, 3, KO_BC_LOAD_SUBSCR, R}, "bytearray(b'bcde')"},
        // the step reaches the type, which takes only 1
        {"stack slice load step 2",
         setup + Code{ld(1), sm(0), sm(6), sm(2), KO_BC_BUILD_SLICE, 3, KO_BC_LOAD_SUBSCR, R},
         "NotImplementedError: only slices with step=1 (aka None) are supported"},
        {"stack slice store",
         setup + marker() +
             Code{KO_BC_LOAD_CONST_OBJ, kxy, ld(1), sm(1), sm(4), KO_BC_BUILD_SLICE, 2, KO_BC_STORE_SUBSCR, ld(1),
                  KO_BC_BUILD_TUPLE, 2, R},
         "('m', bytearray(b'aXYef'))"},
        // null for the value: a delete, which a bytearray refuses
        {"stack slice delete",
         setup + Code{KO_BC_LOAD_NULL, ld(1), sm(1), sm(3), KO_BC_BUILD_SLICE, 2, KO_BC_STORE_SUBSCR,
                      KO_BC_LOAD_CONST_NONE, R},
         "TypeError: 'bytearray' object doesn't support item deletion"},
        {"stack slice on a memoryview",
         setup + global("bytes") + global("memoryview") +
             Code{ld(1), KO_BC_CALL_FUNCTION, 1, sm(2), sm(4), KO_BC_BUILD_SLICE, 2, KO_BC_LOAD_SUBSCR,
                  KO_BC_CALL_FUNCTION, 1, R},
         "b'cd'"},
    });
}

// While a merged subscript runs, the frame's ip stays on BUILD_SLICE: a failure is attributed to
// the BUILD_SLICE line. Unmerged, it is the subscript opcode's own line.
TEST_F(OpcodesData, MergedSubscriptFailsAtBuildSlice) {
    define("ba = bytearray(b'abcdef')\n"
           "lst = [1]\n");
    Fn f;
    // The base comes in as an argument, so the very same bytes run once with a bytearray and once
    // with a list, and only the type decides which path is taken.
    f.n_pos = 1;
    // offsets: 0 value, 1 base, 2 start, 3 stop, 4-5 BUILD_SLICE 2, 6 STORE_SUBSCR
    f.code = {sm(5), ld(0), sm(1), sm(3), KO_BC_BUILD_SLICE, 2, KO_BC_STORE_SUBSCR, KO_BC_LOAD_CONST_NONE, R};
    // The low five bits count the six bytecode bytes, the bits above are the step of one line
    // after them: 0x26.
    f.lines = {(1 << 5) | 6};  // offsets 0-5 are line 1, from 6 on line 2
    EXPECT_EQ(run(f, {get("ba")}), "NotImplementedError: array/bytes required on right side");
    ASSERT_NE(raised_, KO_OBJ_NULL);
    EXPECT_EQ(traceback_of(raised_), "1:f ");
    EXPECT_EQ(run(f, {get("lst")}), "TypeError: object 'int' isn't a tuple or list");
    ASSERT_NE(raised_, KO_OBJ_NULL);
    EXPECT_EQ(traceback_of(raised_), "2:f ");
}

TEST_F(OpcodesNames, LocalsAndCells) {
    const char *unbound = "NameError: local variable referenced before assignment";
    // The 24 slots are needed for locals 15 and 16, which lie past the default of 10. A slot not
    // stored yet reads as unbound, and DELETE_FAST brings that state back; deleting an unbound
    // local raises the same NameError as loading it.
    run_cases(
        {
            {"fast 0", {sm(8), st(0), ld(0), R}, "8"},
            {"fast 15", {sm(7), st(15), ld(15), R}, "7"},
            {"STORE_FAST_N / LOAD_FAST_N 16", {sm(9), KO_BC_STORE_FAST_N, 16, KO_BC_LOAD_FAST_N, 16, R}, "9"},
            {"the N forms address the same slots",
             {sm(3), KO_BC_STORE_FAST_N, 15, ld(15), sm(4), st(2), KO_BC_LOAD_FAST_N, 2, KO_BC_BUILD_TUPLE, 2, R},
             "(3, 4)"},
            {"stack effect", marker() + Code{sm(1), st(3), ld(3), ld(3), KO_BC_BUILD_TUPLE, 3, R}, "('m', 1, 1)"},
            {"LOAD_FAST_MULTI unbound", {ld(15), R}, unbound},
            {"LOAD_FAST_N unbound", {KO_BC_LOAD_FAST_N, 16, R}, unbound},
            {"DELETE_FAST", marker() + Code{sm(1), st(2), KO_BC_DELETE_FAST, 2, KO_BC_BUILD_TUPLE, 1, R}, "('m',)"},
            {"load after DELETE_FAST", {sm(1), st(2), KO_BC_DELETE_FAST, 2, ld(2), R}, unbound},
            {"DELETE_FAST unbound", {KO_BC_DELETE_FAST, 2, KO_BC_LOAD_CONST_NONE, R}, unbound},
        },
        24);

    // local 0 is a cell
    auto with_cell = [](Code code) {
        Fn f;
        f.code = std::move(code);
        // Local 0 is wrapped on entry, before the first opcode runs. The DEREF opcodes then go
        // through the cell, while ld(0) still sees the cell as the local's value.
        f.cells = {0};
        return f;
    };
    EXPECT_EQ(run(with_cell({sm(6), KO_BC_STORE_DEREF, 0, KO_BC_LOAD_DEREF, 0, R})), "6");
    EXPECT_EQ(
        run(with_cell(marker() + Code{sm(6), KO_BC_STORE_DEREF, 0, KO_BC_LOAD_DEREF, 0, KO_BC_BUILD_TUPLE, 2, R})),
        "('m', 6)");
    run(with_cell({ld(0), R}));
    EXPECT_EQ(type_of(result_), &ko_type_cell) << "the local holds the cell itself";
    EXPECT_EQ(run(with_cell({KO_BC_LOAD_DEREF, 0, R})), unbound);
    EXPECT_EQ(run(with_cell({sm(6), KO_BC_STORE_DEREF, 0, KO_BC_DELETE_DEREF, 0, KO_BC_LOAD_DEREF, 0, R})), unbound);
    EXPECT_EQ(run(with_cell({KO_BC_DELETE_DEREF, 0, KO_BC_LOAD_CONST_NONE, R})), unbound);
    // deleting empties the cell, it does not unbind the local
    run(with_cell({sm(6), KO_BC_STORE_DEREF, 0, KO_BC_DELETE_DEREF, 0, ld(0), R}));
    EXPECT_EQ(type_of(result_), &ko_type_cell);
    // a parameter held in a cell arrives wrapped
    Fn param = with_cell({KO_BC_LOAD_DEREF, 0, R});
    // Parameter 0 and cell 0 are the same local, so the 11 passed in is put into a new cell and
    // LOAD_DEREF finds it there.
    param.n_pos = 1;
    EXPECT_EQ(run(param, {ko_obj_new_small_int(11)}), "11");

    // the unbound-local error goes through the frame's own handler, with a traceback entry
    EXPECT_EQ(run(Code{KO_BC_SETUP_EXCEPT, to(1), ld(3), R, L(1)} + global("NameError") +
                      Code{bin(KO_BINARY_OP_EXCEPTION_MATCH), R},
                  10, 1),
              "True");
    EXPECT_EQ(run({ld(3), R}), unbound);
    EXPECT_EQ(traceback_of(raised_), "1:f ");
}

TEST_F(OpcodesNames, NamesInLocalsGlobalsAndBuiltins) {
    ko_obj_t loc = KO_OBJ_NULL;
    auto prepare = [&] {
        set("g", ko_obj_new_small_int(1));
        set("shadow", ko_obj_new_qstr(qstr_from_str("global")));
        // Locals separate from the globals, with shadow in both under different values, are what
        // tells LOAD_NAME from LOAD_GLOBAL: the first finds 'local', the second 'global'.
        loc = ko_obj_new_dict(0);
        ko_obj_dict_store(loc, ko_obj_new_qstr(qstr_from_str("shadow")), ko_obj_new_qstr(qstr_from_str("local")));
        ko_locals_set(dict(loc));
    };
    struct NameCase {
        const char *what;
        Code code;
        const char *expect;
    };
    const std::vector<NameCase> cases = {
        {"STORE_NAME / LOAD_NAME",
         marker() + Code{sm(5), KO_BC_STORE_NAME, q("x"), KO_BC_LOAD_NAME, q("x"), KO_BC_BUILD_TUPLE, 2, R},
         "('m', 5)"},
        {"LOAD_NAME prefers locals", {KO_BC_LOAD_NAME, q("shadow"), R}, "'local'"},
        {"LOAD_NAME falls back to globals", {KO_BC_LOAD_NAME, q("g"), R}, "1"},
        {"LOAD_NAME falls back to builtins",
         {KO_BC_LOAD_NAME, q("len"), KO_BC_LOAD_CONST_STRING, q("abc"), KO_BC_CALL_FUNCTION, 1, R},
         "3"},
        {"LOAD_NAME missing", {KO_BC_LOAD_NAME, q("zz"), R}, "NameError: name 'zz' isn't defined"},
        {"DELETE_NAME",
         marker() + Code{KO_BC_DELETE_NAME, q("shadow"), KO_BC_LOAD_NAME, q("shadow"), KO_BC_BUILD_TUPLE, 2, R},
         "('m', 'global')"},
        {"DELETE_NAME missing", {KO_BC_DELETE_NAME, q("zz"), KO_BC_LOAD_CONST_NONE, R}, "KeyError: zz"},
        {"STORE_GLOBAL / LOAD_GLOBAL",
         marker() + Code{sm(7), KO_BC_STORE_GLOBAL, q("h"), KO_BC_LOAD_GLOBAL, q("h"), KO_BC_BUILD_TUPLE, 2, R},
         "('m', 7)"},
        {"LOAD_GLOBAL skips locals", {KO_BC_LOAD_GLOBAL, q("shadow"), R}, "'global'"},
        {"LOAD_GLOBAL falls back to builtins",
         {KO_BC_LOAD_GLOBAL, q("len"), KO_BC_LOAD_CONST_STRING, q("abc"), KO_BC_CALL_FUNCTION, 1, R},
         "3"},
        {"LOAD_GLOBAL missing", {KO_BC_LOAD_GLOBAL, q("zz"), R}, "NameError: name 'zz' isn't defined"},
        {"DELETE_GLOBAL",
         {KO_BC_DELETE_GLOBAL, q("g"), KO_BC_LOAD_GLOBAL, q("g"), R},
         "NameError: name 'g' isn't defined"},
        {"DELETE_GLOBAL missing", {KO_BC_DELETE_GLOBAL, q("zz"), KO_BC_LOAD_CONST_NONE, R}, "KeyError: zz"},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Some cases delete g or shadow, so both are put back before the next one and it doesn't
        // matter in which order the cases stand.
        prepare();
        EXPECT_EQ(run(c.code), c.expect);
    }
    // where the stores went
    prepare();
    EXPECT_EQ(run({sm(5), KO_BC_STORE_NAME, q("x"), sm(7), KO_BC_STORE_GLOBAL, q("h"), KO_BC_LOAD_CONST_NONE, R}),
              "None");
    // STORE_NAME writes to the locals and STORE_GLOBAL to the globals; with a single dict for
    // both, as SetUp leaves it, a mix-up would go unnoticed.
    EXPECT_TRUE(has(loc, "x"));
    EXPECT_FALSE(has(globals_, "x"));
    EXPECT_TRUE(has(globals_, "h"));
    EXPECT_FALSE(has(loc, "h"));
    ko_locals_set(dict(globals_));
}

TEST_F(OpcodesObjects, AttributesAndMethods) {
    // P.m gives back v, a and k, so a case shows at once whether self, the positional argument and
    // the keyword arrived. plain returns all it is given, which would include a self passed by
    // mistake.
    define("class P:\n"
           "    def __init__(self): self.v = 1\n"
           "    def m(self, a, k=0): return (self.v, a, k)\n"
           "class A:\n"
           "    def who(self): return 'A.who'\n"
           "class B(A):\n"
           "    def who(self): return 'B.who'\n"
           "def plain(*a): return a\n");
    const Code p = global("P") + Code{KO_BC_CALL_FUNCTION, 0, st(0)};  // local 0 = P()
    // LOAD_METHOD puts two items on the stack, which CALL_METHOD takes together with the
    // arguments; its operand counts only the arguments. STORE_ATTR takes the value from under the
    // object, so for a delete ROT_TWO swaps the null below it. The VAR_KW form has the star bitmap
    // on top, 0 when no argument is starred, and marks a ** dict by a null in the place of the
    // key.
    run_cases({
        {"LOAD_ATTR", p + marker() + Code{ld(0), KO_BC_LOAD_ATTR, q("v"), KO_BC_BUILD_TUPLE, 2, R}, "('m', 1)"},
        {"LOAD_ATTR missing", p + Code{ld(0), KO_BC_LOAD_ATTR, q("nope"), R},
         "AttributeError: 'P' object has no attribute 'nope'"},
        {"STORE_ATTR",
         p + marker() +
             Code{sm(5), ld(0), KO_BC_STORE_ATTR, q("w"), ld(0), KO_BC_LOAD_ATTR, q("w"), KO_BC_BUILD_TUPLE, 2, R},
         "('m', 5)"},
        {"STORE_ATTR null deletes",
         p + Code{ld(0), KO_BC_LOAD_NULL, KO_BC_ROT_TWO, KO_BC_STORE_ATTR, q("v"), ld(0), KO_BC_LOAD_ATTR, q("v"), R},
         "AttributeError: 'P' object has no attribute 'v'"},
        {"LOAD_METHOD / CALL_METHOD",
         p + marker() + Code{ld(0), KO_BC_LOAD_METHOD, q("m"), sm(2), KO_BC_CALL_METHOD, 1, KO_BC_BUILD_TUPLE, 2, R},
         "('m', (1, 2, 0))"},
        // u = 1 positional + 1 keyword * 256
        {"CALL_METHOD with a keyword",
         p + Code{ld(0), KO_BC_LOAD_METHOD, q("m"), sm(2), KO_BC_LOAD_CONST_STRING, q("k"), sm(3), KO_BC_CALL_METHOD,
                  0x82, 0x01, R},
         "(1, 2, 3)"},
        {"LOAD_METHOD on a native type",
         {KO_BC_BUILD_LIST, 0, st(0), ld(0), KO_BC_LOAD_METHOD, q("append"), sm(4), KO_BC_CALL_METHOD, 1, ld(0),
          KO_BC_BUILD_TUPLE, 2, R},
         "(None, [4])"},
        {"LOAD_METHOD on a str",
         {KO_BC_LOAD_CONST_STRING, q("a,b"), KO_BC_LOAD_METHOD, q("split"), KO_BC_LOAD_CONST_STRING, q(","),
          KO_BC_CALL_METHOD, 1, R},
         "['a', 'b']"},
        // a function stored on the instance is not bound: no self is passed
        {"LOAD_METHOD of a plain attribute",
         p + global("plain") +
             Code{ld(0), KO_BC_STORE_ATTR, q("fn"), ld(0), KO_BC_LOAD_METHOD, q("fn"), sm(1), KO_BC_CALL_METHOD, 1, R},
         "(1,)"},
        {"LOAD_METHOD missing", p + Code{ld(0), KO_BC_LOAD_METHOD, q("nope"), R},
         "AttributeError: 'P' object has no attribute 'nope'"},
        // p.m(*[2], **{'k': 7}): the star bitmap marks positional 0
        {"CALL_METHOD_VAR_KW",
         p + marker() +
             Code{ld(0),
                  KO_BC_LOAD_METHOD,
                  q("m"),
                  sm(2),
                  KO_BC_BUILD_LIST,
                  1,
                  KO_BC_LOAD_NULL,
                  KO_BC_BUILD_MAP,
                  1,
                  sm(7),
                  KO_BC_LOAD_CONST_STRING,
                  q("k"),
                  KO_BC_STORE_MAP,
                  sm(1),
                  KO_BC_CALL_METHOD_VAR_KW,
                  0x82,
                  0x01,
                  KO_BC_BUILD_TUPLE,
                  2,
                  R},
         "('m', (1, 2, 7))"},
        {"CALL_METHOD_VAR_KW without a star",
         p + Code{ld(0), KO_BC_LOAD_METHOD, q("m"), sm(2), sm(4), sm(0), KO_BC_CALL_METHOD_VAR_KW, 2, R}, "(1, 2, 4)"},
    });

    // super().who() inside a method of B, with its self as parameter 0
    Fn super_call;
    super_call.n_pos = 1;
    // LOAD_SUPER_METHOD uses three slots: a filler, here 9 and in the second run None, then the
    // class and self. It leaves the usual method pair, so CALL_METHOD 0 follows and only the
    // marker remains below the result.
    super_call.code = marker() + Code{sm(9)} + global("B") +
                      Code{ld(0), KO_BC_LOAD_SUPER_METHOD, q("who"), KO_BC_CALL_METHOD, 0, KO_BC_BUILD_TUPLE, 2, R};
    ko_obj_t b = call0("B");
    EXPECT_EQ(run(super_call, {b}), "('m', 'A.who')");
    // the lookup starts above the class given, not at the instance's own class
    super_call.code = Code{KO_BC_LOAD_CONST_NONE} + global("A") +
                      Code{ld(0), KO_BC_LOAD_SUPER_METHOD, q("who"), KO_BC_CALL_METHOD, 0, R};
    // Above A there is nothing that defines who, though both A and B have it, so the lookup fails.
    EXPECT_EQ(run(super_call, {b}), "AttributeError: 'super' object has no attribute 'who'");
}

TEST_F(OpcodesObjects, LoadBuildClass) {
    define("class A:\n"
           "    def who(self): return 'A.who'\n");
    Fn f;
    Fn body;
    // The class body is an ordinary child function; its STORE_NAME goes to the locals of the class
    // being made, which is how x ends up as C.x.
    body.code = {sm(1), KO_BC_STORE_NAME, q("x"), KO_BC_LOAD_CONST_NONE, R};
    f.children = {body};
    // class C: x = 1  ->  (C.x, C.__name__)
    f.code = {KO_BC_LOAD_BUILD_CLASS,
              KO_BC_MAKE_FUNCTION,
              0,
              KO_BC_LOAD_CONST_STRING,
              q("C"),
              KO_BC_CALL_FUNCTION,
              2,
              st(0),
              ld(0),
              KO_BC_LOAD_ATTR,
              q("x"),
              ld(0),
              KO_BC_LOAD_ATTR,
              q("__name__"),
              KO_BC_BUILD_TUPLE,
              2,
              R};
    // The class builder is called with two arguments, the body function and the name; the base A
    // of the next class is simply a third.
    EXPECT_EQ(run(f), "(1, 'C')");
    // class D(A): x = 1  ->  D().who()
    f.code = Code{KO_BC_LOAD_BUILD_CLASS, KO_BC_MAKE_FUNCTION, 0, KO_BC_LOAD_CONST_STRING, q("D")} + global("A") +
             Code{KO_BC_CALL_FUNCTION, 3, KO_BC_CALL_FUNCTION, 0, KO_BC_LOAD_METHOD, q("who"), KO_BC_CALL_METHOD, 0, R};
    EXPECT_EQ(run(f), "'A.who'");
    run({KO_BC_LOAD_BUILD_CLASS, R});
    EXPECT_EQ(result_, KO_OBJ_FROM_PTR(&ko_builtin___build_class___obj));
}

TEST_F(OpcodesObjects, Calls) {
    // The keyword items are sorted so that the expected text doesn't depend on the order of the
    // dict.
    define("def show(*a, **k): return (a, sorted(k.items()))\n");
    const Code show = global("show");
    // The call operand is the positional count plus 256 times the number of keyword pairs, as a
    // varuint: 0x82, 0x02 is 258, two and one; 0x84, 0x00 is 512, none and two. A pair is pushed
    // name first. In the VAR_KW forms a bitmap lies on top, bit n for argument n: 5 is binary 101,
    // so the first and third arguments are unpacked and the 2 between them is passed as it is.
    run_cases({
        {"CALL_FUNCTION 0", marker() + show + Code{KO_BC_CALL_FUNCTION, 0, KO_BC_BUILD_TUPLE, 2, R}, "('m', ((), []))"},
        // u = 2 positional + 1 keyword * 256
        {"CALL_FUNCTION 2+1",
         marker() + show +
             Code{sm(1), sm(2), KO_BC_LOAD_CONST_STRING, q("z"), sm(3), KO_BC_CALL_FUNCTION, 0x82, 0x02,
                  KO_BC_BUILD_TUPLE, 2, R},
         "('m', ((1, 2), [('z', 3)]))"},
        {"CALL_FUNCTION not callable", {sm(1), KO_BC_CALL_FUNCTION, 0, R}, "TypeError: 'int' object isn't callable"},
        // show(1, *[2, 3], **{'y': 4}): bitmap bit 1
        {"CALL_FUNCTION_VAR_KW",
         marker() + show +
             Code{sm(1), sm(2), sm(3), KO_BC_BUILD_LIST, 2, KO_BC_LOAD_NULL, KO_BC_BUILD_MAP, 1, sm(4),
                  KO_BC_LOAD_CONST_STRING, q("y"), KO_BC_STORE_MAP, sm(2), KO_BC_CALL_FUNCTION_VAR_KW, 0x82, 0x02,
                  KO_BC_BUILD_TUPLE, 2, R},
         "('m', ((1, 2, 3), [('y', 4)]))"},
        // show(x=1, **{'y': 2}): two pairs, the second with a null key; u = 2 * 256
        {"CALL_FUNCTION_VAR_KW keywords",
         show + Code{KO_BC_LOAD_CONST_STRING, q("x"), sm(1), KO_BC_LOAD_NULL, KO_BC_BUILD_MAP, 1, sm(2),
                     KO_BC_LOAD_CONST_STRING, q("y"), KO_BC_STORE_MAP, sm(0), KO_BC_CALL_FUNCTION_VAR_KW, 0x84, 0x00,
                     R},
         "((), [('x', 1), ('y', 2)])"},
        {"CALL_FUNCTION_VAR_KW two stars",
         show + Code{sm(1), KO_BC_BUILD_TUPLE, 1, sm(2), sm(3), KO_BC_BUILD_LIST, 1, sm(5), KO_BC_CALL_FUNCTION_VAR_KW,
                     3, R},
         "((1, 2, 3), [])"},
    });
}

TEST_F(OpcodesFlow, Jumps) {
    define("class Bad:\n"
           "    def __bool__(self): raise ValueError('bool')\n");
    // value, opcode; the jump leads to 'jumped', falling through gives 'fell'
    auto branch = [&](Code value, uint8_t op) {
        // Both outcomes return a tuple over the whole stack. The OR_POP opcodes leave the value in
        // place when they jump, hence a count of 3 there with the value between marker and
        // 'jumped'; falling through drops it. The >= relies on both OR_POP codes being numbered
        // above the POP_JUMP ones.
        return marker() + value + Code{op,
                                       to(1),
                                       KO_BC_LOAD_CONST_STRING,
                                       q("fell"),
                                       KO_BC_BUILD_TUPLE,
                                       2,
                                       R,
                                       L(1),
                                       KO_BC_LOAD_CONST_STRING,
                                       q("jumped"),
                                       KO_BC_BUILD_TUPLE,
                                       op >= KO_BC_JUMP_IF_TRUE_OR_POP ? 3 : 2,
                                       R};
    };
    const Code t = {KO_BC_LOAD_CONST_TRUE}, f = {KO_BC_LOAD_CONST_FALSE};
    const Code empty = {KO_BC_BUILD_LIST, 0}, five = {sm(5)}, zero = {sm(0)};
    std::vector<uint8_t> pad(128, 0x00);  // invalid opcodes: landing in them ends the frame
    Code padding(pad.begin(), pad.end());
    // Offsets written by hand: for the signed jumps one byte is biased by 0x40, and two bytes come
    // low seven bits first with a bias of 0x4000. So 0x80, 0x81 is 0x4080 - 0x4000 = 128, just
    // over the padding, and 0xfa, 0x7f is 0x3ffa - 0x4000 = -6. The OR_POP jumps have no bias:
    // 0x80, 0x01 is 128.
    run_cases({
        {"JUMP offset 0x40 is the next opcode", {KO_BC_JUMP, 0x40, sm(2), R}, "2"},
        {"JUMP forward", {KO_BC_JUMP, 0x41, 0x00, sm(1), R}, "1"},
        {"JUMP backward", {KO_BC_JUMP, 0x43, sm(5), R, 0x00, KO_BC_JUMP, 0x40 - 5}, "5"},
        {"JUMP two-byte 0", {KO_BC_JUMP, 0x80, 0x80, sm(3), R}, "3"},
        {"JUMP two-byte +128", Code{KO_BC_JUMP, 0x80, 0x81} + padding + Code{sm(4), R}, "4"},
        {"JUMP two-byte backward", {KO_BC_JUMP, 0x43, sm(6), R, 0x00, KO_BC_JUMP, 0xfa, 0x7f}, "6"},
        {"POP_JUMP_IF_TRUE True", branch(t, KO_BC_POP_JUMP_IF_TRUE), "('m', 'jumped')"},
        {"POP_JUMP_IF_TRUE 5", branch(five, KO_BC_POP_JUMP_IF_TRUE), "('m', 'jumped')"},
        {"POP_JUMP_IF_TRUE []", branch(empty, KO_BC_POP_JUMP_IF_TRUE), "('m', 'fell')"},
        {"POP_JUMP_IF_FALSE 0", branch(zero, KO_BC_POP_JUMP_IF_FALSE), "('m', 'jumped')"},
        {"POP_JUMP_IF_FALSE True", branch(t, KO_BC_POP_JUMP_IF_FALSE), "('m', 'fell')"},
        {"JUMP_IF_TRUE_OR_POP 5", branch(five, KO_BC_JUMP_IF_TRUE_OR_POP), "('m', 5, 'jumped')"},
        {"JUMP_IF_TRUE_OR_POP False", branch(f, KO_BC_JUMP_IF_TRUE_OR_POP), "('m', 'fell')"},
        {"JUMP_IF_FALSE_OR_POP []", branch(empty, KO_BC_JUMP_IF_FALSE_OR_POP), "('m', [], 'jumped')"},
        {"JUMP_IF_FALSE_OR_POP True", branch(t, KO_BC_JUMP_IF_FALSE_OR_POP), "('m', 'fell')"},
        {"unsigned two-byte offset",
         Code{KO_BC_LOAD_CONST_FALSE, KO_BC_JUMP_IF_FALSE_OR_POP, 0x80, 0x01} + padding + Code{R}, "False"},
        {"signed two-byte POP_JUMP_IF_FALSE",
         Code{sm(7), KO_BC_LOAD_CONST_FALSE, KO_BC_POP_JUMP_IF_FALSE, 0x80, 0x81} + padding + Code{R}, "7"},
        // i = 3; do: i -= 1 while i  (a backward conditional jump)
        {"backward POP_JUMP_IF_TRUE",
         {sm(3), st(0), L(1), ld(0), sm(1), bin(KO_BINARY_OP_INPLACE_SUBTRACT), st(0), ld(0), KO_BC_POP_JUMP_IF_TRUE,
          to(1), ld(0), R},
         "0"},
        {"truth test raises",
         global("Bad") + Code{KO_BC_CALL_FUNCTION, 0, KO_BC_POP_JUMP_IF_TRUE, to(1), L(1), KO_BC_LOAD_CONST_NONE, R},
         "ValueError: bool"},
    });
}

TEST_F(OpcodesFlow, Iteration) {
    define("class Stop:\n"
           "    def __init__(self): self.n = 0\n"
           "    def __iter__(self): return self\n"
           "    def __next__(self):\n"
           "        self.n += 1\n"
           "        if self.n > 2: raise StopIteration\n"
           "        return self.n\n"
           "def gen():\n"
           "    yield 1\n"
           "    yield 2\n");
    // The loop code that follows expects the iterator in four slots on top of the marker and the
    // running total in local 0. FOR_ITER drops the four slots when the iterator is exhausted, so
    // at L(2) only the marker is left: 1 + 2 + 3 gives ('m', 6).
    const Code list123 = {sm(1), sm(2), sm(3), KO_BC_BUILD_LIST, 3};
    // total (local 0) += each item, the iterator in the four slots
    const Code sum_loop = {L(1),       KO_BC_FOR_ITER, to(2), ld(0), bin(KO_BINARY_OP_ADD), st(0),
                           KO_BC_JUMP, to(1),          L(2),  ld(0), KO_BC_BUILD_TUPLE,     2,
                           R};
    // STORE_COMP 20 is 5 * 4 + 0: a list five slots down, with the four iterator slots and the
    // item above it. When iteration ends, marker and list have to be all that BUILD_TUPLE 2 finds.
    run_cases({
        {"GET_ITER_STACK + FOR_ITER", Code{sm(0), st(0)} + marker() + list123 + Code{KO_BC_GET_ITER_STACK} + sum_loop,
         "('m', 6)"},
        // an iterator object in s1 with null in s0 is what FOR_ITER also accepts
        {"GET_ITER into the slots by hand",
         Code{sm(0), st(0)} + marker() + Code{KO_BC_LOAD_NULL} + list123 +
             Code{KO_BC_GET_ITER, KO_BC_LOAD_NULL, KO_BC_LOAD_NULL} + sum_loop,
         "('m', 6)"},
        {"GET_ITER_STACK on a generator",
         Code{sm(0), st(0)} + marker() + global("gen") + Code{KO_BC_CALL_FUNCTION, 0, KO_BC_GET_ITER_STACK} + sum_loop,
         "('m', 3)"},
        // a StopIteration raised by __next__ ends the loop like exhaustion, the slots dropped
        {"StopIteration ends FOR_ITER",
         marker() + Code{KO_BC_BUILD_LIST, 0} + global("Stop") +
             Code{KO_BC_CALL_FUNCTION, 0, KO_BC_GET_ITER_STACK, L(1), KO_BC_FOR_ITER, to(2), KO_BC_STORE_COMP, 20,
                  KO_BC_JUMP, to(1), L(2), KO_BC_BUILD_TUPLE, 2, R},
         "('m', [1, 2])"},
        {"FOR_ITER on an empty list",
         marker() + Code{KO_BC_BUILD_LIST, 0, KO_BC_GET_ITER_STACK, KO_BC_FOR_ITER, to(1), 0x00, L(1),
                         KO_BC_BUILD_TUPLE, 1, R},
         "('m',)"},
        {"GET_ITER not iterable", {sm(1), KO_BC_GET_ITER, R}, "TypeError: 'int' object isn't iterable"},
        {"GET_ITER_STACK not iterable", {sm(1), KO_BC_GET_ITER_STACK, R}, "TypeError: 'int' object isn't iterable"},
        {"FOR_ITER on a non-iterator",
         {KO_BC_LOAD_NULL, sm(1), KO_BC_LOAD_NULL, KO_BC_LOAD_NULL, KO_BC_FOR_ITER, to(1), L(1), KO_BC_LOAD_CONST_NONE,
          R},
         "TypeError: 'int' object isn't an iterator"},
    });

    // s0 holds a type record when the iterator lives in the slots ...
    EXPECT_EQ(run(list123 + Code{KO_BC_GET_ITER_STACK, KO_BC_POP_TOP, KO_BC_POP_TOP, KO_BC_POP_TOP, R}),
              "<class 'iterator'>");
    EXPECT_EQ(type_of(result_), &ko_type_type);
    // ... and is null, with the iterator itself in s1, when it lives elsewhere
    ko_obj_t g = call0("gen");
    Fn f;
    f.n_pos = 1;
    f.code = {ld(0),
              KO_BC_GET_ITER_STACK,
              KO_BC_POP_TOP,
              KO_BC_POP_TOP,
              ld(0),
              bin(KO_BINARY_OP_IS),
              st(1),
              st(2),
              ld(1),
              ld(2),
              R};
    // The pops uncover s1, whose comparison with the generator goes to local 1, and then s0, which
    // goes to local 2. Storing a null unbinds a local, so the NameError from ld(2) is the proof
    // that s0 was null.
    EXPECT_EQ(run(f, {g}), "NameError: local variable referenced before assignment");
    f.code = {ld(0), KO_BC_GET_ITER_STACK, KO_BC_POP_TOP, KO_BC_POP_TOP, ld(0), bin(KO_BINARY_OP_IS), R};
    EXPECT_EQ(run(f, {g}), "True");
    // GET_ITER replaces the top with a heap iterator
    // GET_ITER replaces the top with an iterator: a heap one for a list, a generator itself
    EXPECT_EQ(run(global("next") + list123 + Code{KO_BC_GET_ITER, KO_BC_CALL_FUNCTION, 1, R}), "1");
    f.code = {ld(0), KO_BC_GET_ITER, ld(0), bin(KO_BINARY_OP_IS), R};
    EXPECT_EQ(run(f, {g}), "True");
}

TEST_F(OpcodesBlocks, TryExcept) {
    define("log = []\n");
    // try: raise <exc> except ValueError: r = 'caught'; return r
    auto try_except = [&](const char *exc) {
        // L(1) is the handler, L(2) the way out when the type doesn't match, L(3) the end. DUP_TOP
        // keeps the exception while the copy is used up by the match: on a match POP_TOP drops it,
        // otherwise END_FINALLY finds it on the stack and raises it again. POP_EXCEPT_JUMP closes
        // the entry and jumps, both after the body and after the handler.
        return Code{KO_BC_SETUP_EXCEPT, to(1)} + global(exc) +
               Code{KO_BC_RAISE_OBJ, KO_BC_POP_EXCEPT_JUMP, to(3), L(1), KO_BC_DUP_TOP} + global("ValueError") +
               Code{bin(KO_BINARY_OP_EXCEPTION_MATCH), KO_BC_POP_JUMP_IF_FALSE, to(2), KO_BC_POP_TOP} + str("caught") +
               Code{st(0), KO_BC_POP_EXCEPT_JUMP, to(3), L(2), KO_BC_END_FINALLY, L(3), ld(0), R};
    };
    EXPECT_EQ(run(try_except("ValueError"), 10, 1), "'caught'");
    EXPECT_EQ(run(try_except("KeyError"), 10, 1), "KeyError: ");
    EXPECT_EQ(traceback_of(raised_), "1:f ") << "END_FINALLY adds no second entry";

    // the handler finds the stack as it was at SETUP_EXCEPT, with the exception on top
    EXPECT_EQ(run(marker() + Code{KO_BC_SETUP_EXCEPT, to(1), sm(1), sm(2)} + global("KeyError") +
                      Code{KO_BC_RAISE_OBJ, L(1), KO_BC_BUILD_TUPLE, 2, R},
                  10, 1),
              "('m', KeyError())");
    // POP_EXCEPT_JUMP pops the entry: a raise placed before the handler address is not caught
    EXPECT_EQ(run(Code{KO_BC_SETUP_EXCEPT, to(1), KO_BC_POP_EXCEPT_JUMP, to(2), L(2)} + global("KeyError") +
                      Code{KO_BC_RAISE_OBJ, L(1), KO_BC_POP_TOP} + str("caught") + Code{R},
                  10, 1),
              "KeyError: ");
    // an exception raised in the handler code is not caught by its own entry
    EXPECT_EQ(run(Code{KO_BC_SETUP_EXCEPT, to(1)} + global("KeyError") + Code{KO_BC_RAISE_OBJ, L(1)} +
                      global("ValueError") + Code{KO_BC_RAISE_OBJ},
                  10, 1),
              "ValueError: ");
    // The ValueError was raised while the KeyError was being handled, so it carries that one as
    // its context although no opcode says so.
    EXPECT_EQ(type_of(attr(raised_, KO_QSTR___context__)), &ko_type_KeyError);
    // nested: the inner handler re-raises into the outer one
    EXPECT_EQ(run(Code{KO_BC_SETUP_EXCEPT, to(2), KO_BC_SETUP_EXCEPT, to(1)} + global("KeyError") +
                      Code{KO_BC_RAISE_OBJ, L(1), KO_BC_END_FINALLY, L(2), KO_BC_POP_TOP} + str("outer") + Code{R},
                  10, 2),
              "'outer'");
}

TEST_F(OpcodesBlocks, Raises) {
    // A class is instantiated by the raise, so it ends like an instance without arguments. With
    // RAISE_FROM the exception lies below its cause, so 5 from None complains about the 5.
    run_cases(
        {
            {"RAISE_OBJ class", global("KeyError") + Code{KO_BC_RAISE_OBJ}, "KeyError: "},
            {"RAISE_OBJ instance", global("ValueError") + str("v") + Code{KO_BC_CALL_FUNCTION, 1, KO_BC_RAISE_OBJ},
             "ValueError: v"},
            {"RAISE_OBJ non-exception",
             {sm(5), KO_BC_RAISE_OBJ},
             "TypeError: exceptions must derive from BaseException"},
            {"RAISE_FROM non-exception",
             {sm(5), KO_BC_LOAD_CONST_NONE, KO_BC_RAISE_FROM},
             "TypeError: exceptions must derive from BaseException"},
            {"RAISE_LAST without active exception", {KO_BC_RAISE_LAST}, "RuntimeError: no active exception to reraise"},
        },
        10, 1);

    // raise ValueError from KeyError()
    EXPECT_EQ(run(global("ValueError") + global("KeyError") + Code{KO_BC_CALL_FUNCTION, 0, KO_BC_RAISE_FROM}),
              "ValueError: ");
    ko_obj_t exc = raised_;
    EXPECT_EQ(type_of(attr(exc, KO_QSTR___cause__)), &ko_type_KeyError);
    EXPECT_EQ(attr(exc, KO_QSTR___suppress_context__), ko_const_true);
    EXPECT_EQ(traceback_of(exc), "1:f ");
    // raise ValueError from None, inside an except clause: cause None, the context kept but suppressed
    EXPECT_EQ(run(Code{KO_BC_SETUP_EXCEPT, to(1)} + global("KeyError") + Code{KO_BC_RAISE_OBJ, L(1)} +
                      global("ValueError") + Code{KO_BC_LOAD_CONST_NONE, KO_BC_RAISE_FROM},
                  10, 1),
              "ValueError: ");
    exc = raised_;
    EXPECT_EQ(attr(exc, KO_QSTR___cause__), ko_const_none);
    EXPECT_EQ(attr(exc, KO_QSTR___suppress_context__), ko_const_true);
    EXPECT_EQ(type_of(attr(exc, KO_QSTR___context__)), &ko_type_KeyError);
    // a cause that is not an exception
    EXPECT_EQ(run(global("ValueError") + Code{sm(1), KO_BC_RAISE_FROM}),
              "TypeError: __cause__ must be of type BaseException or None, not int");

    // RAISE_LAST inside the handler re-raises the same instance and adds no traceback entry
    EXPECT_EQ(run(Code{KO_BC_SETUP_EXCEPT, to(1)} + global("KeyError") + Code{KO_BC_RAISE_OBJ, L(1), KO_BC_RAISE_LAST},
                  10, 1),
              "KeyError: ");
    EXPECT_EQ(traceback_of(raised_), "1:f ");
    // RAISE_OBJ of the caught exception adds one; it is not its own context
    EXPECT_EQ(
        run(Code{KO_BC_SETUP_EXCEPT, to(1)} + global("KeyError") + Code{KO_BC_RAISE_OBJ, L(1), KO_BC_RAISE_OBJ}, 10, 1),
        "KeyError: ");
    // Two entries on the same line, one from the first raise and one from the second, as the frame
    // adds its place again when RAISE_OBJ runs.
    EXPECT_EQ(traceback_of(raised_), "1:f 1:f ");
    EXPECT_EQ(attr(raised_, KO_QSTR___context__), ko_const_none);
    EXPECT_EQ(run({KO_BC_RAISE_LAST}, 10, 1), "RuntimeError: no active exception to reraise");
    // This error is raised without an entry for the frame, unlike the ones from RAISE_OBJ.
    EXPECT_EQ(traceback_of(raised_), "");
}

TEST_F(OpcodesBlocks, TryFinally) {
    define("log = []\n");
    // None marks a body that ended normally, and END_FINALLY then just goes on. A return or an
    // exception reaches the same label with something else on the stack, which END_FINALLY takes
    // up once the handler has run. The label is a parameter because nested blocks need different
    // ones in one function.
    auto fin = [&](Code body, Code handler, int label = 1) {
        return Code{KO_BC_SETUP_FINALLY, to(label)} + body + Code{KO_BC_LOAD_CONST_NONE, L(label)} + handler +
               Code{KO_BC_END_FINALLY};
    };
    const Code log_fin = log(str("fin"));
    auto logged = [&] { return repr(get("log")); };
    auto clear = [&] { define("log = []\n"); };

    EXPECT_EQ(run(marker() + fin({sm(1), st(0)}, log_fin) + Code{ld(0), KO_BC_BUILD_TUPLE, 2, R}, 10, 1), "('m', 1)");
    EXPECT_EQ(logged(), "['fin']");
    clear();
    // return through the finally: it runs, then the return goes on
    EXPECT_EQ(run(fin({sm(1), R}, log_fin) + str("after") + Code{R}, 10, 1), "1");
    EXPECT_EQ(logged(), "['fin']");
    clear();
    // a return inside the finally replaces the pending one
    EXPECT_EQ(run(fin({sm(1), R}, {sm(2), R}), 10, 1), "2");
    // an exception passes through the finally and is raised again by END_FINALLY
    EXPECT_EQ(run(fin(global("KeyError") + Code{KO_BC_RAISE_OBJ}, log_fin) + Code{KO_BC_LOAD_CONST_NONE, R}, 10, 1),
              "KeyError: ");
    EXPECT_EQ(logged(), "['fin']");
    EXPECT_EQ(traceback_of(raised_), "1:f ");
    // a return inside the finally drops the exception
    EXPECT_EQ(run(fin(global("KeyError") + Code{KO_BC_RAISE_OBJ}, {sm(3), R}), 10, 1), "3");
    clear();
    // returning from a loop inside the protected body drops the iterator slots
    EXPECT_EQ(run(marker() +
                      fin({sm(5), sm(6), KO_BC_BUILD_LIST, 2, KO_BC_GET_ITER_STACK, KO_BC_FOR_ITER, to(2), R, L(2)},
                          log_fin) +
                      Code{KO_BC_LOAD_CONST_NONE, R},
                  12, 1),
              "5");
    // The 5 returned from the loop lies above four iterator slots. It has to reach the caller with
    // the log filled once, whatever the unwinding drops beneath it.
    EXPECT_EQ(logged(), "['fin']");
    clear();
    // nested: both finally blocks run on the way out, innermost first
    EXPECT_EQ(
        run(fin(fin({sm(4), R}, log(str("inner")), 2), log(str("outer"))) + Code{KO_BC_LOAD_CONST_NONE, R}, 12, 2),
        "4");
    // The inner block uses label 2 and the outer label 1. The pending return value is kept while
    // both handlers run, so the result is still 4.
    EXPECT_EQ(logged(), "['inner', 'outer']");
}

TEST_F(OpcodesBlocks, With) {
    // __exit__ logs the type name or None, whether there was a value, and the traceback argument,
    // which is None in the cases below even after an exception. Its return value decides whether
    // that exception is swallowed.
    define("log = []\n"
           "class CM:\n"
           "    def __init__(self, swallow=False): self.swallow = swallow\n"
           "    def __enter__(self):\n"
           "        log.append('enter')\n"
           "        return 'as'\n"
           "    def __exit__(self, t, v, tb):\n"
           "        log.append((t.__name__ if t else None, v is not None, tb))\n"
           "        return self.swallow\n"
           "class BadEnter:\n"
           "    def __enter__(self): raise KeyError('enter')\n"
           "    def __exit__(self, *a): log.append('exit')\n");
    auto logged = [&] { return repr(get("log")); };
    auto clear = [&] { define("log = []\n"); };
    // with <manager>: <body>
    auto with = [&](Code manager, Code body) {
        // SETUP_WITH leaves the value of __enter__ on top, so a body begins by storing or popping
        // it. A None pushed at the end says that the body finished normally; WITH_CLEANUP calls
        // __exit__, and END_FINALLY then goes on, returns or raises, whatever is still pending.
        return manager + Code{KO_BC_SETUP_WITH, to(1)} + body +
               Code{KO_BC_LOAD_CONST_NONE, L(1), KO_BC_WITH_CLEANUP, KO_BC_END_FINALLY};
    };
    const Code cm = global("CM") + Code{KO_BC_CALL_FUNCTION, 0};
    const Code quiet = global("CM") + Code{KO_BC_LOAD_CONST_TRUE, KO_BC_CALL_FUNCTION, 1};
    const Code raise = global("KeyError") + Code{KO_BC_RAISE_OBJ};

    EXPECT_EQ(run(marker() + with(cm, {st(0)}) + Code{ld(0), KO_BC_BUILD_TUPLE, 2, R}, 10, 1), "('m', 'as')");
    EXPECT_EQ(logged(), "['enter', (None, False, None)]");
    clear();
    // The true result of __exit__ makes the exception vanish, and the code after END_FINALLY runs
    // with nothing but the marker on the stack.
    EXPECT_EQ(run(marker() + with(quiet, Code{KO_BC_POP_TOP} + raise) + Code{KO_BC_BUILD_TUPLE, 1, R}, 10, 1),
              "('m',)");
    EXPECT_EQ(logged(), "['enter', ('KeyError', True, None)]");
    clear();
    EXPECT_EQ(run(with(cm, Code{KO_BC_POP_TOP} + raise) + Code{KO_BC_LOAD_CONST_NONE, R}, 10, 1), "KeyError: ");
    EXPECT_EQ(logged(), "['enter', ('KeyError', True, None)]");
    clear();
    // return through the block: __exit__ gets three Nones, the value survives
    EXPECT_EQ(run(with(cm, {KO_BC_POP_TOP, sm(4), R}) + Code{KO_BC_LOAD_CONST_NONE, R}, 10, 1), "4");
    EXPECT_EQ(logged(), "['enter', (None, False, None)]");
    clear();
    // a jump out of the block (break without a loop)
    EXPECT_EQ(run(marker() + with(cm, {KO_BC_POP_TOP, KO_BC_UNWIND_JUMP, to(2), 0x01}) +
                      Code{KO_BC_LOAD_CONST_NONE, L(2), KO_BC_BUILD_TUPLE, 1, R},
                  10, 1),
              "('m',)");
    // The byte after the jump offset, 0x01, is the number of entries to leave, so __exit__ runs
    // once on the way and the jump then lands at L(2).
    EXPECT_EQ(logged(), "['enter', (None, False, None)]");
    clear();
    // __exit__ is looked up first; a failing __enter__ pushes no entry
    EXPECT_EQ(run(with({sm(1)}, {KO_BC_POP_TOP}) + Code{KO_BC_LOAD_CONST_NONE, R}, 10, 1),
              "AttributeError: 'int' object has no attribute '__exit__'");
    // an enclosing handler catches the __enter__ failure; no with entry is in its way
    EXPECT_EQ(
        run(marker() + Code{KO_BC_SETUP_EXCEPT, to(2)} +
                with(global("BadEnter") + Code{KO_BC_CALL_FUNCTION, 0}, {KO_BC_POP_TOP}) +
                Code{KO_BC_POP_EXCEPT_JUMP, to(3), L(2), KO_BC_POP_EXCEPT_JUMP, to(3), L(3), KO_BC_BUILD_TUPLE, 2, R},
            12, 2),
        "('m', KeyError('enter',))");
    // __exit__ isn't called for a manager whose __enter__ failed. The KeyError went straight to
    // the outer handler, with the stack cut back to the marker.
    EXPECT_EQ(logged(), "[]");
}

TEST_F(OpcodesBlocks, UnwindJump) {
    // UNWIND_JUMP has a second operand after the offset: the low bits count the handler entries to
    // leave, and 0x80 says that the jump also leaves the loop, so the four iterator slots are
    // dropped. A break out of one try is 0x81, out of two 0x82; a continue is 0x01, since FOR_ITER
    // still needs its iterator.
    define("log = []\n");
    auto logged = [&] { return repr(get("log")); };
    auto clear = [&] { define("log = []\n"); };
    const Code list123 = {sm(1), sm(2), sm(3), KO_BC_BUILD_LIST, 3};

    // for x in [1, 2, 3]: try: if x == 2: break  finally: log(x)
    EXPECT_EQ(run(marker() + list123 +
                      Code{KO_BC_GET_ITER_STACK, L(1), KO_BC_FOR_ITER, to(9), st(0), KO_BC_SETUP_FINALLY, to(3), ld(0),
                           sm(2), bin(KO_BINARY_OP_EQUAL), KO_BC_POP_JUMP_IF_FALSE, to(2), KO_BC_UNWIND_JUMP, to(9),
                           0x81, L(2), KO_BC_LOAD_CONST_NONE, L(3)} +
                      log({ld(0)}) + Code{KO_BC_END_FINALLY, KO_BC_JUMP, to(1), L(9), KO_BC_BUILD_TUPLE, 1, R},
                  12, 1),
              "('m',)");
    // The break at 2 still passes through the finally, so 2 is logged, and 3 is not fetched any
    // more.
    EXPECT_EQ(logged(), "[1, 2]");
    clear();
    // continue through the finally: a backward jump without the loop flag
    EXPECT_EQ(run(marker() + list123 +
                      Code{KO_BC_GET_ITER_STACK, L(1), KO_BC_FOR_ITER, to(9), st(0), KO_BC_SETUP_FINALLY, to(3),
                           KO_BC_UNWIND_JUMP, to(1), 0x01, KO_BC_LOAD_CONST_NONE, L(3)} +
                      log({ld(0)}) + Code{KO_BC_END_FINALLY} + log(str("never")) +
                      Code{KO_BC_JUMP, to(1), L(9), KO_BC_BUILD_TUPLE, 1, R},
                  12, 1),
              "('m',)");
    // 'never' is missing: the pending jump goes on from END_FINALLY straight to the loop head and
    // skips the code behind it.
    EXPECT_EQ(logged(), "[1, 2, 3]");
    clear();
    // break out of a try/except body: the entry is popped without running anything
    EXPECT_EQ(run(marker() + list123 +
                      Code{KO_BC_GET_ITER_STACK,
                           L(1),
                           KO_BC_FOR_ITER,
                           to(9),
                           st(0),
                           KO_BC_SETUP_EXCEPT,
                           to(2),
                           KO_BC_UNWIND_JUMP,
                           to(9),
                           0x81,
                           KO_BC_POP_EXCEPT_JUMP,
                           to(3),
                           L(2),
                           KO_BC_POP_TOP,
                           KO_BC_POP_EXCEPT_JUMP,
                           to(3),
                           L(3),
                           KO_BC_JUMP,
                           to(1),
                           L(9),
                           ld(0),
                           KO_BC_BUILD_TUPLE,
                           2,
                           R},
                  12, 1),
              "('m', 1)");
    // break through two finally blocks: count 2, each END_FINALLY carries on with one less
    EXPECT_EQ(run(marker() + list123 +
                      Code{KO_BC_GET_ITER_STACK, L(1), KO_BC_FOR_ITER, to(9), KO_BC_POP_TOP, KO_BC_SETUP_FINALLY, to(4),
                           KO_BC_SETUP_FINALLY, to(3), KO_BC_UNWIND_JUMP, to(9), 0x82, KO_BC_LOAD_CONST_NONE, L(3)} +
                      log(str("inner")) + Code{KO_BC_END_FINALLY, KO_BC_LOAD_CONST_NONE, L(4)} + log(str("outer")) +
                      Code{KO_BC_END_FINALLY, KO_BC_JUMP, to(1), L(9), KO_BC_BUILD_TUPLE, 1, R},
                  14, 2),
              "('m',)");
    EXPECT_EQ(logged(), "['inner', 'outer']");
    clear();
    // continue from inside the finally code cancels the exception passing through it
    EXPECT_EQ(run(marker() + Code{sm(1), sm(2), KO_BC_BUILD_LIST, 2} +
                      Code{KO_BC_GET_ITER_STACK, L(1), KO_BC_FOR_ITER, to(9), st(0), KO_BC_SETUP_FINALLY, to(3)} +
                      global("KeyError") + Code{KO_BC_RAISE_OBJ, KO_BC_LOAD_CONST_NONE, L(3)} + log({ld(0)}) +
                      Code{KO_BC_UNWIND_JUMP, to(1), 0x01, KO_BC_END_FINALLY, KO_BC_JUMP, to(1), L(9),
                           KO_BC_BUILD_TUPLE, 1, R},
                  12, 1),
              "('m',)");
    // Both rounds raised a KeyError and both were dropped by the jump; otherwise the run would
    // have ended in the first round.
    EXPECT_EQ(logged(), "[1, 2]");
}

TEST_F(OpcodesFunctions, MakeFunctionAndClosure) {
    Fn f;
    Fn c42, c43;
    c42.code = {sm(42), R};
    c43.code = {sm(43), R};
    f.children = {c42, c43};
    f.code = marker() + Code{KO_BC_MAKE_FUNCTION,
                             0,
                             KO_BC_CALL_FUNCTION,
                             0,
                             KO_BC_MAKE_FUNCTION,
                             1,
                             KO_BC_CALL_FUNCTION,
                             0,
                             KO_BC_BUILD_TUPLE,
                             3,
                             R};
    EXPECT_EQ(run(f), "('m', 42, 43)");
    f.code = {KO_BC_MAKE_FUNCTION, 0, R};
    run(f);
    EXPECT_EQ(type_of(result_), &ko_type_fun_bc);

    // def g(a, b=9): return (a, b)
    Fn g;
    g.n_pos = 2;
    // With n_def 1 only b may be left out. The value comes at run time from a tuple pushed before
    // MAKE_FUNCTION_DEFARGS, and the null above it means that there are no keyword defaults.
    g.n_def = 1;
    g.code = {ld(0), ld(1), KO_BC_BUILD_TUPLE, 2, R};
    f.children = {g};
    f.code = marker() + Code{sm(9),
                             KO_BC_BUILD_TUPLE,
                             1,
                             KO_BC_LOAD_NULL,
                             KO_BC_MAKE_FUNCTION_DEFARGS,
                             0,
                             st(0),
                             ld(0),
                             sm(1),
                             KO_BC_CALL_FUNCTION,
                             1,
                             ld(0),
                             sm(1),
                             sm(2),
                             KO_BC_CALL_FUNCTION,
                             2,
                             KO_BC_BUILD_TUPLE,
                             3,
                             R};
    EXPECT_EQ(run(f), "('m', (1, 9), (1, 2))");

    // def h(*, k=5): return k
    Fn h;
    h.kwonly = {"k"};
    // The flag says that a dict of keyword defaults comes with the function. In that case the null
    // lies below the dict, in the place of the positional tuple.
    h.flags = KO_SCOPE_FLAG_DEFKWARGS;
    h.code = {ld(0), R};
    f.children = {h};
    f.code = {KO_BC_LOAD_NULL,
              KO_BC_BUILD_MAP,
              1,
              sm(5),
              KO_BC_LOAD_CONST_STRING,
              q("k"),
              KO_BC_STORE_MAP,
              KO_BC_MAKE_FUNCTION_DEFARGS,
              0,
              st(0),
              ld(0),
              KO_BC_CALL_FUNCTION,
              0,
              ld(0),
              KO_BC_LOAD_CONST_STRING,
              q("k"),
              sm(6),
              KO_BC_CALL_FUNCTION,
              0x82,
              0x00,
              KO_BC_BUILD_TUPLE,
              2,
              R};
    // The second call's operand 0x82, 0x00 is 256: no positional argument and one keyword pair,
    // which wins over the default.
    EXPECT_EQ(run(f), "(5, 6)");

    // closures: the cells arrive as the leading parameters
    Fn reader;
    // Called without arguments, yet with two parameters: MAKE_CLOSURE puts the two cells in front
    // of the arguments. That's why the reader may use LOAD_DEREF 0 and 1 without listing any cells
    // of its own.
    reader.n_pos = 2;
    reader.code = {KO_BC_LOAD_DEREF, 0, KO_BC_LOAD_DEREF, 1, KO_BC_BUILD_TUPLE, 2, R};
    Fn writer;
    writer.n_pos = 1;
    writer.code = {sm(5), KO_BC_STORE_DEREF, 0, KO_BC_LOAD_CONST_NONE, R};
    Fn outer;
    // Both locals are cells, and ld(0) and ld(1) push the cells themselves, not their values, for
    // MAKE_CLOSURE to collect. Its operands are the child's position and the number of cells.
    outer.cells = {0, 1};
    outer.children = {reader, writer};
    // a = 1; b = 2; r = reader closure; b = 8; (r(), writer(), a)
    outer.code = marker() + Code{sm(1),
                                 KO_BC_STORE_DEREF,
                                 0,
                                 sm(2),
                                 KO_BC_STORE_DEREF,
                                 1,
                                 ld(0),
                                 ld(1),
                                 KO_BC_MAKE_CLOSURE,
                                 0,
                                 2,
                                 st(2),
                                 sm(8),
                                 KO_BC_STORE_DEREF,
                                 1,
                                 ld(2),
                                 KO_BC_CALL_FUNCTION,
                                 0,
                                 ld(0),
                                 KO_BC_MAKE_CLOSURE,
                                 1,
                                 1,
                                 KO_BC_CALL_FUNCTION,
                                 0,
                                 KO_BC_LOAD_DEREF,
                                 0,
                                 KO_BC_BUILD_TUPLE,
                                 4,
                                 R};
    // b reads 8, set after the closure was made, since function and closure share the cell. The 5
    // at the end was stored into a by the writer, so sharing works in the other direction too.
    EXPECT_EQ(run(outer), "('m', (1, 8), None, 5)");
    outer.code = {ld(0), KO_BC_MAKE_CLOSURE, 1, 1, R};
    run(outer);
    EXPECT_EQ(type_of(result_), &ko_type_closure);

    // def k(cell, b=4): return (cell, b), closed over one cell
    Fn kd;
    kd.n_pos = 2;
    kd.n_def = 1;
    kd.code = {KO_BC_LOAD_DEREF, 0, ld(1), KO_BC_BUILD_TUPLE, 2, R};
    outer.cells = {0};
    outer.children = {kd};
    outer.code = marker() + Code{sm(3),
                                 KO_BC_STORE_DEREF,
                                 0,
                                 sm(4),
                                 KO_BC_BUILD_TUPLE,
                                 1,
                                 KO_BC_LOAD_NULL,
                                 ld(0),
                                 KO_BC_MAKE_CLOSURE_DEFARGS,
                                 0,
                                 1,
                                 st(1),
                                 ld(1),
                                 KO_BC_CALL_FUNCTION,
                                 0,
                                 ld(1),
                                 sm(7),
                                 KO_BC_CALL_FUNCTION,
                                 1,
                                 KO_BC_BUILD_TUPLE,
                                 3,
                                 R};
    // The defaults, a tuple and a null, lie under the cells for MAKE_CLOSURE_DEFARGS. The cell's 3
    // comes first in both calls; only b changes, from the default 4 to 7.
    EXPECT_EQ(run(outer), "('m', (3, 4), (3, 7))");
}

TEST_F(OpcodesFunctions, Generators) {
    define("class Stop:\n"
           "    def __init__(self): self.n = 0\n"
           "    def __iter__(self): return self\n"
           "    def __next__(self):\n"
           "        self.n += 1\n"
           "        if self.n > 2: raise StopIteration\n"
           "        return self.n\n");
    // list(<child 0>()) by FOR_ITER and STORE_COMP
    const Code collect = marker() + Code{KO_BC_BUILD_LIST,
                                         0,
                                         KO_BC_MAKE_FUNCTION,
                                         0,
                                         KO_BC_CALL_FUNCTION,
                                         0,
                                         KO_BC_GET_ITER_STACK,
                                         L(1),
                                         KO_BC_FOR_ITER,
                                         to(2),
                                         KO_BC_STORE_COMP,
                                         20,
                                         KO_BC_JUMP,
                                         to(1),
                                         L(2),
                                         KO_BC_BUILD_TUPLE,
                                         2,
                                         R};
    // The generator flag goes through raw_code() into both prelude and raw code. Calling the
    // function made from it doesn't run the code but gives a generator object.
    auto gen = [](Code code) {
        Fn g;
        g.flags = KO_SCOPE_FLAG_GENERATOR;
        g.code = std::move(code);
        return g;
    };
    Fn f;

    // yield 1; x = yield (sent + 10) ...
    f.children = {gen({sm(1), KO_BC_YIELD_VALUE, sm(10), bin(KO_BINARY_OP_ADD), KO_BC_YIELD_VALUE, KO_BC_POP_TOP,
                       KO_BC_LOAD_CONST_STRING, q("done"), R})};
    const Code send = {ld(0), KO_BC_LOAD_METHOD, q("send")};
    f.code = Code{KO_BC_MAKE_FUNCTION, 0, KO_BC_CALL_FUNCTION, 0, st(0)} + send +
             Code{KO_BC_LOAD_CONST_NONE, KO_BC_CALL_METHOD, 1} + send + Code{sm(5), KO_BC_CALL_METHOD, 1} +
             Code{KO_BC_BUILD_TUPLE, 2, R};
    // The first send passes None, as no yield is waiting yet, and returns 1. The 5 of the second
    // becomes the value of that yield, so 5 + 10 = 15 is what comes out next.
    EXPECT_EQ(run(f), "(1, 15)");
    f.code = Code{KO_BC_MAKE_FUNCTION, 0, KO_BC_CALL_FUNCTION, 0, st(0)} + send +
             Code{KO_BC_LOAD_CONST_NONE, KO_BC_CALL_METHOD, 1, KO_BC_POP_TOP} + send +
             Code{sm(5), KO_BC_CALL_METHOD, 1, KO_BC_POP_TOP} + send + Code{sm(0), KO_BC_CALL_METHOD, 1, R};
    // The third send lets the code run to its return, and the returned text is the argument of the
    // StopIteration.
    EXPECT_EQ(run(f), "StopIteration: done");
    f.code = {KO_BC_MAKE_FUNCTION, 0, R};
    run(f);
    EXPECT_EQ(type_of(result_), &ko_type_gen_wrap) << "the generator flag of the raw code makes a generator function";

    // a yield inside a try block keeps the entry across the suspension
    f.children = {gen(
        Code{KO_BC_SETUP_EXCEPT, to(1), sm(1), KO_BC_YIELD_VALUE} + global("KeyError") +
        Code{KO_BC_RAISE_OBJ, L(1), KO_BC_POP_TOP, sm(2), KO_BC_YIELD_VALUE, KO_BC_POP_TOP, KO_BC_LOAD_CONST_NONE, R})};
    // The child opens a try of its own, so it needs the handler entry; the count of the caller has
    // no bearing on it.
    f.children[0].n_exc = 1;
    f.code = collect;
    // After the yield of 1 the generator is resumed, raises and lands in its own handler, which
    // yields 2. Had the entry been lost in between, the KeyError would have ended the collecting
    // loop.
    EXPECT_EQ(run(f), "('m', [1, 2])");

    // yield from a list iterator, then yield the value of the yield from
    f.children = {gen({sm(7), sm(8), KO_BC_BUILD_LIST, 2, KO_BC_GET_ITER, KO_BC_LOAD_CONST_NONE, KO_BC_YIELD_FROM,
                       KO_BC_YIELD_VALUE, KO_BC_POP_TOP, KO_BC_LOAD_CONST_NONE, R})};
    // YIELD_FROM works on an iterator with the value to send above it, None at the start. It
    // passes 7 and 8 through, then leaves its own value on the stack; a list iterator has none to
    // give, so None is yielded as the third item.
    EXPECT_EQ(run(f), "('m', [7, 8, None])");
    // yield from a generator that returns a value
    Fn delegating = gen({KO_BC_MAKE_FUNCTION, 0, KO_BC_CALL_FUNCTION, 0, KO_BC_GET_ITER, KO_BC_LOAD_CONST_NONE,
                         KO_BC_YIELD_FROM, KO_BC_YIELD_VALUE, KO_BC_POP_TOP, KO_BC_LOAD_CONST_NONE, R});
    delegating.children = {gen({sm(1), KO_BC_YIELD_VALUE, KO_BC_POP_TOP, KO_BC_LOAD_CONST_STRING, q("r"), R})};
    f.children = {delegating};
    // 'r' was returned, not yielded, by the inner generator and became the value of the yield from
    // expression, which the outer one then yields.
    EXPECT_EQ(run(f), "('m', [1, 'r'])");
    // yield from an iterator whose __next__ raises StopIteration: the expression's value is None
    f.children = {
        gen(global("Stop") + Code{KO_BC_CALL_FUNCTION, 0, KO_BC_GET_ITER, KO_BC_LOAD_CONST_NONE, KO_BC_YIELD_FROM,
                                  KO_BC_YIELD_VALUE, KO_BC_POP_TOP, KO_BC_LOAD_CONST_NONE, R})};
    EXPECT_EQ(run(f), "('m', [1, 2, None])");
    // the delegate's exception leaves through the yield from
    f.children = {gen(
        {KO_BC_MAKE_FUNCTION, 0, KO_BC_CALL_FUNCTION, 0, KO_BC_GET_ITER, KO_BC_LOAD_CONST_NONE, KO_BC_YIELD_FROM, R})};
    f.children[0].children = {gen(global("KeyError") + Code{KO_BC_RAISE_OBJ})};
    EXPECT_EQ(run(f), "KeyError: ");
}

TEST_F(OpcodesImport, ImportNameFromAndStar) {
    // IMPORT_NAME takes the level, here 0, and above it the names wanted, None for a plain import,
    // and replaces both with the module. IMPORT_FROM leaves the module in place so that several
    // names can be taken from it, which is why the tuple there has three items.
    run_cases({
        {"IMPORT_NAME", {sm(0), KO_BC_LOAD_CONST_NONE, KO_BC_IMPORT_NAME, q("sys"), R}, "<module 'sys'>"},
        {"IMPORT_NAME stack effect",
         marker() + Code{sm(0), KO_BC_LOAD_CONST_NONE, KO_BC_IMPORT_NAME, q("errno"), KO_BC_BUILD_TUPLE, 2, R},
         "('m', <module 'errno'>)"},
        // from errno import ENOENT: the module stays under the value
        {"IMPORT_FROM",
         marker() + Code{sm(0), KO_BC_LOAD_CONST_STRING, q("ENOENT"), KO_BC_BUILD_TUPLE, 1, KO_BC_IMPORT_NAME,
                         q("errno"), KO_BC_IMPORT_FROM, q("ENOENT"), KO_BC_BUILD_TUPLE, 3, R},
         "('m', <module 'errno'>, 2)"},
        {"IMPORT_FROM missing",
         {sm(0), KO_BC_LOAD_CONST_STRING, q("nope"), KO_BC_BUILD_TUPLE, 1, KO_BC_IMPORT_NAME, q("errno"),
          KO_BC_IMPORT_FROM, q("nope"), R},
         "ImportError: can't import name nope"},
        {"IMPORT_STAR of a non-module", {sm(1), KO_BC_IMPORT_STAR, KO_BC_LOAD_CONST_NONE, R}, "TypeError: "},
    });
    // from errno import *: the names land in the locals
    ko_obj_t loc = ko_obj_new_dict(0);
    // Separate locals show where the star import puts the names; with the shared dict from SetUp
    // they couldn't be told from globals.
    ko_locals_set(dict(loc));
    EXPECT_EQ(
        run(marker() + Code{sm(0), KO_BC_LOAD_CONST_STRING, q("*"), KO_BC_BUILD_TUPLE, 1, KO_BC_IMPORT_NAME, q("errno"),
                            KO_BC_IMPORT_STAR, KO_BC_LOAD_NAME, q("ENOENT"), KO_BC_BUILD_TUPLE, 2, R}),
        "('m', 2)");
    EXPECT_TRUE(has(loc, "ENOENT"));
    EXPECT_FALSE(has(globals_, "ENOENT"));
    ko_locals_set(dict(globals_));
}

TEST_F(OpcodesOperators, UnaryOps) {
    // The operand is replaced by the result in the same slot. INVERT of 5 is -5 - 1 = -6. NOT
    // works on truth, so an empty list gives True.
    run_cases({
        {"POSITIVE", {sm(5), unary(KO_UNARY_OP_POSITIVE), R}, "5"},
        {"NEGATIVE", {sm(5), unary(KO_UNARY_OP_NEGATIVE), R}, "-5"},
        {"NEGATIVE -16", {sm(-16), unary(KO_UNARY_OP_NEGATIVE), R}, "16"},
        {"INVERT", {sm(5), unary(KO_UNARY_OP_INVERT), R}, "-6"},
        {"NOT 5", {sm(5), unary(KO_UNARY_OP_NOT), R}, "False"},
        {"NOT 0", {sm(0), unary(KO_UNARY_OP_NOT), R}, "True"},
        {"NOT []", {KO_BC_BUILD_LIST, 0, unary(KO_UNARY_OP_NOT), R}, "True"},
        {"stack effect", marker() + Code{sm(1), unary(KO_UNARY_OP_NEGATIVE), KO_BC_BUILD_TUPLE, 2, R}, "('m', -1)"},
        {"NEGATIVE of a str",
         {KO_BC_LOAD_CONST_STRING, q("s"), unary(KO_UNARY_OP_NEGATIVE), R},
         "TypeError: unsupported type for __neg__: 'str'"},
    });
}

TEST_F(OpcodesOperators, BinaryOps) {
    // Of the in-place codes only ADD and SUBTRACT have a method name, so the others' errors name none.
    struct Op {
        ko_binary_op_t op;
        const char *expect;  // of 7 op 3
    };
    // All operators run on 7 and 3, binary 111 and 011: or 7, xor 4, and 3, shifts 7 * 8 = 56 and
    // 7 / 8 = 0, power 343. Ints aren't changed in place, so the two forms agree except in the
    // message for the matrix product.
    const std::vector<Op> ops = {
        {KO_BINARY_OP_LESS, "False"},
        {KO_BINARY_OP_MORE, "True"},
        {KO_BINARY_OP_EQUAL, "False"},
        {KO_BINARY_OP_LESS_EQUAL, "False"},
        {KO_BINARY_OP_MORE_EQUAL, "True"},
        {KO_BINARY_OP_NOT_EQUAL, "True"},
        {KO_BINARY_OP_IS, "False"},
        {KO_BINARY_OP_INPLACE_OR, "7"},
        {KO_BINARY_OP_INPLACE_XOR, "4"},
        {KO_BINARY_OP_INPLACE_AND, "3"},
        {KO_BINARY_OP_INPLACE_LSHIFT, "56"},
        {KO_BINARY_OP_INPLACE_RSHIFT, "0"},
        {KO_BINARY_OP_INPLACE_ADD, "10"},
        {KO_BINARY_OP_INPLACE_SUBTRACT, "4"},
        {KO_BINARY_OP_INPLACE_MULTIPLY, "21"},
        {KO_BINARY_OP_INPLACE_MAT_MULTIPLY, "TypeError: unsupported types for : 'int', 'int'"},
        {KO_BINARY_OP_INPLACE_FLOOR_DIVIDE, "2"},
        {KO_BINARY_OP_INPLACE_TRUE_DIVIDE, "2.333333"},
        {KO_BINARY_OP_INPLACE_MODULO, "1"},
        {KO_BINARY_OP_INPLACE_POWER, "343"},
        {KO_BINARY_OP_OR, "7"},
        {KO_BINARY_OP_XOR, "4"},
        {KO_BINARY_OP_AND, "3"},
        {KO_BINARY_OP_LSHIFT, "56"},
        {KO_BINARY_OP_RSHIFT, "0"},
        {KO_BINARY_OP_ADD, "10"},
        {KO_BINARY_OP_SUBTRACT, "4"},
        {KO_BINARY_OP_MULTIPLY, "21"},
        {KO_BINARY_OP_MAT_MULTIPLY, "TypeError: unsupported types for __matmul__: 'int', 'int'"},
        {KO_BINARY_OP_FLOOR_DIVIDE, "2"},
        {KO_BINARY_OP_TRUE_DIVIDE, "2.333333"},
        {KO_BINARY_OP_MODULO, "1"},
        {KO_BINARY_OP_POWER, "343"},
    };
    for (const Op &o : ops) {
        SCOPED_TRACE(static_cast<int>(o.op));
        EXPECT_EQ(run({sm(7), sm(3), bin(o.op), R}), o.expect);
    }
    const Code list12 = {sm(1), sm(2), KO_BC_BUILD_LIST, 2};
    // The item is pushed before its container, and an exception before the class to match. Negated
    // tests are the plain one followed by NOT. In the last two cases local 0 keeps the original
    // list, so comparing the sum with it by IS tells a change in place from a new list: [1] in
    // one, [] in the other.
    run_cases({
        {"IN", Code{sm(2)} + list12 + Code{bin(KO_BINARY_OP_IN), R}, "True"},
        {"not in", Code{sm(5)} + list12 + Code{bin(KO_BINARY_OP_IN), unary(KO_UNARY_OP_NOT), R}, "True"},
        {"IS", {sm(7), sm(7), bin(KO_BINARY_OP_IS), R}, "True"},
        {"is not", {sm(7), sm(3), bin(KO_BINARY_OP_IS), unary(KO_UNARY_OP_NOT), R}, "True"},
        {"EXCEPTION_MATCH subclass",
         global("KeyError") + global("LookupError") + Code{bin(KO_BINARY_OP_EXCEPTION_MATCH), R}, "True"},
        {"EXCEPTION_MATCH other",
         global("KeyError") + global("ValueError") + Code{bin(KO_BINARY_OP_EXCEPTION_MATCH), R}, "False"},
        {"-16 * 47", {sm(-16), sm(47), bin(KO_BINARY_OP_MULTIPLY), R}, "-752"},
        {"division by zero", {sm(1), sm(0), bin(KO_BINARY_OP_FLOOR_DIVIDE), R}, "ZeroDivisionError: division by zero"},
        {"stack effect", marker() + Code{sm(7), sm(3), bin(KO_BINARY_OP_SUBTRACT), KO_BC_BUILD_TUPLE, 2, R},
         "('m', 4)"},
        {"str + int",
         {KO_BC_LOAD_CONST_STRING, q("a"), sm(1), bin(KO_BINARY_OP_ADD), R},
         "TypeError: unsupported types for __add__: 'str', 'int'"},
        // the in-place form changes a list in place; the plain form makes a new one
        {"INPLACE_ADD keeps the list",
         {KO_BC_BUILD_LIST, 0, st(0), ld(0), sm(1), KO_BC_BUILD_LIST, 1, bin(KO_BINARY_OP_INPLACE_ADD), ld(0),
          bin(KO_BINARY_OP_IS), ld(0), KO_BC_BUILD_TUPLE, 2, R},
         "(True, [1])"},
        {"ADD makes a new list",
         {KO_BC_BUILD_LIST, 0, st(0), ld(0), sm(1), KO_BC_BUILD_LIST, 1, bin(KO_BINARY_OP_ADD), ld(0),
          bin(KO_BINARY_OP_IS), ld(0), KO_BC_BUILD_TUPLE, 2, R},
         "(False, [])"},
    });
}

TEST_F(OpcodesOperators, InvalidOpcodesEndTheFrameUncaught) {
    std::vector<int> invalid;
    auto add = [&](int lo, int hi) {
        for (int op = lo; op <= hi; ++op) {
            invalid.push_back(op);
        }
    };
    add(0x00, 0x0f);
    add(0x1d, 0x1f);
    add(0x38, 0x3f);
    add(0x41, 0x41);
    add(0x4c, 0x4f);
    add(0x60, 0x61);
    add(0x6a, 0x6f);
    add(0xd4, 0xd6);
    add(0xfa, 0xff);
    // 16 + 3 + 8 + 1 + 4 + 2 + 6 + 3 + 6 = 49. An opcode added to the table has to leave these
    // ranges and lower the count.
    ASSERT_EQ(invalid.size(), 49u);
    for (int op : invalid) {
        SCOPED_TRACE(op);
        // try: <op> except: return 'caught'
        EXPECT_EQ(run({KO_BC_SETUP_EXCEPT, to(1), op, KO_BC_LOAD_CONST_NONE, R, L(1), KO_BC_POP_TOP,
                       KO_BC_LOAD_CONST_STRING, q("caught"), R},
                      10, 1),
                  "NotImplementedError: opcode");
        // The error passes by the frame's own try without running its handler and without a
        // traceback entry, unlike an exception from RAISE_OBJ.
        EXPECT_EQ(traceback_of(raised_), "");
    }
}

// Pending exceptions are raised only at the jumps, CALL_METHOD, UNWIND_JUMP and POP_EXCEPT_JUMP.
TEST_F(OpcodesFlow, PendingExceptionPolledAtFixedOpcodes) {
    const char *kbd = "KeyboardInterrupt: ";
    const Code append = {KO_BC_BUILD_LIST, 0, KO_BC_LOAD_METHOD, q("append"), sm(1)};
    const Code len = global("len") + str("abc");
    struct PollCase {
        const char *what;
        Code code;
        const char *expect;
        // Whether the run took up the pending interrupt; if not, it must still be pending
        // afterwards.
        bool polled;
    };
    // Conditional jumps poll whether they jump or not, so untaken forms stand here too. Offsets of
    // 0x40 for signed jumps and 0 for unsigned ones lead to the next opcode, which keeps the poll
    // as the main effect. The last four cases finish normally with the interrupt still waiting.
    const std::vector<PollCase> cases = {
        {"JUMP", {KO_BC_JUMP, 0x40, sm(1), R}, kbd, true},
        {"POP_JUMP_IF_FALSE not taken", {KO_BC_LOAD_CONST_TRUE, KO_BC_POP_JUMP_IF_FALSE, 0x40, sm(1), R}, kbd, true},
        {"POP_JUMP_IF_TRUE not taken", {KO_BC_LOAD_CONST_FALSE, KO_BC_POP_JUMP_IF_TRUE, 0x40, sm(1), R}, kbd, true},
        {"JUMP_IF_TRUE_OR_POP", {KO_BC_LOAD_CONST_TRUE, KO_BC_JUMP_IF_TRUE_OR_POP, 0, R}, kbd, true},
        {"JUMP_IF_FALSE_OR_POP", {KO_BC_LOAD_CONST_TRUE, KO_BC_JUMP_IF_FALSE_OR_POP, 0, sm(1), R}, kbd, true},
        {"CALL_METHOD", append + Code{KO_BC_CALL_METHOD, 1, R}, kbd, true},
        {"UNWIND_JUMP",
         {KO_BC_SETUP_EXCEPT, to(1), KO_BC_UNWIND_JUMP, to(2), 0x01, L(1), KO_BC_POP_TOP, L(2), sm(1), R},
         kbd,
         true},
        // raised at the jump opcode, so the try around it catches it
        {"caught at a jump",
         {KO_BC_SETUP_EXCEPT, to(2), KO_BC_JUMP, to(1), L(1), sm(1), R, L(2), KO_BC_LOAD_CONST_STRING, q("caught"), R},
         "'caught'",
         true},
        // ... but POP_EXCEPT_JUMP has already dropped its entry
        {"POP_EXCEPT_JUMP",
         {KO_BC_SETUP_EXCEPT, to(2), KO_BC_POP_EXCEPT_JUMP, to(1), L(1), sm(1), R, L(2), KO_BC_LOAD_CONST_STRING,
          q("caught"), R},
         kbd,
         true},
        {"CALL_FUNCTION", len + Code{KO_BC_CALL_FUNCTION, 1, R}, "3", false},
        {"CALL_FUNCTION_VAR_KW", len + Code{sm(0), KO_BC_CALL_FUNCTION_VAR_KW, 1, R}, "3", false},
        {"CALL_METHOD_VAR_KW", append + Code{sm(0), KO_BC_CALL_METHOD_VAR_KW, 1, R}, "None", false},
        {"FOR_ITER", {sm(1), KO_BC_BUILD_LIST, 1, KO_BC_GET_ITER_STACK, KO_BC_FOR_ITER, 0, R}, "1", false},
    };
    for (const PollCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Pended before the code starts, so it is raised at the first opcode that polls; a
        // sequence without one returns its normal result.
        ko_sched_keyboard_interrupt();
        EXPECT_EQ(run(c.code, 10, 1), c.expect);
        EXPECT_EQ(KO_STATE_THREAD(ko_pending_exception) == KO_OBJ_NULL, c.polled);
        // After a case that didn't poll, the interrupt is still there, and it would be raised in
        // whatever polls next.
        KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
    }
}
