// The int type against the table of cases that CPython computed at build time: big-int arithmetic
// through the slots, the small-int grid through the runtime, text, parsing and bytes.
#include "numbers_fixture.h"
#include "oracle_table.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "py/objint.h"
#include "py/objtuple.h"
#include "py/parsenum.h"

namespace {

using Fields = std::vector<std::string>;

// Writes two lowercase digits a byte, high half first. The cast to uint8_t matters where char is
// signed: a byte such as 0xff would otherwise shift as a negative number and index outside digits.
// Empty data gives ".", the same mark the format cases use for an absent field.
std::string hex_of_bytes(const char *data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        s += digits[static_cast<uint8_t>(data[i]) >> 4];
        s += digits[static_cast<uint8_t>(data[i]) & 15];
    }
    return s.empty() ? "." : s;
}

// An operand: "@" holds the value in a big-int object whatever its size.
ko_obj_t int_of(const std::string &text) {
    // For "@-ff" neg is true and p skips both the mark and the sign, because the sign goes to
    // ko_obj_new_int_from_str_len as an argument and not as text.
    if (text[0] == '@') {
        bool neg = text[1] == '-';
        const char *p = text.c_str() + 1 + neg;
        return ko_obj_new_int_from_str_len(&p, std::strlen(p), neg, 16);
    }
    // strtoll saturates on longer texts, so the length is tested too: 9 characters hold a sign and
    // 8 hex digits, which always fit a long long. "3fffffff" becomes a small int here, while
    // "40000000" goes on to the parser.
    long long v = std::strtoll(text.c_str(), nullptr, 16);
    if (text.size() <= 9 && v >= KO_SMALL_INT_MIN && v <= KO_SMALL_INT_MAX) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(v));
    }
    return ko_parse_num_integer(text.data(), text.size(), 16, nullptr);
}

// The formatter gets the addresses of buf and size, so a number longer than the 16 bytes need not
// stay in stack_buf. The text is copied into a std::string before the function returns, since s
// may still point into this frame.
std::string hex_of(ko_obj_t o) {
    char stack_buf[16];
    char *buf = stack_buf;
    size_t size = sizeof(stack_buf);
    size_t len;
    char *s = ko_obj_int_formatted(&buf, &size, &len, o, 16, nullptr, 'a', 0);
    return std::string(s, len);
}

// Repeats the range test of int_of on a result's text, so that run can compare the value with the
// kind of object that holds it.
bool value_fits_small(const std::string &hex) {
    long long v = std::strtoll(hex.c_str(), nullptr, 16);
    return hex.size() <= 9 && v >= KO_SMALL_INT_MIN && v <= KO_SMALL_INT_MAX;
}

struct BinOp {
    const char *name;
    ko_binary_op_t op;
};
const BinOp kBinOps[] = {
    {"add", KO_BINARY_OP_ADD},       {"sub", KO_BINARY_OP_SUBTRACT},
    {"mul", KO_BINARY_OP_MULTIPLY},  {"floordiv", KO_BINARY_OP_FLOOR_DIVIDE},
    {"mod", KO_BINARY_OP_MODULO},    {"divmod", KO_BINARY_OP_DIVMOD},
    {"and", KO_BINARY_OP_AND},       {"or", KO_BINARY_OP_OR},
    {"xor", KO_BINARY_OP_XOR},       {"lt", KO_BINARY_OP_LESS},
    {"le", KO_BINARY_OP_LESS_EQUAL}, {"gt", KO_BINARY_OP_MORE},
    {"ge", KO_BINARY_OP_MORE_EQUAL}, {"eq", KO_BINARY_OP_EQUAL},
    {"ne", KO_BINARY_OP_NOT_EQUAL},  {"truediv", KO_BINARY_OP_TRUE_DIVIDE},
    {"lshift", KO_BINARY_OP_LSHIFT}, {"rshift", KO_BINARY_OP_RSHIFT},
    {"pow", KO_BINARY_OP_POWER},
};

// Null means the name is no binary operator; run then tries its other branches.
const BinOp *find_binop(const std::string &name) {
    for (const BinOp &b : kBinOps) {
        if (name == b.name) {
            return &b;
        }
    }
    return nullptr;
}

class IntTable : public NumbersTest {
protected:
    // What one case gives: the text the table holds for it, or "!Type" for a raise.
    std::string run(const Fields &f, bool *encoding_ok);
};

// f[0] picks the branch and the operands follow it. The lambda writes result and encoding_ok by
// reference; a raise leaves it early, and the text is then built from the exception's type
// instead, such as "!ZeroDivisionError". Branches that do not check the encoding leave the flag
// true.
std::string IntTable::run(const Fields &f, bool *encoding_ok) {
    std::string result;
    *encoding_ok = true;
    ko_obj_t exc = catch_raise([&] {
        std::string op = f[0];
        // rfind limited to position 0 is a prefix test: "grid_add" matches and is cut to "add".
        bool grid = op.rfind("grid_", 0) == 0;
        if (grid) {
            op = op.substr(5);
        }
        if (const BinOp *b = find_binop(op)) {
            ko_obj_t lhs = int_of(f[1]);
            ko_obj_t rhs = int_of(f[2]);
            if (grid) {
                // A failed ASSERT_TRUE returns from the lambda only, so run goes on with an empty
                // result.
                ASSERT_TRUE(ko_obj_is_small_int(lhs) && ko_obj_is_small_int(rhs));
            }
            // Big operands go straight to the slot; the grid goes through the runtime.
            ko_obj_t r = ko_obj_is_small_int(lhs) && ko_obj_is_small_int(rhs)
                             ? ko_binary_op(b->op, lhs, rhs)
                             : (b->op == KO_BINARY_OP_NOT_EQUAL ? ko_binary_op(b->op, lhs, rhs)
                                                                : ko_obj_int_binary_op(b->op, lhs, rhs));
            // Comparisons give one of the two bool objects, so identity is enough. They are taken
            // out first because the later branches read r as a tuple, a float or an integer.
            if (r == ko_const_true || r == ko_const_false) {
                result = r == ko_const_true ? "1" : "0";
            } else if (b->op == KO_BINARY_OP_DIVMOD) {
                // Quotient and remainder are joined by one space, just as the test joins the
                // expected fields: 7 by -2 gives "-4 -1".
                size_t n;
                ko_obj_t *items;
                ko_obj_tuple_get(r, &n, &items);
                result = hex_of(items[0]) + " " + hex_of(items[1]);
            } else if (b->op == KO_BINARY_OP_TRUE_DIVIDE) {
                // Both sides are compared as float objects and not as text, so the spelling in the
                // table does not matter and nan can match nan. A match hands back the table's own
                // text; a mismatch shows the repr.
                ko_float_t expect = f.back() == "nan" ? NAN : std::strtof(f.back().c_str(), nullptr);
                result = r == ko_obj_new_float(expect) ? f.back() : repr(r);
            } else {
                // The flag beside this text is strict both ways: a value in the small range must
                // be a small int, and one outside it must not be.
                result = hex_of(r);
                *encoding_ok = ko_obj_is_small_int(r) == value_fits_small(result);
            }
        } else if (op == "neg" || op == "invert" || op == "abs" || op == "bool" || op == "hash") {
            ko_unary_op_t u = op == "neg"      ? KO_UNARY_OP_NEGATIVE
                              : op == "invert" ? KO_UNARY_OP_INVERT
                              : op == "abs"    ? KO_UNARY_OP_ABS
                              : op == "bool"   ? KO_UNARY_OP_BOOL
                                               : KO_UNARY_OP_HASH;
            ko_obj_t r = ko_unary_op(u, int_of(f[1]));
            result = r == ko_const_true ? "1" : r == ko_const_false ? "0" : hex_of(r);
        } else if (op == "bit_length") {
            ko_obj_t dest[2];
            ko_load_method(int_of(f[1]), KO_QSTR_bit_length, dest);
            result = hex_of(ko_call_method_n_kw(0, 0, dest));
        } else if (op == "format") {
            ko_obj_t x = int_of(f[1]);
            // "." marks an absent prefix or separator, which the formatter takes as a null pointer
            // or a zero character.
            const char *prefix = f[3] == "." ? nullptr : f[3].c_str();
            char comma = f[5] == "." ? '\0' : f[5][0];
            char stack_buf[16];
            char *buf = stack_buf;
            size_t size = sizeof(stack_buf);
            size_t len;
            char *s = ko_obj_int_formatted(&buf, &size, &len, x, std::stoi(f[2]), prefix, f[4][0], comma);
            result = hex_of_bytes(s, len);
        } else if (op == "int_text") {
            // The text is stored in hex, so it can hold spaces and control characters without
            // breaking the table's fields.
            std::string text = oracle_bytes_of_hex(f[1]);
            ko_obj_t args[2] = {ko_obj_new_str(text.data(), text.size()), ko_obj_new_small_int(std::stoi(f[2]))};
            ko_obj_t r = ko_obj_int_make_new(&ko_type_int, 2, 0, args);
            result = hex_of(r);
        } else if (op == "to_bytes") {
            // ko_load_method fills the first two slots. Two positional arguments and one keyword,
            // as a name and value pair, take the other four, matching the 2 and 1 passed to the
            // call.
            ko_obj_t dest[6];
            ko_load_method(int_of(f[1]), KO_QSTR_to_bytes, dest);
            dest[2] = ko_obj_new_small_int(std::stoi(f[2]));
            dest[3] = ko_obj_new_qstr(f[3] == "big" ? KO_QSTR_big : KO_QSTR_little);
            dest[4] = ko_obj_new_qstr(KO_QSTR_signed);
            dest[5] = f[4] == "1" ? ko_const_true : ko_const_false;
            ko_obj_t r = ko_call_method_n_kw(2, 1, dest);
            size_t len;
            const char *data = ko_obj_str_get_data_no_check(r, &len);
            result = hex_of_bytes(data, len);
        } else if (op == "from_bytes") {
            std::string data = oracle_bytes_of_hex(f[1]);
            ko_obj_t dest[4];
            // Any int object serves to look up from_bytes; the value 0 plays no part in the
            // result.
            ko_load_method(ko_obj_new_small_int(0), KO_QSTR_from_bytes, dest);
            dest[2] = ko_obj_new_str_copy(&ko_type_bytes, reinterpret_cast<const uint8_t *>(data.data()), data.size());
            dest[3] = ko_obj_new_qstr(f[2] == "big" ? KO_QSTR_big : KO_QSTR_little);
            ko_obj_t r = ko_call_method_n_kw(2, 0, dest);
            result = hex_of(r);
            *encoding_ok = ko_obj_is_small_int(r) || !value_fits_small(result);
        } else {
            ADD_FAILURE() << "unknown case " << op;
        }
    });
    if (exc != KO_OBJ_NULL) {
        return std::string("!") + qstr_str(ko_obj_get_type(exc)->name);
    }
    return result;
}

}  // namespace

TEST_F(IntTable, MatchesCPython) {
    OracleTable table(NUMBERS_VECTORS_PATH);
    size_t cases = 0;
    int failures = 0;
    for (const OracleCase &c : table.cases()) {
        // n_in counts the operation name as well: to_bytes has name, value, length, order and
        // signedness, so its expected text starts at f[5]. Operators with two operands, grid cases
        // and int_text take the final 3.
        const Fields &f = c.fields;
        // The expected text is every field after the operands.
        size_t n_in = f[0] == "to_bytes"     ? 5
                      : f[0] == "format"     ? 6
                      : f[0] == "from_bytes" ? 3
                      : (f[0] == "neg" || f[0] == "invert" || f[0] == "abs" || f[0] == "bool" || f[0] == "hash" ||
                         f[0] == "bit_length")
                          ? 2
                          : 3;
        std::string expect;
        for (size_t i = n_in; i < f.size(); ++i) {
            expect += (i > n_in ? " " : "") + f[i];
        }
        bool encoding_ok;
        std::string got = run(f, &encoding_ok);
        // The count rises only on a mismatch, since && stops early. The first 20 are printed and
        // the rest only counted, so a broad breakage stays readable.
        if ((got != expect || !encoding_ok) && ++failures <= 20) {
            ADD_FAILURE() << c.text() << "\n  got " << got << (encoding_ok ? "" : " (wrong encoding)");
        }
        // Results are dropped at once; a fresh heap every few thousand cases keeps memory bounded.
        if (++cases % 4000 == 0) {
            // No object may live across this restart. Only std::string values and counters are
            // kept between cases, so the old heap can go.
            TearDown();
            SetUp();
        }
    }
    EXPECT_EQ(failures, 0);
    // Guards against a short or empty table, which would otherwise pass with no failures.
    EXPECT_GT(cases, 300000u);
}
