// Every operation against the table of cases that CPython's int computed at build time.
#include "mpz_fixture.h"
#include "oracle_table.h"

#include <bit>
#include <cstdlib>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

// The table's cases of one operation.
std::vector<const OracleCase *> cases_of(const std::string &op) {
    // The static local is built on the first call and lives until the program ends, so the table
    // is loaded once and the case pointers handed out stay usable in the tests.
    static const OracleTable table(MPZ_VECTORS_PATH);
    return table.cases_of(op);
}

// A value that a machine int holds, as the int type passes small operands.
bool as_machine_int(const std::string &hex, ko_int_t *v) {
    // Nine characters are enough for a minus sign and eight hex digits, the longest text an int32
    // can need: "-80000000" is INT32_MIN. Longer text is refused here, before the conversion could
    // saturate on a huge value.
    if (hex.size() > 9) {
        return false;
    }
    long long x = std::strtoll(hex.c_str(), nullptr, 16);
    // The length test alone lets too much through: "ffffffff" has eight characters but is
    // 4294967295, above INT32_MAX.
    if (x < INT32_MIN || x > INT32_MAX) {
        return false;
    }
    *v = static_cast<ko_int_t>(x);
    // The output is written only on success, so callers must test the result before they use v.
    return true;
}

// Counts mismatches and reports the first few with the case that showed them.
class Report {
public:
    void expect(bool ok, const OracleCase &c, const char *what, const std::string &got) {
        // The increment sits behind !ok, so passing checks do not count. From the thirteenth
        // failure on, mismatches are still counted but no longer printed, which keeps a broken
        // operation from flooding the log.
        if (!ok && ++failures_ <= 12) {
            ADD_FAILURE() << "case: " << c.text().substr(0, 400) << "\n  " << what << " gave " << got.substr(0, 400);
        }
    }
    // Runs when the test's scope ends and gives the full total, including the failures that were
    // not printed.
    ~Report() { EXPECT_EQ(failures_, 0) << "mismatching results"; }

private:
    int failures_ = 0;
};

using BinaryOp = void (*)(mpz_t *, const mpz_t *, const mpz_t *);

class MpzTable : public MpzTest {
protected:
    // Each case four ways: into one reused destination (its stale digits must never matter), in
    // place over either operand, and with a machine-int operand in a two-digit fixed record.
    static void check_binary(const char *op, BinaryOp fn) {
        const auto cases = cases_of(op);
        // An empty or truncated table would make the loop below pass without checking anything.
        // The assertion returns from this helper only, not from the test that called it.
        ASSERT_GT(cases.size(), 1000u) << "table has no " << op << " cases";
        Report report;
        Big dest;
        for (const OracleCase *c : cases) {
            // The operands are in fields 1 and 2 and the expected result in field 3, all as hex
            // text in the exact form that hex_of prints, since they are compared as strings.
            const Fields &f = c->fields;
            Big a(f[1]), b(f[2]);
            const std::string &want = f[3];
            fn(&dest.z, &a.z, &b.z);
            report.expect(hex_of(dest) == want, *c, "into a destination", hex_of(dest));
            report.expect(hex_of(a) == f[1] && hex_of(b) == f[2], *c, "operands after", hex_of(a) + " " + hex_of(b));
            {
                // The in-place calls work on fresh copies, because they overwrite their operand
                // while a and b are still needed by the later checks.
                Big d(f[1]);
                fn(&d.z, &d.z, &b.z);
                report.expect(hex_of(d) == want, *c, "over lhs", hex_of(d));
            }
            {
                // For subtraction, power and other operations where order matters, this catches a
                // destination written before the right operand has been fully read.
                Big d(f[2]);
                fn(&d.z, &a.z, &d.z);
                report.expect(hex_of(d) == want, *c, "over rhs", hex_of(d));
            }
            ko_int_t v;
            // Digits are 16 bits wide, so two of them hold any int32 magnitude: INT32_MIN becomes
            // the digits 0x0000 and 0x8000. The storage is on the stack and cannot grow, so the
            // fixed record is only ever passed as a source.
            mpz_dig_t fixed_dig[2];
            mpz_t fixed;
            if (as_machine_int(f[2], &v)) {
                mpz_init_fixed_from_int(&fixed, fixed_dig, 2, v);
                fn(&dest.z, &a.z, &fixed);
                report.expect(hex_of(dest) == want, *c, "with fixed rhs", hex_of(dest));
            }
            if (as_machine_int(f[1], &v)) {
                mpz_init_fixed_from_int(&fixed, fixed_dig, 2, v);
                fn(&dest.z, &fixed, &b.z);
                report.expect(hex_of(dest) == want, *c, "with fixed lhs", hex_of(dest));
            }
        }
    }
};

TEST_F(MpzTable, Add) {
    check_binary("add", mpz_add_inpl);
}
TEST_F(MpzTable, Subtract) {
    check_binary("sub", mpz_sub_inpl);
}
TEST_F(MpzTable, Multiply) {
    check_binary("mul", mpz_mul_inpl);
}
// Negative numbers act as if their sign bit ran on forever to the left, so -1 & 5 is 5 and -1 ^ 5
// is -6.
TEST_F(MpzTable, AndOnTwosComplement) {
    check_binary("and", mpz_and_inpl);
}
TEST_F(MpzTable, OrOnTwosComplement) {
    check_binary("or", mpz_or_inpl);
}
TEST_F(MpzTable, XorOnTwosComplement) {
    check_binary("xor", mpz_xor_inpl);
}
TEST_F(MpzTable, PowerWithSmallExponents) {
    check_binary("pow", mpz_pow_inpl);
}

TEST_F(MpzTable, Compare) {
    Report report;
    for (const OracleCase *c : cases_of("cmp")) {
        const Fields &f = c->fields;
        Big a(f[1]), b(f[2]);
        int want = std::atoi(f[3].c_str());
        // The result must equal the table's number exactly; having the same sign is not enough.
        report.expect(mpz_cmp(&a.z, &b.z) == want, *c, "cmp", std::to_string(mpz_cmp(&a.z, &b.z)));
        report.expect(mpz_cmp(&b.z, &a.z) == -want, *c, "reversed cmp", std::to_string(mpz_cmp(&b.z, &a.z)));
    }
}

TEST_F(MpzTable, FloorDivisionAndModulo) {
    const auto cases = cases_of("divmod");
    ASSERT_GT(cases.size(), 1000u);
    Report report;
    Big q, r;
    for (const OracleCase *c : cases) {
        const Fields &f = c->fields;
        Big a(f[1]), b(f[2]);
        // Quotients round toward minus infinity and the remainder takes the divisor's sign: -7
        // divided by 2 gives -4 and 1, not -3 and -1. Both outputs are reused across cases, so
        // they start out holding the previous answer.
        mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
        report.expect(hex_of(q) == f[3] && hex_of(r) == f[4], *c, "divmod", hex_of(q) + " " + hex_of(r));
        report.expect(hex_of(a) == f[1] && hex_of(b) == f[2], *c, "operands after", hex_of(a) + " " + hex_of(b));
        ko_int_t v;
        if (as_machine_int(f[2], &v)) {
            mpz_dig_t fixed_dig[2];
            mpz_t fixed;
            mpz_init_fixed_from_int(&fixed, fixed_dig, 2, v);
            mpz_divmod_inpl(&q.z, &r.z, &a.z, &fixed);
            report.expect(hex_of(q) == f[3] && hex_of(r) == f[4], *c, "fixed divisor", hex_of(q) + " " + hex_of(r));
        }
    }
}

TEST_F(MpzTable, ShiftsIncludingNegativesAndHugeCounts) {
    Report report;
    Big dest;
    for (const char *op : {"shl", "shr"}) {
        const auto cases = cases_of(op);
        ASSERT_GT(cases.size(), 1000u);
        for (const OracleCase *c : cases) {
            const Fields &f = c->fields;
            Big a(f[1]);
            ko_uint_t n = static_cast<ko_uint_t>(std::strtoul(f[2].c_str(), nullptr, 10));
            // The third letter tells "shl" from "shr".
            if (op[2] == 'l') {
                mpz_shl_inpl(&dest.z, &a.z, n);
                report.expect(hex_of(dest) == f[3], *c, "shl", hex_of(dest));
                // This overwrites a, so it has to come after the shift into dest.
                mpz_shl_inpl(&a.z, &a.z, n);
                report.expect(hex_of(a) == f[3], *c, "shl in place", hex_of(a));
            } else {
                mpz_shr_inpl(&dest.z, &a.z, n);
                report.expect(hex_of(dest) == f[3], *c, "shr", hex_of(dest));
                report.expect(hex_of(a) == f[1], *c, "operand after", hex_of(a));
            }
        }
    }
}

TEST_F(MpzTable, UnaryOperationsBitLengthHashAndMachineInt) {
    Report report;
    Big dest;
    using UnaryOp = void (*)(mpz_t *, const mpz_t *);
    // The order matters: entry i is checked against field 2 + i, so neg, not and abs must match
    // the table's columns.
    const std::pair<UnaryOp, const char *> ops[] = {
        {mpz_neg_inpl, "neg"}, {mpz_not_inpl, "not"}, {mpz_abs_inpl, "abs"}};
    for (const OracleCase *c : cases_of("un")) {
        const Fields &f = c->fields;
        Big a(f[1]);
        for (size_t i = 0; i < 3; ++i) {
            ops[i].first(&dest.z, &a.z);
            report.expect(hex_of(dest) == f[2 + i], *c, ops[i].second, hex_of(dest));
            Big d(f[1]);
            ops[i].first(&d.z, &d.z);
            report.expect(hex_of(d) == f[2 + i], *c, ops[i].second, hex_of(d));
        }
        report.expect(mpz_num_bits(&a.z) == std::strtoul(f[5].c_str(), nullptr, 10), *c, "bit length",
                      std::to_string(mpz_num_bits(&a.z)));
        report.expect(mpz_hash(&a.z) == std::atol(f[6].c_str()), *c, "hash", std::to_string(mpz_hash(&a.z)));
        // The value is a marker: a refused conversion must leave it untouched, which is checked
        // below.
        ko_int_t v = 12345;
        bool fits = mpz_as_int_checked(&a.z, &v);
        bool want_fits = f[7] == "1";
        // The expected value in field 8 is compared only when the conversion succeeded.
        report.expect(fits == want_fits && (!fits || v == std::strtol(f[8].c_str(), nullptr, 16)), *c, "machine int",
                      std::to_string(fits) + " " + std::to_string(v));
        if (!fits) {
            report.expect(v == 12345, *c, "refused machine int stored", std::to_string(v));
        }
    }
}

// The buffer size the int type gives its text: digits of at least floor(log2 base) bits each.
size_t text_room(const mpz_t *z, unsigned base, const char *prefix, char comma) {
    // Rounding log2 of the base down can only overestimate the digit count. For base 10, bit_width
    // is 4, so each digit counts as 3 bits, and 32 bits give 32 / 3 + 1 = 11 digits. The base must
    // be at least 2, or the divisor would be zero.
    size_t digits = mpz_max_num_bits(z) / static_cast<size_t>(std::bit_width(base) - 1) + 1;
    size_t seps = comma == 0 ? 0 : digits / (base == 10 ? 3 : 4);
    // The last 2 bytes are for a minus sign and the terminating NUL. With 32 bits in base 10 and
    // commas, the room is 11 + 3 + 2 = 16, and "-2,147,483,648" needs 15.
    return digits + seps + (prefix ? std::strlen(prefix) : 0) + 2;
}

TEST_F(MpzTable, TextInBases2To36) {
    const auto cases = cases_of("str");
    ASSERT_GT(cases.size(), 1000u);
    Report report;
    for (const OracleCase *c : cases) {
        const Fields &f = c->fields;
        unsigned base = static_cast<unsigned>(std::atoi(f[1].c_str()));
        // A lone "." in the table means no prefix, and likewise no separator in field 4.
        const char *prefix = f[2] == "." ? nullptr : f[2].c_str();
        char base_char = f[3][0];
        char comma = f[4] == "." ? 0 : f[4][0];
        Big x(f[5]);
        const std::string &want = f[6];
        size_t room = text_room(&x.z, base, prefix, comma);
        // Eight spare bytes follow the room, filled with a marker so that a write just past the
        // end shows up.
        std::vector<char> buf(room + 8, '\x5a');
        size_t len = mpz_as_str_inpl(&x.z, base, prefix, base_char, comma, buf.data());
        std::string got(buf.data(), std::min(len, buf.size()));
        report.expect(got == want && buf[len] == '\0', *c, "text", got);
        // The length leaves out the NUL, hence the + 1. The byte at index room is the first one
        // the conversion may not touch.
        report.expect(len + 1 <= room && buf[room] == '\x5a', *c, "room", std::to_string(len));
        report.expect(hex_of(x) == f[5], *c, "value after", hex_of(x));
    }
}

TEST_F(MpzTable, DigitTextInBases2To36StopsAtTheFirstOtherByte) {
    Report report;
    Big dest;
    for (const OracleCase *c : cases_of("parse")) {
        const Fields &f = c->fields;
        unsigned base = static_cast<unsigned>(std::atoi(f[1].c_str()));
        bool neg = f[2] == "1";
        std::string text = oracle_bytes_of_hex(f[3]);
        // The length is passed explicitly, so the text needs no terminator and may hold any byte.
        // The return value is the number of bytes consumed: "12ab" in base 10 uses 2 and gives hex
        // c.
        size_t used = mpz_set_from_str(&dest.z, text.data(), text.size(), neg, base);
        report.expect(used == std::strtoul(f[4].c_str(), nullptr, 10) && hex_of(dest) == f[5], *c, "parse",
                      std::to_string(used) + " " + hex_of(dest));
    }
}

TEST_F(MpzTable, ToBytesBothOrdersSignedAndUnsigned) {
    Report report;
    for (const OracleCase *c : cases_of("tobytes")) {
        const Fields &f = c->fields;
        Big x(f[1]);
        size_t len = std::strtoul(f[2].c_str(), nullptr, 10);
        bool big = f[3] == "1", as_signed = f[4] == "1", want_fits = f[5] == "1";
        std::string want = oracle_bytes_of_hex(f[6]);
        // Four marker bytes follow the requested length. With a length of zero, the first byte of
        // the buffer is already a marker and must survive.
        std::vector<uint8_t> buf(len + 4, 0xa5);
        bool fits = mpz_as_bytes(&x.z, big, as_signed, len, buf.data());
        std::string got(buf.begin(), buf.begin() + static_cast<long>(len));
        report.expect(fits == want_fits, *c, "fit", std::to_string(fits));
        // The bytes are compared even when the value does not fit, so the output of a refused
        // conversion is also fixed by the table.
        report.expect(got == want && buf[len] == 0xa5, *c, "bytes", std::to_string(got.size()));
    }
}

TEST_F(MpzTable, FromBytesBothOrders) {
    Report report;
    Big dest;
    for (const OracleCase *c : cases_of("frombytes")) {
        const Fields &f = c->fields;
        std::string data = oracle_bytes_of_hex(f[2]);
        mpz_set_from_bytes(&dest.z, f[1] == "1", data.size(), reinterpret_cast<const uint8_t *>(data.data()));
        report.expect(hex_of(dest) == f[3], *c, "from bytes", hex_of(dest));
    }
}

TEST_F(MpzTable, FromFloatTruncatesTowardZero) {
    Report report;
    Big dest;
    for (const OracleCase *c : cases_of("fromfloat")) {
        const Fields &f = c->fields;
        // The table stores the float's bit pattern, so no decimal parsing can round it: 3fc00000
        // is exactly 1.5, which truncates to 1.
        float x = std::bit_cast<float>(static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 16)));
        mpz_set_from_float(&dest.z, x);
        report.expect(hex_of(dest) == f[2], *c, "from float", hex_of(dest));
    }
}

TEST_F(MpzTable, ToFloatRoundsAtEachDigit) {
    Report report;
    for (const OracleCase *c : cases_of("float")) {
        const Fields &f = c->fields;
        Big x(f[1]);
        uint32_t got = std::bit_cast<uint32_t>(mpz_as_float(&x.z));
        // Comparing bits instead of floats means an error in the last place fails, and 0 and -0
        // count as different.
        report.expect(got == std::strtoul(f[2].c_str(), nullptr, 16), *c, "float bits", std::to_string(got));
    }
}

TEST_F(MpzTable, FromSixtyFourBitsSignedAndUnsigned) {
    Report report;
    Big dest;
    for (const OracleCase *c : cases_of("ll")) {
        const Fields &f = c->fields;
        // Parsed as unsigned because strtoll would clamp patterns with the top bit set. The
        // pattern ffffffffffffffff becomes -1 here, and the flag in field 2 decides whether it is
        // read as -1 or as 2^64 - 1.
        long long bits = static_cast<long long>(std::strtoull(f[1].c_str(), nullptr, 16));
        mpz_set_from_ll(&dest.z, bits, f[2] == "1");
        report.expect(hex_of(dest) == f[3], *c, "from 64 bits", hex_of(dest));
    }
}

}  // namespace
