// The table parser: positional and keyword mixing, defaults, required and keyword-only entries,
// surplus arguments, conversions, and which error wins when several apply.
#include <cstdint>
#include <vector>

#include "args_fixture.h"
#include "py/argcheck.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objlist.h"

namespace {

// An object whose length is its one field: a stand-in for an empty or a full container.
struct sized_obj_t {
    // The header comes first so that a pointer to the struct also serves as an object pointer,
    // from which the type can be read.
    ko_obj_base_t base;
    ko_int_t len;
};
// Answers the length query alone and returns null for other operators, meaning unsupported. A
// truth test therefore has to fall back on the length: 0 makes empty_obj false and 2 makes
// full_obj true.
ko_obj_t sized_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    if (op == KO_UNARY_OP_LEN) {
        return ko_obj_new_small_int(static_cast<sized_obj_t *>(KO_OBJ_TO_PTR(self_in))->len);
    }
    return KO_OBJ_NULL;
}
KO_DEFINE_CONST_OBJ_TYPE(sized_type, KO_QSTR_object, KO_TYPEFLAG_NONE, unary_op, sized_unary_op);
sized_obj_t empty_obj = {{&sized_type}, 0};
sized_obj_t full_obj = {{&sized_type}, 2};

// A word none of the parser's conversions produce, to see which slots were written.
const ko_obj_t kUnwritten = KO_OBJ_FROM_WORD(0xdeadbee0u);

// Holds two argument tables, the output slots and the flattened call, so that a test need only
// state its positionals and keywords. The tables are filled for each test because their names are
// interned at run time.
class Parse : public ArgsTest {
protected:
    void SetUp() override {
        ArgsTest::SetUp();
        q_length = qstr_from_str("length");
        q_byteorder = qstr_from_str("byteorder");
        q_signed = qstr_from_str("signed");
        q_big = qstr_from_str("big");
        q_first = qstr_from_str("first");
        q_second = qstr_from_str("second");
        q_third = qstr_from_str("third");
        q_bogus = qstr_from_str("bogus");
        // The shape of int.to_bytes: length, byteorder, and signed by keyword only.
        to_bytes[0] = {static_cast<uint16_t>(q_length), KO_ARG_INT, {.u_int = 1}};
        // The union member that is set must match the entry's kind, since the default is read back
        // through that same member: u_int for an int entry, u_obj for an object, u_bool for a
        // bool.
        to_bytes[1] = {static_cast<uint16_t>(q_byteorder), KO_ARG_OBJ, {.u_obj = ko_obj_new_qstr(q_big)}};
        to_bytes[2] = {static_cast<uint16_t>(q_signed), KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}};
        // Two required entries followed by an optional one let the tests tell apart a missing
        // argument, a failed conversion further on and a surplus argument.
        needs[0] = {static_cast<uint16_t>(q_first), KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}};
        needs[1] = {static_cast<uint16_t>(q_second), KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_obj = KO_OBJ_NULL}};
        needs[2] = {static_cast<uint16_t>(q_third), KO_ARG_INT, {.u_int = 3}};
        // Marks the slots before parsing, so that a slot the parser never reached can be told from
        // one that was given a default.
        for (ko_arg_val_t &v : out) {
            v.u_obj = kUnwritten;
        }
    }

    static ko_obj_t q(qstr name) { return ko_obj_new_qstr(name); }
    static ko_obj_t i(ko_int_t v) { return ko_obj_new_small_int(v); }

    // Calls the array form: positionals, then (name, value) pairs. Raises cross this frame, so it
    // holds only references; the argument array is a member.
    void parse(const ko_arg_t *table, size_t n_allowed, const std::vector<ko_obj_t> &pos,
               const std::vector<std::pair<qstr, ko_obj_t>> &kws) {
        // Builds one flat array: the positionals, then each name followed by its value. One
        // positional 5 with signed=True becomes 5, 'signed', True, passed on with the counts 1 and
        // 1.
        call_args = pos;
        for (const auto &kw : kws) {
            call_args.push_back(q(kw.first));
            call_args.push_back(kw.second);
        }
        // The keyword count is in pairs, not words. The data pointer is taken after the last
        // push_back because growing the vector may move its storage.
        ko_arg_parse_all_kw_array(pos.size(), kws.size(), call_args.data(), n_allowed, table, out);
    }

    qstr q_length, q_byteorder, q_signed, q_big, q_first, q_second, q_third, q_bogus;
    ko_arg_t to_bytes[3];
    ko_arg_t needs[3];
    ko_arg_val_t out[4];
    std::vector<ko_obj_t> call_args;
};

TEST_F(Parse, DefaultsFillEveryEntryNotGiven) {
    EXPECT_NO_RAISE([&] { parse(to_bytes, 3, {}, {}); });
    EXPECT_EQ(out[0].u_int, 1);
    EXPECT_EQ(out[1].u_obj, q(q_big));
    EXPECT_FALSE(out[2].u_bool);

    // The form with no keyword map at all behaves the same.
    for (ko_arg_val_t &v : out) {
        v.u_obj = kUnwritten;
    }
    // A null keyword map must count as no keywords, not be followed as a pointer.
    EXPECT_NO_RAISE([&] { ko_arg_parse_all(0, nullptr, nullptr, 3, to_bytes, out); });
    EXPECT_EQ(out[0].u_int, 1);
    EXPECT_EQ(out[1].u_obj, q(q_big));
    EXPECT_FALSE(out[2].u_bool);
}

TEST_F(Parse, PositionalsAndKeywordsMix) {
    ko_obj_t little = q(KO_QSTR_little);
    struct Case {
        std::vector<ko_obj_t> pos;
        std::vector<std::pair<qstr, ko_obj_t>> kws;
        ko_int_t length;
        ko_obj_t byteorder;
        bool is_signed;
    };
    // Keywords may come in any order, as the rows with signed before length show. Conversion
    // applies to both forms: True given for length becomes 1, and 1 given for signed becomes true.
    // A length of -2 passes because the parser converts but checks no range; that is left to the
    // validators.
    const Case cases[] = {
        {{i(5)}, {}, 5, q(q_big), false},
        {{i(5), little}, {}, 5, little, false},
        {{i(5)}, {{q_signed, ko_const_true}, {q_byteorder, little}}, 5, little, true},
        {{}, {{q_length, i(7)}}, 7, q(q_big), false},
        {{}, {{q_signed, i(1)}, {q_length, i(-2)}}, -2, q(q_big), true},
        {{ko_const_true}, {}, 1, q(q_big), false},
    };
    // The slots are not marked again between cases, so checking all three each time also proves
    // that defaults overwrite what the previous case left behind.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos.size() << " positionals, " << c.kws.size() << " keywords");
        EXPECT_NO_RAISE([&] { parse(to_bytes, 3, c.pos, c.kws); });
        EXPECT_EQ(out[0].u_int, c.length);
        EXPECT_EQ(out[1].u_obj, c.byteorder);
        EXPECT_EQ(out[2].u_bool, c.is_signed);
    }
}

// The rows pin down one order. Entries are handled in table order, and each may fail as
// keyword-only, missing or unconvertible; then surplus positionals are reported, and unknown
// keywords last. With (1.5, 2, True), entry 0 fails to convert before entry 2 can complain of
// being keyword-only, so the float error wins.
TEST_F(Parse, ErrorOrderTable) {
    ko_obj_t flt = ko_obj_new_float(1.5f);
    struct Case {
        const char *what;
        bool needs_table;
        std::vector<ko_obj_t> pos;
        std::vector<std::pair<qstr, ko_obj_t>> kws;
        const ko_obj_type_t *type;
        const char *message;
    };
    // Two keyword rows are easy to misread. With length given by position and by name, the entry
    // takes the positional, so the keyword is left over and reported as unexpected. With length
    // given twice by name, just one of two pairs is used, yet both names are in the table, so
    // there is no unknown name to report and the general message appears.
    const Case cases[] = {
        {"keyword-only entry reached positionally",
         false,
         {i(1), i(2), ko_const_true},
         {},
         &ko_type_TypeError,
         "extra positional arguments given"},
        {"more positionals than the kw-only entry",
         false,
         {i(1), i(2), i(3), i(4)},
         {},
         &ko_type_TypeError,
         "extra positional arguments given"},
        {"conversion before the kw-only check",
         false,
         {flt, i(2), ko_const_true},
         {},
         &ko_type_TypeError,
         "can't convert float to int"},
        {"unknown keyword",
         false,
         {i(1), i(2)},
         {{q_bogus, i(1)}},
         &ko_type_TypeError,
         "unexpected keyword argument 'bogus'"},
        {"keyword for an entry given positionally",
         false,
         {i(1)},
         {{q_length, i(2)}},
         &ko_type_TypeError,
         "unexpected keyword argument 'length'"},
        {"conversion before the unknown keyword",
         false,
         {},
         {{q_bogus, i(1)}, {q_length, flt}},
         &ko_type_TypeError,
         "can't convert float to int"},
        {"every keyword names an entry, one twice",
         false,
         {},
         {{q_length, i(1)}, {q_length, i(2)}},
         &ko_type_TypeError,
         "extra keyword arguments given"},
        {"the first unknown key in map order",
         false,
         {},
         {{q_first, i(1)}, {q_bogus, i(2)}},
         &ko_type_TypeError,
         "unexpected keyword argument 'first'"},
        {"missing required entry", true, {}, {}, &ko_type_TypeError, "'first' argument required"},
        {"required before a later conversion",
         true,
         {i(1)},
         {{q_third, flt}},
         &ko_type_TypeError,
         "'second' argument required"},
        {"required before an unknown keyword",
         true,
         {},
         {{q_second, i(2)}, {q_bogus, i(1)}},
         &ko_type_TypeError,
         "'first' argument required"},
        {"surplus positional after every entry",
         true,
         {i(1), i(2), i(3), i(4)},
         {},
         &ko_type_TypeError,
         "extra positional arguments given"},
        {"conversion before the surplus positional",
         true,
         {i(1), i(2), flt, i(4)},
         {},
         &ko_type_TypeError,
         "can't convert float to int"},
        {"surplus positional before the unknown keyword",
         true,
         {i(1), i(2), i(3), i(4)},
         {{q_bogus, i(1)}},
         &ko_type_TypeError,
         "extra positional arguments given"},
        {"required entries given by keyword", true, {}, {{q_second, i(2)}, {q_first, i(1)}}, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A null type in the row means that nothing may be raised. Comparing type names instead of
        // pointers makes a failure readable and covers the null case too.
        Raised r = raised_by([&] { parse(c.needs_table ? needs : to_bytes, 3, c.pos, c.kws); });
        EXPECT_EQ(type_name(r.type), type_name(c.type));
        EXPECT_EQ(r.message, c.message);
    }
}

// Entry 0 takes 4 and is stored, then entry 1 is missing and raises, so entry 2 is never looked at
// even though its float could not be converted. After an error the output is partly filled and a
// caller must not use it.
TEST_F(Parse, EntriesAfterAnErrorAreNotWritten) {
    ko_obj_t flt = ko_obj_new_float(2.5f);
    const std::vector<ko_obj_t> pos = {i(4)};
    const std::vector<std::pair<qstr, ko_obj_t>> kws = {{q_third, flt}};
    Raised r = raised_by([&] { parse(needs, 3, pos, kws); });
    EXPECT_EQ(r.message, "'second' argument required");
    EXPECT_EQ(out[0].u_int, 4);
    EXPECT_EQ(out[1].u_obj, kUnwritten);
    EXPECT_EQ(out[2].u_obj, kUnwritten);
}

TEST_F(Parse, ConversionsByKind) {
    static const ko_arg_t flag[] = {{KO_QSTR_value, KO_ARG_BOOL, {.u_bool = true}}};
    // Truth follows the language's own rules, not the word's bits: None and 0.0 are false although
    // their words need not be zero, and -1 is true. The two sized objects answer through their
    // length.
    const std::pair<ko_obj_t, bool> truths[] = {
        {i(0), false},
        {ko_const_none, false},
        {ko_const_false, false},
        {q(KO_QSTR_), false},
        {ko_obj_new_float(0.0f), false},
        {KO_OBJ_FROM_PTR(&empty_obj), false},
        {i(-1), true},
        {ko_const_true, true},
        {q(q_big), true},
        {ko_obj_new_float(0.5f), true},
        {KO_OBJ_FROM_PTR(&full_obj), true},
    };
    for (auto &t : truths) {
        // Marked again for each row so that a result left by the previous row cannot pass for this
        // one.
        out[0].u_obj = kUnwritten;
        EXPECT_NO_RAISE([&] { parse(flag, 1, {t.first}, {}); });
        EXPECT_EQ(out[0].u_bool, t.second) << "word " << std::hex << KO_OBJ_WORD(t.first);
    }

    static const ko_arg_t number[] = {{KO_QSTR_value, KO_ARG_INT, {.u_int = 0}}};
    EXPECT_NO_RAISE([&] { parse(number, 1, {ko_const_true}, {}); });
    EXPECT_EQ(out[0].u_int, 1);
    EXPECT_NO_RAISE([&] { parse(number, 1, {ko_obj_new_int(INT32_MIN + 1)}, {}); });
    EXPECT_EQ(out[0].u_int, INT32_MIN + 1);
    // These vectors are built outside the lambdas on purpose. A raise leaves by a jump that runs
    // no destructors, so a vector made inside the raising call would never be freed.
    const std::vector<ko_obj_t> a_float = {ko_obj_new_float(1.0f)};
    // 1 << 32 is 4294967296, one more than 32 bits can hold, and its low 32 bits are all zero. A
    // conversion that merely cut the value down would return 0 without complaint; this one must
    // raise.
    const std::vector<ko_obj_t> too_big = {ko_obj_new_int_from_ll(1LL << 32)};
    const std::vector<std::pair<qstr, ko_obj_t>> none;
    EXPECT_RAISES([&] { parse(number, 1, a_float, none); }, ko_type_TypeError, "can't convert float to int");
    EXPECT_RAISES([&] { parse(number, 1, too_big, none); }, ko_type_OverflowError,
                  "overflow converting long int to machine word");

    // An object entry with a null default tells "not given" from None.
    static const ko_arg_t maybe[] = {{KO_QSTR_value, KO_ARG_OBJ, {.u_rom_obj = nullptr}}};
    EXPECT_NO_RAISE([&] { parse(maybe, 1, {}, {}); });
    EXPECT_EQ(out[0].u_obj, KO_OBJ_NULL);
    EXPECT_NO_RAISE([&] { parse(maybe, 1, {ko_const_none}, {}); });
    EXPECT_EQ(out[0].u_obj, ko_const_none);
    ko_obj_t given = ko_obj_new_list(0, nullptr);
    EXPECT_NO_RAISE([&] { parse(maybe, 1, {}, {{KO_QSTR_value, given}}); });
    EXPECT_EQ(out[0].u_obj, given);
}

// Keywords from a ** mapping arrive in an ordinary map whose keys may be str objects.
TEST_F(Parse, KeywordMapWithStrKeys) {
    ko_map_t kws;
    // Room for two entries covers both keywords added below.
    ko_map_init(&kws, 2);
    const char *text = "length";
    // The same text was interned in SetUp, so a copy is forced to get a separate heap string. The
    // assertion guards the point of the test: with an interned key, a lookup that compared words
    // alone would also succeed.
    ko_obj_t heap_length = ko_obj_new_str_copy(&ko_type_str, reinterpret_cast<const uint8_t *>(text), 6);
    ASSERT_FALSE(ko_obj_is_qstr(heap_length));
    ko_map_lookup(&kws, heap_length, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = i(9);
    // The table names its entry by qstr while the map's key is a heap string, so the match has to
    // be made on the text.
    EXPECT_NO_RAISE([&] { ko_arg_parse_all(0, nullptr, &kws, 3, to_bytes, out); });
    EXPECT_EQ(out[0].u_int, 9);

    const char *unknown = "no_such_argument";
    ko_obj_t heap_unknown = ko_obj_new_str(unknown, std::strlen(unknown));
    ASSERT_FALSE(ko_obj_is_qstr(heap_unknown));
    // The length key stays in the map, so the parser now uses one of two keywords and must search
    // for the other. The message has to name the unused key, and must take its text from a string
    // that is not a qstr.
    ko_map_lookup(&kws, heap_unknown, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = i(1);
    EXPECT_RAISES([&] { ko_arg_parse_all(0, nullptr, &kws, 3, to_bytes, out); }, ko_type_TypeError,
                  "unexpected keyword argument 'no_such_argument'");
}

TEST_F(Parse, UnsupportedKeywordsAndInvalidValues) {
    EXPECT_RAISES([] { ko_arg_error_unimpl_kw(); }, ko_type_NotImplementedError,
                  "keyword argument(s) not implemented - use normal args instead");
    EXPECT_RAISES([] { ko_arg_error_invalid(KO_QSTR_value); }, ko_type_ValueError, "Invalid value");
}

TEST_F(Parse, KindOutsideTheThreeIsAnInternalError) {
    // The flags carry none of the bool, int or object kinds. Such a table is a mistake in native
    // code, not in the caller's arguments, so the parser stops the program instead of raising.
    static const ko_arg_t broken[] = {{KO_QSTR_value, 0, {.u_int = 0}}};
    ko_obj_t pos[] = {i(1)};
    // One positional is supplied so that the parser has a value to convert and must look at the
    // kind. The death test runs the call in a child process and matches the text against its error
    // output.
    EXPECT_DEATH(ko_arg_parse_all(1, pos, nullptr, 1, broken, out), "argument kind");
}

}  // namespace
