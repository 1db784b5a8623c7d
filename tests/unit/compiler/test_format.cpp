// Byte-exact function data: signatures, size bytes, varints, line tables, jumps and the
// one-byte opcode forms, written through the emitter itself.
#include <functional>

#include "compiler_fixture.h"
#include "py/bc0.h"
#include "py/emit.h"

namespace {

// Checks the emitter and the number codecs against literal hex, so the byte layout is pinned
// independently of the decoders. A typical test takes a scope from new_scope, sets the fields that
// reach the prelude, and gives run a body of emit calls. run replays that body through the passes
// and returns the finished data, from which code_of and lines_of cut one section. Several tests
// also decode the bytes, so writer and reader must agree.
class FormatTest : public CompilerTest {
public:
    // Runs body through every code pass of the emitter for a scope of its own and returns the
    // function data.
    std::vector<uint8_t> run(scope_t *sc, const std::function<void(emit_t *)> &body) {
        std::vector<uint8_t> out;
        ko_obj_t exc = catch_raise([&] {
            ko_emit_common_t ec;
            std::memset(&ec, 0, sizeof(ec));
            ko_emit_common_init(&ec, qstr_from_str("<test>"));
            emit_t *e = emit_bc_new(&ec);
            emit_bc_set_max_num_labels(e, 8);
            // The body is replayed at least three times, so it must make the same calls each time.
            // These two passes run once and give the emit pass label positions to measure forward
            // jumps against.
            for (pass_kind_t pass : {KO_PASS_STACK_SIZE, KO_PASS_CODE_SIZE}) {
                ko_emit_common_start_pass(&ec, pass);
                ko_emit_bc_start_pass(e, pass, sc);
                body(e);
                ko_emit_bc_end_pass(e);
            }
            // The end of an emit pass returns false while the layout is still shrinking; the body
            // is then replayed against the newer label positions until it settles.
            do {
                ko_emit_common_start_pass(&ec, KO_PASS_EMIT);
                ko_emit_bc_start_pass(e, KO_PASS_EMIT, sc);
                body(e);
            } while (!ko_emit_bc_end_pass(e));
            // Reached only if nothing was raised; otherwise out stays empty and the expectation
            // below reports the failure.
            out = fun_bytes(sc->raw_code->fun_data);
        });
        EXPECT_EQ(exc, KO_OBJ_NULL);
        return out;
    }
    scope_t *new_scope() {
        scope_t *sc = nullptr;
        catch_raise([&] { sc = scope_new(SCOPE_LAMBDA, KO_PARSE_NODE_NULL, KO_EMIT_OPT_NONE); });
        return sc;
    }
    // The bytecode section of function data.
    static std::vector<uint8_t> code_of(const std::vector<uint8_t> &data) {
        ko_bytecode_prelude_t p;
        ko_bytecode_decode_prelude(data.data(), &p);
        return std::vector<uint8_t>(p.bytecode, data.data() + data.size());
    }
    static std::vector<uint8_t> lines_of(const std::vector<uint8_t> &data) {
        ko_bytecode_prelude_t p;
        ko_bytecode_decode_prelude(data.data(), &p);
        // The table ends where the cell info begins, so an empty result means that no entry was
        // written.
        return std::vector<uint8_t>(p.line_info, p.cell_info);
    }
    // Each rot_two takes one byte, so n is also the distance in bytes that the jump and line tests
    // rely on.
    static void fill(emit_t *e, int n) {
        for (int i = 0; i < n; ++i) {
            ko_emit_bc_rot_two(e);
        }
    }
};

TEST_F(FormatTest, SignatureBytes) {
    // The state count is stored less one: 3 with two positional arguments gives 12, which is 2
    // shifted left three bits, plus 2. Larger fields spill into further bytes, announced by the
    // high bit. Flags get one bit per further byte, so 0x0c forces four of them.
    struct Case {
        uint16_t n_state, n_exc, flags, pos, kwonly, defs;
        std::string bytes;
    } cases[] = {
        {10, 2, 0x0c, 3, 1, 1, "cb 8b 80 c0 40"},
        {40, 3, 0x0c, 70, 17, 20, "be ae 80 c1 c0 0d"},
        {300, 0, 0x08, 5, 40, 2, "d9 a4 81 90 c8 80 08"},
        {20, 0, 0, 1, 0, 0, "99 10"},
        {3, 0, 0, 2, 0, 0, "12"},
        {1, 0, 0, 0, 0, 0, "00"},
    };
    for (const Case &c : cases) {
        scope_t *sc = new_scope();
        sc->num_locals = c.n_state;
        sc->exc_stack_size = c.n_exc;
        sc->scope_flags = c.flags;
        sc->num_pos_args = c.pos;
        sc->num_kwonly_args = c.kwonly;
        sc->num_def_pos_args = c.defs;
        std::vector<uint8_t> data = run(sc, [](emit_t *e) { ko_emit_bc_return_value(e); });
        // Hex text for n bytes has 3n - 1 characters, so the 14 characters of the first case mean
        // 5 bytes.
        std::vector<uint8_t> sig(data.begin(), data.begin() + static_cast<long>(c.bytes.size() + 1) / 3);
        EXPECT_EQ(hex(sig), c.bytes);
        const uint8_t *ip = data.data();
        ko_bytecode_prelude_sig_t s;
        ko_bytecode_decode_sig(&ip, &s);
        EXPECT_EQ(s.n_state, c.n_state);
        EXPECT_EQ(s.n_exc_stack, c.n_exc);
        EXPECT_EQ(s.scope_flags, c.flags);
        EXPECT_EQ(s.n_pos_args, c.pos);
        EXPECT_EQ(s.n_kwonly_args, c.kwonly);
        EXPECT_EQ(s.n_def_pos_args, c.defs);
    }
}

TEST_F(FormatTest, SizeBytesAndVarints) {
    // A size byte holds a continue bit, six bits of i and, lowest, one bit of n, with the low
    // groups first. 0xc8 gives 36 and 0, 0x03 gives 1 and 1, so i is 36 + 64 and n is 2.
    const uint8_t a[] = {0xc8, 0x03}, b[] = {0x0a};
    size_t i, n;
    const uint8_t *ip = a;
    ko_bytecode_decode_size(&ip, &i, &n);
    EXPECT_EQ(i, 100u);
    EXPECT_EQ(n, 2u);
    ip = b;
    ko_bytecode_decode_size(&ip, &i, &n);
    EXPECT_EQ(i, 5u);
    EXPECT_EQ(n, 0u);

    struct U {
        size_t v;
        std::string bytes;
    } us[] = {{0, "00"}, {127, "7f"}, {128, "81 00"}, {300, "82 2c"}, {16384, "81 80 00"}};
    for (const U &u : us) {
        std::vector<uint8_t> buf;
        ko_encode_uint(
            &buf,
            [](void *env, size_t len) {
                auto *v = static_cast<std::vector<uint8_t> *>(env);
                // This sets the whole length, so it relies on the encoder asking once for the
                // complete number.
                v->resize(len);
                return v->data();
            },
            u.v);
        EXPECT_EQ(hex(buf), u.bytes);
        const uint8_t *p = buf.data();
        EXPECT_EQ(ko_decode_uint(&p), u.v);
    }
    const uint8_t padded[] = {0x80, 0x80, 0x82, 0x2c};
    ip = padded;
    EXPECT_EQ(ko_decode_uint(&ip), 300u);
}

TEST_F(FormatTest, SmallIntegersAndSignedVarints) {
    // Values from -16 to 47 fit in the opcode as 0x80 plus the value. Others follow opcode 22 as a
    // signed varint whose first byte has its sign in bit 0x40: 48 fits in one byte, but a lone 40
    // would read as -64, so 64 needs a leading zero group.
    struct S {
        int32_t v;
        std::string bytes;
    } cases[] = {{-16, "70"},
                 {47, "af"},
                 {0, "80"},
                 {48, "22 30"},
                 {-17, "22 6f"},
                 {64, "22 80 40"},
                 {100, "22 80 64"},
                 {-65, "22 ff 3f"},
                 {-100, "22 ff 1c"},
                 {1000, "22 87 68"},
                 {KO_SMALL_INT_MAX, "22 83 ff ff ff 7f"},
                 {KO_SMALL_INT_MIN, "22 fc 80 80 80 00"}};
    for (const S &c : cases) {
        scope_t *sc = new_scope();
        std::vector<uint8_t> code = code_of(run(sc, [&](emit_t *e) {
            ko_emit_bc_load_const_small_int(e, c.v);
            ko_emit_bc_return_value(e);
        }));
        code.pop_back();
        EXPECT_EQ(hex(code), c.bytes) << c.v;
        if (code[0] == KO_BC_LOAD_CONST_SMALL_INT) {
            const uint8_t *p = code.data() + 1;
            EXPECT_EQ(ko_decode_sint(&p), c.v);
        }
    }
}

TEST_F(FormatTest, LocalsOperatorsAndCallOperand) {
    scope_t *sc = new_scope();
    std::vector<uint8_t> code = code_of(run(sc, [](emit_t *e) {
        ko_emit_bc_load_local(e, 0, 15, KO_EMIT_IDOP_LOCAL_FAST);
        ko_emit_bc_load_local(e, 0, 16, KO_EMIT_IDOP_LOCAL_FAST);
        ko_emit_bc_store_local(e, 0, 15, KO_EMIT_IDOP_LOCAL_FAST);
        ko_emit_bc_store_local(e, 0, 16, KO_EMIT_IDOP_LOCAL_FAST);
        ko_emit_bc_delete_local(e, 0, 3, KO_EMIT_IDOP_LOCAL_FAST);
        ko_emit_bc_load_local(e, 0, 2, KO_EMIT_IDOP_LOCAL_DEREF);
        ko_emit_bc_load_null(e);
        ko_emit_bc_binary_op(e, KO_BINARY_OP_NOT_IN);
        ko_emit_bc_load_null(e);
        ko_emit_bc_binary_op(e, KO_BINARY_OP_IS_NOT);
        // Both counts share one varint, keywords shifted left eight bits plus positionals: 256 + 2
        // = 258, encoded as 82 02.
        ko_emit_bc_call_function(e, 2, 1, 0);
        ko_emit_bc_return_value(e);
    }));
    EXPECT_EQ(hex(code), "bf 24 10 cf 26 10 28 03 25 02 53 dd d3 53 de d3 34 82 02 63");
}

TEST_F(FormatTest, JumpForms) {
    struct J {
        std::function<void(emit_t *)> body;
        size_t at;
        std::string bytes;
    };
    // Stored offsets count from the end of the instruction. The short signed form is one byte
    // biased by 0x40: the jump at 10 ends at 12, and 0x40 - 12 is 34. The long form is biased by
    // 0x4000 and stores its low seven bits first, then eight more.
    J cases[] = {
        // backward: label at 0, jump from offset n
        {[](emit_t *e) {
             ko_emit_bc_label_assign(e, 0);
             fill(e, 10);
             ko_emit_bc_jump(e, 0);
         },
         10, "42 34"},
        {[](emit_t *e) {
             ko_emit_bc_label_assign(e, 0);
             ko_emit_bc_jump(e, 0);
         },
         0, "42 3e"},
        {[](emit_t *e) {
             ko_emit_bc_label_assign(e, 0);
             fill(e, 62);
             ko_emit_bc_jump(e, 0);
         },
         62, "42 00"},
        {[](emit_t *e) {
             ko_emit_bc_label_assign(e, 0);
             // One byte past the short form's limit of -64, the jump grows to three bytes and ends
             // at 66, so it stores 0x4000 - 66 as be 7f.
             fill(e, 63);
             ko_emit_bc_jump(e, 0);
         },
         63, "42 be 7f"},
        // forward, measured from the opcode
        {[](emit_t *e) {
             ko_emit_bc_jump(e, 0);
             ko_emit_bc_label_assign(e, 1);
             fill(e, 199);
             ko_emit_bc_label_assign(e, 0);
         },
         0, "42 c7 81"},
        {[](emit_t *e) {
             // The exit offset is unsigned and has no bias, so one byte reaches 127; 200 in the
             // next case becomes 72 with the continue bit, then 1.
             ko_emit_bc_for_iter(e, 0);
             fill(e, 100);
             ko_emit_bc_label_assign(e, 0);
         },
         0, "4b 64"},
        {[](emit_t *e) {
             ko_emit_bc_for_iter(e, 0);
             fill(e, 200);
             ko_emit_bc_label_assign(e, 0);
         },
         0, "4b c8 01"},
    };
    for (J &c : cases) {
        scope_t *sc = new_scope();
        std::vector<uint8_t> code = code_of(run(sc, [&](emit_t *e) {
            c.body(e);
            ko_emit_bc_label_assign(e, 7);
            ko_emit_bc_return_value(e);
        }));
        size_t n = (c.bytes.size() + 1) / 3;
        ASSERT_GE(code.size(), c.at + n);
        EXPECT_EQ(hex(std::vector<uint8_t>(code.begin() + static_cast<long>(c.at),
                                           code.begin() + static_cast<long>(c.at + n))),
                  c.bytes);
    }
    // A forward jump is measured against the label's place in the previous pass, where the jump
    // itself was long: 65 bytes ahead stays long, as does an exit 129 bytes ahead. The readers
    // take the short forms of those distances all the same.
    {
        const uint8_t j65[] = {0x7f}, f129[] = {0x7f}, b63[] = {0xbe, 0x7f};
        const uint8_t *p = j65;
        EXPECT_EQ(ko_bytecode_decode_jump(&p, true), 63);
        p = f129;
        EXPECT_EQ(ko_bytecode_decode_jump(&p, false), 127);
        p = b63;
        EXPECT_EQ(ko_bytecode_decode_jump(&p, true), -66);
    }
    // 66 ahead is long; an exit 130 ahead is long (offset 127 from the end of 3 bytes).
    scope_t *sc = new_scope();
    // Label 0 falls at 3 + 63 = 66, where the for_iter starts. The stored offsets, 63 and 127,
    // would each fit in one byte, yet both instructions keep three.
    std::vector<uint8_t> code = code_of(run(sc, [](emit_t *e) {
        ko_emit_bc_jump(e, 0);
        ko_emit_bc_label_assign(e, 1);
        fill(e, 63);
        ko_emit_bc_label_assign(e, 0);
        ko_emit_bc_for_iter(e, 2);
        fill(e, 127);
        ko_emit_bc_label_assign(e, 2);
        ko_emit_bc_return_value(e);
    }));
    EXPECT_EQ(hex(std::vector<uint8_t>(code.begin(), code.begin() + 3)), "42 bf 80");
    EXPECT_EQ(hex(std::vector<uint8_t>(code.begin() + 66, code.begin() + 69)), "4b ff 00");
}

TEST_F(FormatTest, LineTableEntries) {
    // A one-byte entry has five low bits for code bytes and two above them for lines; the high bit
    // marks a two-byte entry with four bits for bytes and eleven for lines. So 40 bytes and 1 line
    // split into 31 + 0 and 9 + 1, and 3000 lines into 2047 + 953.
    struct L {
        int bytes, lines;
        std::string table;
    } cases[] = {{40, 1, "1f 29"}, {5, 10, "85 0a"}, {20, 7, "74 60 20"}, {0, 5, "60 40"}, {2, 3000, "f2 ff b0 b9"}};
    for (const L &c : cases) {
        scope_t *sc = new_scope();
        std::vector<uint8_t> data = run(sc, [&](emit_t *e) {
            fill(e, c.bytes);
            ko_emit_bc_set_source_line(e, 1 + c.lines);
            ko_emit_bc_set_source_line(e, 1);  // never backwards
            ko_emit_bc_return_value(e);
        });
        std::vector<uint8_t> lines = lines_of(data);
        EXPECT_EQ(hex(lines), c.table) << c.bytes << "/" << c.lines;
        // The offset looked up is that of the return itself, the first instruction on the new
        // line.
        EXPECT_EQ(ko_bytecode_get_source_line(lines.data(), lines.data() + lines.size(), c.bytes),
                  static_cast<size_t>(1 + c.lines));
    }
    // Set after the loop, whose cases need a table; at this level a line change writes no entry.
    KO_STATE_VM(ko_optimise_value) = 3;
    scope_t *sc = new_scope();
    EXPECT_TRUE(lines_of(run(sc, [](emit_t *e) {
                    ko_emit_bc_set_source_line(e, 9);
                    ko_emit_bc_return_value(e);
                })).empty());
}

TEST_F(FormatTest, ShrinkingRunLeavesOnlyFinalCode) {
    // A forward jump over a short body measured long in the code-size pass: the emit pass
    // repeats and the data is shorter than the block.
    scope_t *sc = new_scope();
    std::vector<uint8_t> code = code_of(run(sc, [](emit_t *e) {
        ko_emit_bc_jump(e, 0);
        ko_emit_bc_label_assign(e, 1);
        for (int i = 0; i < 20; ++i) {
            ko_emit_bc_jump(e, 0);
            ko_emit_bc_label_assign(e, 2);
        }
        ko_emit_bc_label_assign(e, 0);
        ko_emit_bc_return_value(e);
    }));
    EXPECT_EQ(code.size(), 43u);
    EXPECT_EQ(code[0], KO_BC_JUMP);
    // The first jump skips 20 two-byte jumps, hence 40 over the bias. Measured against the
    // all-long layout, with label 0 at 63, it would have been 61, so one emit pass is not enough.
    EXPECT_EQ(code[1], 0x40 + 40);
}

TEST_F(FormatTest, FarJumpIsBytecodeOverflow) {
    scope_t *sc = new_scope();
    ko_obj_t exc = catch_raise([&] {
        ko_emit_common_t ec;
        std::memset(&ec, 0, sizeof(ec));
        ko_emit_common_init(&ec, qstr_from_str("<test>"));
        emit_t *e = emit_bc_new(&ec);
        emit_bc_set_max_num_labels(e, 2);
        auto body = [](emit_t *em) {
            ko_emit_bc_jump(em, 0);
            ko_emit_bc_label_assign(em, 1);
            // With 15 bits and a bias of 0x4000 the long form reaches 16383 bytes ahead at most,
            // far short of this.
            fill(em, 33000);
            ko_emit_bc_label_assign(em, 0);
            ko_emit_bc_return_value(em);
        };
        for (pass_kind_t pass : {KO_PASS_STACK_SIZE, KO_PASS_CODE_SIZE}) {
            ko_emit_common_start_pass(&ec, pass);
            ko_emit_bc_start_pass(e, pass, sc);
            body(e);
            ko_emit_bc_end_pass(e);
        }
        do {
            ko_emit_common_start_pass(&ec, KO_PASS_EMIT);
            ko_emit_bc_start_pass(e, KO_PASS_EMIT, sc);
            body(e);
        } while (!ko_emit_bc_end_pass(e));
    });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_RuntimeError);
    EXPECT_EQ(message_of(exc), "bytecode overflow");
    // The raise leaves the pass loop early, so the raw code still has its reserved kind.
    EXPECT_EQ(sc->raw_code->kind, KO_CODE_RESERVED);
}

}  // namespace
