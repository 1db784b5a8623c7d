// Compiles source text and shows the result: the function data's bytes, a disassembly of every
// scope, or the SyntaxError as "!Type: message @line in block".
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend_fixture.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/emitglue.h"

// Runs source text through the lexer, parser and compiler, catches what they raise, and turns the
// outcome into strings that tests compare. compile() yields a Compiled holding either a function
// or an error text. The disassembler starts from a function's data: it decodes the prelude, lets
// bytecode_len find where the code ends, then walks it with op_info and insn_len. Names and
// constants are looked up through ctx_, which dis() and mod() set before any decoding, so dis_code
// and dis_rc depend on one of those having run first.
struct Compiled {
    // Stays KO_OBJ_NULL when parsing or compiling raises, because the assignment inside the caught
    // lambda is then never reached.
    ko_obj_t fun = KO_OBJ_NULL;
    // A typed view of the same object as fun. It is null whenever error is set, so tests assert an
    // empty error before following it.
    const ko_obj_fun_bc_t *fn = nullptr;
    std::string error;  // empty when compiled
};

class CompilerTest : public FrontendTest {
public:
    static constexpr size_t kBigHeap = 512 * 1024;

    // Performs the whole runtime setup itself and does not call the base SetUp. The state is
    // zeroed first, since clearing it later would wipe what the init calls store there. Each test
    // therefore starts with a fresh heap, frame stack and limit, whatever the previous test
    // changed.
    void SetUp() override {
        std::memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        ko_stack_ctrl_init();
        ko_stack_set_limit(256 * 1024);
        gc_init(big_heap_, big_heap_ + kBigHeap);
        ko_pystack_init(pystack_, pystack_ + kPystackBytes);
        qstr_init();
    }

    // Type, message and line come from error_of; the block name comes from the traceback. A return
    // on the second line of class K gives "!SyntaxError: 'return' outside function @2 in K".
    static std::string error_text(ko_obj_t exc) {
        Err e = error_of(exc);
        std::string block;
        const ko_obj_traceback_t *tb = ko_obj_exception_get_native(exc)->traceback;
        // The block name is read from index 2, so at least three entries must exist. A missing
        // traceback or a zero name leaves the " in block" part out.
        if (tb != nullptr && tb->len >= 3 && tb->data[2] != 0) {
            block = std::string(" in ") + qstr_str(tb->data[2]);
        }
        return "!" + e.type + ": " + e.message + " @" + std::to_string(e.line) + block;
    }

    // kind selects the grammar entry and is_repl reaches only ko_compile, so a caller who wants
    // REPL behaviour has to pass both, as mod() does.
    static Compiled compile(const std::string &src, ko_parse_input_kind_t kind = KO_PARSE_FILE_INPUT,
                            bool is_repl = false) {
        Compiled c;
        // The lexer is created, the tree parsed and the code compiled inside one catch, so errors
        // from all three stages end up in Compiled::error in the same form.
        ko_obj_t exc = catch_raise([&] {
            ko_parse_tree_t tree = ko_parse(lexer(src), kind);
            c.fun = ko_compile(&tree, qstr_from_str("<test>"), is_repl);
        });
        if (exc != KO_OBJ_NULL) {
            c.error = error_text(exc);
            return c;
        }
        // Valid only past the error check above, where fun holds the module function.
        c.fn = static_cast<const ko_obj_fun_bc_t *>(KO_OBJ_TO_PTR(c.fun));
        return c;
    }

    // The raw bytes of a function's data: prelude and bytecode.
    static std::vector<uint8_t> fun_bytes(const uint8_t *fun_data) {
        ko_bytecode_prelude_t p;
        ko_bytecode_decode_prelude(fun_data, &p);
        // For "x = 1" the instructions are 81, 16 02, 51 and 63, so bytecode_len returns 5 and the
        // result is the prelude followed by those five bytes.
        const uint8_t *end = p.bytecode + bytecode_len(p.bytecode);
        return std::vector<uint8_t>(fun_data, end);
    }

    static std::string hex(const std::vector<uint8_t> &v) {
        std::string s;
        // Exactly large enough for a separating space, two hex digits and the terminating NUL.
        char buf[4];
        for (uint8_t b : v) {
            std::snprintf(buf, sizeof buf, "%s%02x", s.empty() ? "" : " ", b);
            s += buf;
        }
        return s;
    }

    // Opcode names and operand kinds, for the disassembler.
    struct OpInfo {
        // Null marks an opcode that is not in the table; dis_code prints it as "?".
        const char *name;
        char operand;  // 0 none, 'u', 's', 'q', 'o', 'r' (child + byte when 'R'), 'j' signed, 'k' unsigned, 'w' unwind
    };
    // Opcodes are spelled as raw numbers, so renumbering an instruction means changing its case
    // here too. The families that carry their operand inside the opcode, from 0x70 up, are absent
    // and fall to the default; dis_code recognises them by range before it asks this table.
    static OpInfo op_info(uint8_t op) {
        switch (op) {
            case 0x10: return {"LOAD_CONST_STRING", 'q'};
            case 0x11: return {"LOAD_NAME", 'q'};
            case 0x12: return {"LOAD_GLOBAL", 'q'};
            case 0x13: return {"LOAD_ATTR", 'q'};
            case 0x14: return {"LOAD_METHOD", 'q'};
            case 0x15: return {"LOAD_SUPER_METHOD", 'q'};
            case 0x16: return {"STORE_NAME", 'q'};
            case 0x17: return {"STORE_GLOBAL", 'q'};
            case 0x18: return {"STORE_ATTR", 'q'};
            case 0x19: return {"DELETE_NAME", 'q'};
            case 0x1a: return {"DELETE_GLOBAL", 'q'};
            case 0x1b: return {"IMPORT_NAME", 'q'};
            case 0x1c: return {"IMPORT_FROM", 'q'};
            case 0x20: return {"MAKE_CLOSURE", 'R'};
            case 0x21: return {"MAKE_CLOSURE_DEFARGS", 'R'};
            case 0x22: return {"LOAD_CONST_SMALL_INT", 's'};
            case 0x23: return {"LOAD_CONST_OBJ", 'o'};
            case 0x24: return {"LOAD_FAST_N", 'u'};
            case 0x25: return {"LOAD_DEREF", 'u'};
            case 0x26: return {"STORE_FAST_N", 'u'};
            case 0x27: return {"STORE_DEREF", 'u'};
            case 0x28: return {"DELETE_FAST", 'u'};
            case 0x29: return {"DELETE_DEREF", 'u'};
            case 0x2a: return {"BUILD_TUPLE", 'u'};
            case 0x2b: return {"BUILD_LIST", 'u'};
            case 0x2c: return {"BUILD_MAP", 'u'};
            case 0x2d: return {"BUILD_SET", 'u'};
            case 0x2e: return {"BUILD_SLICE", 'u'};
            case 0x2f: return {"STORE_COMP", 'u'};
            case 0x30: return {"UNPACK_SEQUENCE", 'u'};
            case 0x31: return {"UNPACK_EX", 'u'};
            case 0x32: return {"MAKE_FUNCTION", 'r'};
            case 0x33: return {"MAKE_FUNCTION_DEFARGS", 'r'};
            case 0x34: return {"CALL_FUNCTION", 'u'};
            case 0x35: return {"CALL_FUNCTION_VAR_KW", 'u'};
            case 0x36: return {"CALL_METHOD", 'u'};
            case 0x37: return {"CALL_METHOD_VAR_KW", 'u'};
            case 0x40: return {"UNWIND_JUMP", 'w'};
            case 0x42: return {"JUMP", 'j'};
            case 0x43: return {"POP_JUMP_IF_TRUE", 'j'};
            case 0x44: return {"POP_JUMP_IF_FALSE", 'j'};
            case 0x45: return {"JUMP_IF_TRUE_OR_POP", 'k'};
            case 0x46: return {"JUMP_IF_FALSE_OR_POP", 'k'};
            case 0x47: return {"SETUP_WITH", 'k'};
            case 0x48: return {"SETUP_EXCEPT", 'k'};
            case 0x49: return {"SETUP_FINALLY", 'k'};
            case 0x4a: return {"POP_EXCEPT_JUMP", 'k'};
            case 0x4b: return {"FOR_ITER", 'k'};
            case 0x50: return {"LOAD_CONST_FALSE", 0};
            case 0x51: return {"LOAD_CONST_NONE", 0};
            case 0x52: return {"LOAD_CONST_TRUE", 0};
            case 0x53: return {"LOAD_NULL", 0};
            case 0x54: return {"LOAD_BUILD_CLASS", 0};
            case 0x55: return {"LOAD_SUBSCR", 0};
            case 0x56: return {"STORE_SUBSCR", 0};
            case 0x57: return {"DUP_TOP", 0};
            case 0x58: return {"DUP_TOP_TWO", 0};
            case 0x59: return {"POP_TOP", 0};
            case 0x5a: return {"ROT_TWO", 0};
            case 0x5b: return {"ROT_THREE", 0};
            case 0x5c: return {"WITH_CLEANUP", 0};
            case 0x5d: return {"END_FINALLY", 0};
            case 0x5e: return {"GET_ITER", 0};
            case 0x5f: return {"GET_ITER_STACK", 0};
            case 0x62: return {"STORE_MAP", 0};
            case 0x63: return {"RETURN_VALUE", 0};
            case 0x64: return {"RAISE_LAST", 0};
            case 0x65: return {"RAISE_OBJ", 0};
            case 0x66: return {"RAISE_FROM", 0};
            case 0x67: return {"YIELD_VALUE", 0};
            case 0x68: return {"YIELD_FROM", 0};
            case 0x69: return {"IMPORT_STAR", 0};
            default: return {nullptr, 0};
        }
    }

    // Bytes of one instruction at ip (opcode and operands).
    static size_t insn_len(const uint8_t *ip) {
        uint8_t op = *ip;
        OpInfo info = op_info(op);
        const uint8_t *p = ip + 1;
        switch (info.operand) {
            case 'u':
            case 's':
            case 'q':
            case 'o':
            // These operands are variable-length integers, so their size has to be found by
            // skipping over the encoded bytes.
            case 'r': p = ko_decode_uint_skip(p); break;
            // After the child index comes one byte with the number of closed-over slots, as in
            // "MAKE_CLOSURE #0 2".
            case 'R': p = ko_decode_uint_skip(p) + 1; break;
            case 'j':
            // The high bit of the first byte selects the two-byte form: 0x7f stands alone, while
            // 0x80 is followed by a second byte.
            case 'k': p += (*p & 0x80) ? 2 : 1; break;
            // A jump operand in either form, plus one byte of unwind information.
            case 'w': p += ((*p & 0x80) ? 2 : 1) + 1; break;
            default: break;
        }
        return static_cast<size_t>(p - ip);
    }

    // The bytecode has no terminator. It ends after an unconditional transfer of control that no
    // jump or handler reaches beyond (the closing return, or what made it unreachable).
    static size_t bytecode_len(const uint8_t *bc) {
        // max_target is the furthest offset that a jump or handler seen so far can reach. Backward
        // jumps never raise it.
        size_t off = 0, max_target = 0;
        // The bound ends the walk even if the data never shows a valid end.
        for (int n = 0; n < 100000; ++n) {
            uint8_t op = bc[off];
            OpInfo info = op_info(op);
            // An unknown opcode below 0x70 stops the walk and is not counted in the length. From
            // 0x70 up a null name is normal, because those opcodes are one byte with a built-in
            // operand.
            if (info.name == nullptr && op < 0x70) {
                break;
            }
            if (info.operand == 'j' || info.operand == 'k' || info.operand == 'w') {
                const uint8_t *q = bc + off + 1;
                // Decoding moves q past the jump operand, and the distance is counted from there.
                // Kind 'k' is unsigned and can only go forward; 'j' and 'w' may go back.
                int32_t rel = ko_bytecode_decode_jump(&q, info.operand != 'k');
                size_t target = static_cast<size_t>(static_cast<int32_t>(q - bc) + rel);
                max_target = std::max(max_target, target);
            }
            off += insn_len(bc + off);
            bool transfer = op == KO_BC_RETURN_VALUE || op == KO_BC_JUMP || op == KO_BC_UNWIND_JUMP ||
                            op == KO_BC_POP_EXCEPT_JUMP || (op >= KO_BC_RAISE_LAST && op <= KO_BC_RAISE_FROM);
            // The comparison is strict because a target equal to off makes the next instruction
            // reachable. In "JUMP 4; JUMP 0" the second jump ends at offset 4, which the first one
            // targets, so the walk goes on to the closing return.
            if (transfer && max_target < off) {
                break;
            }
        }
        return off;
    }

    // Borrowed from the function being shown. Nested scopes hold indices into the same module
    // tables, so one context serves the whole tree.
    const ko_module_context_t *ctx_ = nullptr;

    std::string qname(size_t idx) const { return qstr_str(ctx_->constants.qstr_table[idx]); }

    // One scope's code as "OP arg; OP arg; ...". Jump operands are absolute target offsets.
    std::string dis_code(const uint8_t *fun_data, ko_raw_code_t *const *children,
                         std::vector<const ko_raw_code_t *> *kids) const {
        ko_bytecode_prelude_t p;
        ko_bytecode_decode_prelude(fun_data, &p);
        const uint8_t *bc = p.bytecode;
        size_t len = bytecode_len(bc);
        std::string out;
        for (size_t off = 0; off < len;) {
            const uint8_t *ip = bc + off;
            uint8_t op = *ip;
            std::string s;
            if (op >= 0x70 && op <= 0xaf) {
                // The value sits in the opcode with a bias of 0x80: 0x81 is 1, 0x70 is -16 and
                // 0xaf is 47.
                s = "INT " + std::to_string(static_cast<int>(op) - 0x80);
            } else if (op >= 0xb0 && op <= 0xbf) {
                // Slots 0 to 15 fit in the opcode; the _N forms in the table carry the slot as an
                // operand.
                s = "LOAD_FAST " + std::to_string(op - 0xb0);
            } else if (op >= 0xc0 && op <= 0xcf) {
                s = "STORE_FAST " + std::to_string(op - 0xc0);
            } else if (op >= 0xd0 && op <= 0xd3) {
                // The order must follow the opcodes 0xd0 to 0xd3, since the opcode indexes this
                // array.
                static const char *const u[] = {"POSITIVE", "NEGATIVE", "INVERT", "NOT"};
                s = std::string("UNARY ") + u[op - 0xd0];
            } else if (op >= 0xd7 && op <= 0xf9) {
                // Operators are shown by number: 0xf2 becomes BINARY 27, the code for a + b, and
                // the last one, 0xf9, becomes BINARY 34, the code for x ** y.
                s = "BINARY " + std::to_string(op - 0xd7);
            } else {
                OpInfo info = op_info(op);
                s = info.name ? info.name : "?";
                const uint8_t *q = ip + 1;
                switch (info.operand) {
                    case 'u': s += " " + std::to_string(ko_decode_uint(&q)); break;
                    case 's': s += " " + std::to_string(ko_decode_sint(&q)); break;
                    case 'q': s += " " + qname(ko_decode_uint(&q)); break;
                    case 'o': s += " " + dump_obj(ctx_->constants.obj_table[ko_decode_uint(&q)]); break;
                    case 'r':
                    case 'R': {
                        size_t i = ko_decode_uint(&q);
                        s += " #" + std::to_string(i);
                        // Children are collected in the order the code creates them. mod() passes
                        // null because it shows only one scope.
                        if (kids) kids->push_back(children[i]);
                        if (info.operand == 'R') s += " " + std::to_string(*q);
                        break;
                    }
                    case 'j':
                    case 'k':
                    case 'w': {
                        int32_t rel = ko_bytecode_decode_jump(&q, info.operand != 'k');
                        // The same arithmetic as in bytecode_len, giving an offset from the first
                        // instruction so that expected strings can name targets directly.
                        s += " " + std::to_string(static_cast<int32_t>(q - bc) + rel);
                        if (info.operand == 'w') {
                            char b[8];
                            // The second operand of an unwind jump is shown in hex, which keeps
                            // its high bit visible, as in "UNWIND_JUMP 20 0x81".
                            std::snprintf(b, sizeof b, " 0x%02x", *q);
                            s += b;
                        }
                        break;
                    }
                    default: break;
                }
            }
            out += (out.empty() ? "" : "; ") + s;
            // The step comes from insn_len rather than q, because q is left on the trailing byte
            // of the 'R' and 'w' kinds.
            off += insn_len(ip);
        }
        return out;
    }

    // The module's code, then each child in table order, depth first: "scope: code" lines.
    std::string dis(const Compiled &c) {
        // Returning the error text makes a failed compile show up as a readable mismatch in the
        // calling test.
        if (!c.error.empty()) {
            return c.error;
        }
        ctx_ = c.fn->context;
        std::string out;
        dis_rc(c.fn->bytecode, c.fn->child_table, &out);
        return out;
    }

    // Prints its own scope first and then recurses into the children gathered by dis_code, so a
    // class body comes before its methods. Lines are separated by a newline, with none before the
    // first or after the last.
    void dis_rc(const uint8_t *fun_data, ko_raw_code_t *const *children, std::string *out) {
        ko_bytecode_prelude_t p;
        ko_bytecode_decode_prelude(fun_data, &p);
        std::vector<const ko_raw_code_t *> kids;
        std::string code = dis_code(fun_data, children, &kids);
        *out += (out->empty() ? "" : "\n") + qname(p.qstr_block_name_idx) + ": " + code;
        for (const ko_raw_code_t *k : kids) {
            dis_rc(k->fun_data, k->children, out);
        }
    }

    // Disassembly of the module code only, of src.
    std::string mod(const std::string &src, bool is_repl = false) {
        // Switches the input kind and the REPL flag together.
        Compiled c = compile(src, is_repl ? KO_PARSE_SINGLE_INPUT : KO_PARSE_FILE_INPUT, is_repl);
        if (!c.error.empty()) {
            return c.error;
        }
        ctx_ = c.fn->context;
        return dis_code(c.fn->bytecode, c.fn->child_table, nullptr);
    }

    // Disassembly of every scope.
    std::string all(const std::string &src) { return dis(compile(src)); }

    // One static buffer shared by all tests, so only one runtime can be alive at a time; SetUp
    // hands it to gc_init anew before each test.
    alignas(16) static inline uint8_t big_heap_[kBigHeap];
};
