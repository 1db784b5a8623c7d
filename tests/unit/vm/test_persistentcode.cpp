#include <vector>

#include "vm_fixture.h"
#include "py/bc0.h"
#include "py/objmodule.h"
#include "py/objsingleton.h"
#include "py/objtuple.h"
#include "py/persistentcode.h"
#include "py/reader.h"

// Precompiled files built byte by byte and read through a memory reader that counts its closes.
class Kor : public VmTest {
protected:
    struct counting_t {
        ko_reader_mem_t mem;
        int closes;
        size_t reads;
    };
    static ko_uint_t count_read(void *d) {
        counting_t *c = static_cast<counting_t *>(d);
        ++c->reads;
        return ko_reader_mem_readbyte(&c->mem);
    }
    static void count_close(void *d) { ++static_cast<counting_t *>(d)->closes; }

    // Loads file; returns what was raised (null on success). The module runs when run_it is set.
    ko_obj_t load(const std::vector<uint8_t> &file, bool run_it = false) {
        bytes_ = file;
        counting_ = counting_t{{0, bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size()}, 0, 0};
        reader_ = ko_reader_t{&counting_, count_read, count_close};
        ko_obj_t g = ko_obj_new_dict(0);
        globals_ = g;
        ko_module_context_t *ctx = m_new0(ko_module_context_t, 1);
        ctx->module.base.type = &ko_type_module;
        ctx->module.globals = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(g));
        context_ = ctx;
        ko_reader_t *r = &reader_;
        return catch_raise([=] {
            ko_compiled_module_t cm = {ctx, nullptr};
            ko_raw_code_load(r, &cm);
            if (run_it) {
                ko_obj_dict_t *d = ctx->module.globals;
                ko_globals_set(d);
                ko_locals_set(d);
                ko_call_function_0(ko_make_function_from_proto_fun(cm.rc, ctx, nullptr));
            }
        });
    }

    static std::vector<uint8_t> header() { return {'T', 6, 0, 31}; }
    // Names: "t.py" and "x"; then the given constants; then one module function that stores
    // constant 0 under x, with its own bytecode when given.
    static std::vector<uint8_t> module(std::vector<uint8_t> consts, size_t n_obj,
                                       std::vector<uint8_t> bc = {KO_BC_LOAD_CONST_OBJ, 0, KO_BC_STORE_NAME, 1,
                                                                  KO_BC_LOAD_CONST_NONE, KO_BC_RETURN_VALUE}) {
        std::vector<uint8_t> f = header();
        f.insert(f.end(), {2, static_cast<uint8_t>(n_obj), 8, 't', '.', 'p', 'y', 0, 2, 'x', 0});
        f.insert(f.end(), consts.begin(), consts.end());
        std::vector<uint8_t> fun = {4 << 3, 0x02, 0x00};
        fun.insert(fun.end(), bc.begin(), bc.end());
        f.push_back(static_cast<uint8_t>(fun.size() << 3));
        f.insert(f.end(), fun.begin(), fun.end());
        return f;
    }
    ko_obj_t x() { return get("x"); }
    ko_obj_t single(std::vector<uint8_t> c) {
        ko_obj_t exc = load(module(c, 1), true);
        return exc == KO_OBJ_NULL ? x() : exc;
    }

    std::vector<uint8_t> bytes_;
    counting_t counting_{};
    ko_reader_t reader_{};
    ko_module_context_t *context_ = nullptr;
};

TEST_F(Kor, HeadersAreRefusedInOrder) {
    struct {
        std::vector<uint8_t> head;
        const char *msg;
    } cases[] = {
        {{'K', 6, 0, 31}, "Korin .kor file; use Tarnwick kor-cross"},
        {{'K'}, "Korin .kor file; use Tarnwick kor-cross"},
        {{'T', 6, 0, 32}, "incompatible .kor file"},
        {{'T', 5, 0, 31}, "incompatible .kor file"},
        {{'X', 6, 0, 31}, "incompatible .kor file"},
        {{'T', 6, 0x08, 31}, "incompatible .kor file"},
        {{'T', 6, 0x0b, 31}, "native code in .kor unsupported"},
        {{'T', 6, 0x83, 31}, "native code in .kor unsupported"},
        {{'T', 6, 0x40, 31}, "incompatible .kor file"},
        {{'T', 6}, "incompatible .kor file"},
        {{}, "incompatible .kor file"},
    };
    for (auto &c : cases) {
        ko_obj_t exc = load(c.head);
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(type_of(exc), &ko_type_ValueError);
        EXPECT_EQ(message_of(exc), c.msg);
        EXPECT_EQ(counting_.closes, 1);
    }
}

TEST_F(Kor, AcceptedSubVersionsLoadAndRun) {
    for (uint8_t features : {0, 1, 2, 3}) {
        std::vector<uint8_t> f = module({KO_PERSISTENT_OBJ_STR, 2, 'h', 'i', 0}, 1);
        f[2] = features;
        f.insert(f.end(), {0xde, 0xad});  // never read
        ASSERT_EQ(load(f, true), KO_OBJ_NULL);
        EXPECT_EQ(repr(x()), "'hi'");
        EXPECT_EQ(counting_.closes, 1);
        EXPECT_EQ(counting_.reads, f.size() - 2);
        EXPECT_EQ(qstr_str(context_->constants.qstr_table[0]), std::string("t.py"));
    }
}

TEST_F(Kor, ConstantsOfEveryKind) {
    EXPECT_EQ(single({KO_PERSISTENT_OBJ_ELLIPSIS}), ko_const_ellipsis);
    EXPECT_EQ(single({KO_PERSISTENT_OBJ_STR, 0, 0}), ko_obj_new_qstr(KO_QSTR_));
    EXPECT_EQ(single({KO_PERSISTENT_OBJ_STR, 5, 'p', 'r', 'i', 'n', 't', 0}), ko_obj_new_qstr(KO_QSTR_print));
    EXPECT_EQ(single({KO_PERSISTENT_OBJ_BYTES, 0, 0}), ko_const_empty_bytes);
    EXPECT_EQ(repr(single({KO_PERSISTENT_OBJ_BYTES, 2, 'a', 0xff, 0})), "b'a\\xff'");
    EXPECT_EQ(single({KO_PERSISTENT_OBJ_INT, 2, '-', '5'}), ko_obj_new_small_int(-5));
    EXPECT_EQ(repr(single({KO_PERSISTENT_OBJ_INT, 12, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2'})),
              "123456789012");
    EXPECT_EQ(repr(single({KO_PERSISTENT_OBJ_FLOAT, 3, '2', '.', '5'})), "2.5");
    EXPECT_EQ(single({KO_PERSISTENT_OBJ_TUPLE, 0}), ko_const_empty_tuple);
    EXPECT_EQ(repr(single({KO_PERSISTENT_OBJ_TUPLE, 2, KO_PERSISTENT_OBJ_TRUE, KO_PERSISTENT_OBJ_TUPLE, 2,
                           KO_PERSISTENT_OBJ_NONE, KO_PERSISTENT_OBJ_TUPLE, 1, KO_PERSISTENT_OBJ_FALSE})),
              "(True, (None, (False,)))");
}

TEST_F(Kor, NameEntries) {
    std::vector<uint8_t> f = header();
    // entry 0 by number (odd), entry 1 by text
    f.insert(f.end(), {2, 0, 0x0f, 6, 'a', 'b', 'c', 0});
    ASSERT_NE(load(f), KO_OBJ_NULL);  // the file ends before its code
    EXPECT_EQ(context_->constants.qstr_table[0], 7);
    EXPECT_STREQ(qstr_str(context_->constants.qstr_table[1]), "abc");
}

TEST_F(Kor, CorruptContentIsRefusedNotRun) {
    auto refused = [&](const std::vector<uint8_t> &f) {
        ko_obj_t exc = load(f, true);
        if (exc == KO_OBJ_NULL) {
            return std::string("accepted");
        }
        EXPECT_EQ(counting_.closes, 1);
        return std::string(type_of(exc)->name == KO_QSTR_ValueError ? "" : "not ValueError: ") + message_of(exc);
    };
    const std::string bad = "incompatible .kor file";
    // bad constants: unknown kinds, text that is no number, a str that is not UTF-8
    EXPECT_EQ(refused(module({0}, 1)), bad);
    EXPECT_EQ(refused(module({11}, 1)), bad);
    EXPECT_EQ(refused(module({KO_PERSISTENT_OBJ_INT, 1, 'z'}, 1)), "invalid syntax for integer with base 10");
    EXPECT_EQ(refused(module({KO_PERSISTENT_OBJ_STR, 2, 0xc3, 0x28, 0}, 1)), bad);
    EXPECT_EQ(refused(module({KO_PERSISTENT_OBJ_STR, 1, 0xe2, 0}, 1)), bad);
    // a name that is not UTF-8 ("x" made a lone lead byte): names become str objects too
    std::vector<uint8_t> g = module({KO_PERSISTENT_OBJ_NONE}, 1);
    ASSERT_EQ(g[13], 'x');
    g[13] = 0xf0;
    EXPECT_EQ(refused(g), bad);
    // operands that point outside the tables, the frame or the bytecode, and unknown opcodes
    EXPECT_EQ(refused(module({KO_PERSISTENT_OBJ_NONE}, 1, {KO_BC_LOAD_CONST_OBJ, 1, KO_BC_RETURN_VALUE})), bad);
    EXPECT_EQ(refused(module({KO_PERSISTENT_OBJ_NONE}, 1, {KO_BC_LOAD_NAME, 2, KO_BC_RETURN_VALUE})), bad);
    EXPECT_EQ(refused(module({KO_PERSISTENT_OBJ_NONE}, 1, {KO_BC_LOAD_FAST_N, 5, KO_BC_RETURN_VALUE})), bad);
    EXPECT_EQ(refused(module({KO_PERSISTENT_OBJ_NONE}, 1, {KO_BC_MAKE_FUNCTION, 0, KO_BC_RETURN_VALUE})), bad);
    EXPECT_EQ(refused(module({KO_PERSISTENT_OBJ_NONE}, 1, {KO_BC_JUMP, 0x7f, KO_BC_RETURN_VALUE})), bad);
    EXPECT_EQ(refused(module({KO_PERSISTENT_OBJ_NONE}, 1, {KO_BC_JUMP, 0x00, KO_BC_RETURN_VALUE})), bad);
    EXPECT_EQ(refused(module({KO_PERSISTENT_OBJ_NONE}, 1, {0x01})), bad);
    EXPECT_EQ(refused(module({KO_PERSISTENT_OBJ_NONE}, 1, {KO_BC_LOAD_CONST_OBJ})), bad);
    // machine code, also as a nested child
    std::vector<uint8_t> f = module({KO_PERSISTENT_OBJ_NONE}, 1);
    f[f.size() - 10] |= 1;
    EXPECT_EQ(refused(f), bad);
    f = module({KO_PERSISTENT_OBJ_NONE}, 1, {KO_BC_MAKE_FUNCTION, 0, KO_BC_RETURN_VALUE});
    f[f.size() - 7] |= 4;
    f.insert(f.end(), {1, (4 << 3) | 1, 0, 2, 0, KO_BC_RETURN_VALUE});
    EXPECT_EQ(refused(f), bad);
    // a built-in name number that names nothing, a varuint longer than 32 bits
    f = header();
    f.insert(f.end(), {1, 0, 0xff, 0xff, 0x7f});
    EXPECT_EQ(refused(f), bad);
    f = header();
    f.insert(f.end(), {0x81, 0x81, 0x81, 0x81, 0x81, 0x01});
    EXPECT_EQ(refused(f), bad);
}

TEST_F(Kor, EveryTruncationIsRefused) {
    std::vector<uint8_t> whole =
        module({KO_PERSISTENT_OBJ_TUPLE, 2, KO_PERSISTENT_OBJ_STR, 1, 'a', 0, KO_PERSISTENT_OBJ_INT, 1, '7'}, 1);
    ASSERT_EQ(load(whole, true), KO_OBJ_NULL);
    for (size_t n = 0; n < whole.size(); ++n) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + n);
        ko_obj_t exc = load(cut, true);
        ASSERT_NE(exc, KO_OBJ_NULL) << n;
        EXPECT_EQ(type_of(exc), &ko_type_ValueError) << n;
        EXPECT_EQ(counting_.closes, 1);
    }
}

// Every single-byte change of a valid file either loads and runs or raises; nothing crashes.
TEST_F(Kor, MutatedFilesNeverCrash) {
    std::vector<uint8_t> whole =
        module({KO_PERSISTENT_OBJ_TUPLE, 2, KO_PERSISTENT_OBJ_STR, 1, 'a', 0, KO_PERSISTENT_OBJ_INT, 1, '7'}, 1);
    for (size_t i = 0; i < whole.size(); ++i) {
        for (int v = 0; v < 256; v += 7) {
            std::vector<uint8_t> f = whole;
            f[i] = static_cast<uint8_t>(v);
            load(f, true);
            EXPECT_EQ(counting_.closes, 1);
        }
    }
}

// Every path through a function keeps the value stack between its base and n_state (5 here) and
// the blocks within the exception stack, and paths that meet agree on the depth.
TEST_F(Kor, StackDepthIsFollowedOnEveryPath) {
    const uint8_t N = KO_BC_LOAD_CONST_NONE, R = KO_BC_RETURN_VALUE;
    struct {
        std::vector<uint8_t> bc;
        bool one_block;  // an exception stack of one entry instead of none
        bool ok;
    } cases[] = {
        {{N, R}, false, true},
        {{N, N, N, N, N, KO_BC_POP_TOP, KO_BC_POP_TOP, KO_BC_POP_TOP, KO_BC_POP_TOP, R}, false, true},
        // try: pass / finally: pass, then return None
        {{KO_BC_SETUP_FINALLY, 1, N, KO_BC_END_FINALLY, N, R}, true, true},
        {{KO_BC_SETUP_FINALLY, 1, N, KO_BC_END_FINALLY, N, R}, false, false},
        {{KO_BC_POP_TOP, N, R}, false, false},
        {{R}, false, false},
        {{N, N, N, N, N, N, R}, false, false},
        // the two ways into the second None come with depths 0 and 1
        {{KO_BC_LOAD_CONST_TRUE, KO_BC_POP_JUMP_IF_FALSE, 0x41, N, N, R}, false, false},
        {{N, KO_BC_END_FINALLY, N, R}, false, false},
        {{N, N, KO_BC_BUILD_TUPLE, 3, R}, false, false},
        {{N, KO_BC_CALL_FUNCTION, 1, R}, false, false},
        {{N, N, N, KO_BC_FOR_ITER, 0, N, R}, false, false},
        {{N, N, KO_BC_STORE_COMP, 2 << 2, N, R}, false, false},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> f = module({KO_PERSISTENT_OBJ_NONE}, 1, c.bc);
        if (c.one_block) {
            f[f.size() - c.bc.size() - 3] |= 0x04;
        }
        ko_obj_t exc = load(f, true);
        SCOPED_TRACE(testing::PrintToString(c.bc));
        if (c.ok) {
            EXPECT_EQ(exc, KO_OBJ_NULL);
        } else {
            ASSERT_NE(exc, KO_OBJ_NULL);
            EXPECT_EQ(message_of(exc), "incompatible .kor file");
        }
    }
}

// The loader follows what each slot holds: the interpreter's own words (a finally handler's marker
// and the destination under it, iterator buffers, the null marker, a method's self slot) are only
// ever used by the opcodes that own them, keyword names are names, blocks keep the slots under
// their saved depth, and jumps land on opcodes. (None is no context manager: the accepted with
// block loads, then raises when it runs.)
TEST_F(Kor, SlotKindsAndBlocksAreFollowed) {
    const uint8_t N = KO_BC_LOAD_CONST_NONE, R = KO_BC_RETURN_VALUE, POP = KO_BC_POP_TOP;
    const uint8_t S0 = KO_BC_LOAD_CONST_SMALL_INT_MULTI + 16, S1 = S0 + 1;
    struct {
        const char *what;
        std::vector<uint8_t> bc;
        bool ok;
    } cases[] = {
        {"with block", {N, KO_BC_SETUP_WITH, 2, POP, N, KO_BC_WITH_CLEANUP, KO_BC_END_FINALLY, N, R}, true},
        {"jump out of a finally block from above its saved depth",
         {KO_BC_SETUP_FINALLY, 5, S0, S1, KO_BC_UNWIND_JUMP, 0x42, 1, KO_BC_END_FINALLY, N, R},
         true},
        {"except handler re-raising its exception",
         {KO_BC_SETUP_EXCEPT, 2, N, R, KO_BC_DUP_TOP, POP, KO_BC_END_FINALLY, N, R},
         true},
        {"forged jump marker for END_FINALLY", {KO_BC_SETUP_EXCEPT, 2, N, R, POP, S0, KO_BC_END_FINALLY, N, R}, false},
        {"finally marker popped", {KO_BC_SETUP_FINALLY, 1, N, POP, N, R}, false},
        {"finally marker duplicated", {KO_BC_SETUP_FINALLY, 1, N, KO_BC_DUP_TOP, POP, KO_BC_END_FINALLY, N, R}, false},
        {"block left with its marker still on the stack",
         {KO_BC_SETUP_FINALLY, 1, N, KO_BC_POP_EXCEPT_JUMP, 0, N, R},
         false},
        {"iterator buffer slot returned", {KO_BC_BUILD_LIST, 0, KO_BC_GET_ITER_STACK, POP, R}, false},
        {"FOR_ITER over four objects", {N, N, N, N, KO_BC_FOR_ITER, 1, POP, N, R}, false},
        {"null marker used as an object", {KO_BC_LOAD_NULL, KO_BC_LOAD_ATTR, 1, R}, false},
        {"method self slot returned", {N, KO_BC_LOAD_METHOD, 1, R}, false},
        {"keyword name that is not a name", {N, S0, S1, KO_BC_CALL_FUNCTION, 0x82, 0x00, R}, false},
        {"slot under a block's saved depth taken", {N, KO_BC_SETUP_EXCEPT, 2, POP, N, R, POP, N, R}, false},
        {"WITH_CLEANUP without its END_FINALLY",
         {N, KO_BC_SETUP_WITH, 2, POP, N, KO_BC_WITH_CLEANUP, POP, N, R},
         false},
        {"with block's body placed after its handler",
         {N, KO_BC_SETUP_WITH, 2, KO_BC_JUMP, 0x44, KO_BC_WITH_CLEANUP, KO_BC_END_FINALLY, N, R, POP, N, KO_BC_JUMP,
          0x38},
         false},
        {"jump into an operand", {KO_BC_JUMP, 0x41, KO_BC_LOAD_CONST_SMALL_INT, N, R}, false},
        {"unwinding more blocks than are open", {KO_BC_UNWIND_JUMP, 0x40, 1, N, R}, false},
        {"value stack growing into the locals", {N, KO_BC_STORE_FAST_MULTI + 4, N, N, R}, false},
        {"yield outside a generator", {N, KO_BC_YIELD_VALUE, R}, false},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> f = module({KO_PERSISTENT_OBJ_NONE}, 1, c.bc);
        f[f.size() - c.bc.size() - 3] |= 0x04;  // one exception-stack entry
        ko_obj_t exc = load(f, true);
        SCOPED_TRACE(c.what);
        if (c.ok) {
            EXPECT_TRUE(exc == KO_OBJ_NULL || message_of(exc) != "incompatible .kor file");
        } else {
            ASSERT_NE(exc, KO_OBJ_NULL);
            EXPECT_EQ(message_of(exc), "incompatible .kor file");
        }
    }
}
