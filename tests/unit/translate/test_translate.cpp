// The message store: every stored message gives back its text, the compile-time lookup finds the
// record of a text however the literal is written, and the decoder follows its tables exactly.
#include "tests/unit/core/core_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "supervisor/shared/translate/decoder.h"
#include "supervisor/shared/translate/translate.h"

namespace {

struct Stored {
    const char *text;
    size_t len;
    ko_rom_error_text_t record;
    int escapes;
};

#define KO_MESSAGE(text, record, escapes) {text, sizeof(text) - 1, &record, escapes},
const Stored stored[] = {
#include "genhdr/compressed_texts.inc"
};
#undef KO_MESSAGE

std::string expand(ko_rom_error_text_t m) {
    std::vector<char> buf(decompress_length(m));
    char *out = decompress(m, buf.data());
    EXPECT_EQ(out, buf.data());
    EXPECT_EQ(out[buf.size() - 1], '\0');
    return std::string(out, buf.size() - 1);
}

const Stored *entry_of(ko_rom_error_text_t m) {
    for (const Stored &s : stored) {
        if (s.record == m) {
            return &s;
        }
    }
    return nullptr;
}

// A hand-made record: its length byte, then the bits given as '0' and '1' characters.
std::vector<uint8_t> record(uint8_t length, const std::string &bits) {
    std::vector<uint8_t> r{length};
    for (size_t i = 0; i < bits.size(); ++i) {
        if (i % 8 == 0) {
            r.push_back(0);
        }
        if (bits[i] == '1') {
            r.back() |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
    }
    return r;
}

std::string bits_of(unsigned value, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) {
        s += ((value >> i) & 1) ? '1' : '0';
    }
    return s;
}

ko_rom_error_text_t as_message(const std::vector<uint8_t> &r) {
    return reinterpret_cast<ko_rom_error_text_t>(r.data());
}

}  // namespace

using MessageStore = CoreTest;

TEST_F(MessageStore, EveryStoredMessageRoundTrips) {
    int with_escapes = 0;
    for (const Stored &s : stored) {
        ASSERT_EQ(decompress_length(s.record), s.len + 1) << s.text;
        EXPECT_EQ(expand(s.record), std::string(s.text, s.len));
        // Appending to text already there, with room to spare, adds exactly the message.
        char buf[300];
        vstr_t v;
        vstr_init_fixed_buf(&v, sizeof(buf), buf);
        vstr_add_str(&v, "<>");
        decompress_vstr(s.record, &v);
        EXPECT_EQ(std::string(v.buf, v.len), "<>" + std::string(s.text, s.len));
        with_escapes += s.escapes > 0;
    }
    EXPECT_GT(with_escapes, 0);
    // Messages of the firmware itself are stored, not only the ones of these tests.
    EXPECT_EQ(expand(KO_ERROR_TEXT("maximum recursion depth exceeded")), "maximum recursion depth exceeded");
}

TEST_F(MessageStore, LookupFindsTheRecordOfEachText) {
    static constexpr ko_rom_error_text_t empty = KO_ERROR_TEXT("");
    struct Case {
        ko_rom_error_text_t message;
        std::string text;
    } cases[] = {
        {empty, ""},
        {KO_ERROR_TEXT("tab\there, " /* a comment between */ "quote \"q\",\n"
                       "octal \101\60, hex \x42, 100%%"),
         "tab\there, quote \"q\",\noctal A0, hex B, 100%%"},
        {KO_ERROR_TEXT("caf\u00e9 \u00db\u00ff"), "caf\xc3\xa9 \xc3\x9b\xc3\xbf"},
        {KO_ERROR_TEXT("__rfloordiv__!"), "__rfloordiv__!"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(size_t(decompress_length(c.message)), c.text.size() + 1) << c.text;
        EXPECT_EQ(expand(c.message), c.text);
    }
    // One record per text, however the literal spells it.
    EXPECT_EQ(KO_ERROR_TEXT("caf\xc3\xa9 "
                            "\xc3\x9b\303\277"),
              KO_ERROR_TEXT("caf\u00e9 \u00db\u00ff"));
    EXPECT_NE(KO_ERROR_TEXT(""), KO_ERROR_TEXT("__rfloordiv__!"));
    // An interned name plus one character is the name's escape and one symbol.
    const Stored *name = entry_of(KO_ERROR_TEXT("__rfloordiv__!"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->escapes, 1);
}

TEST_F(MessageStore, LongestMessageFillsTheLengthByte) {
    ko_rom_error_text_t longest = KO_ERROR_TEXT("The longest message a record can hold is two hundred and fifty-five b"
                                                "ytes long; this one is made of adjacent literals, which the scan join"
                                                "s into one text, and nothing else in the store is any longer than thi"
                                                "s one, so it is the longest of them all.........");
    EXPECT_EQ(decompress_length(longest), 256);
    std::string text = expand(longest);
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.substr(0, 12), "The longest ");
    EXPECT_EQ(text.substr(text.size() - 20), "of them all.........");
    size_t longest_len = 0;
    for (const Stored &s : stored) {
        longest_len = std::max(longest_len, s.len);
    }
    EXPECT_EQ(longest_len, 255u);
}

// Two-bit codes 00 01 10, three-bit codes 110 111; words "ab", "(ab)c" and "(abc)(abc)d".
static const uint8_t hand_lengths[13] = {0, 3, 2};
static const mchar_t hand_values[] = {130, 0xe9, KO_MESSAGE_ESCAPE, 'x', 128};
static const mchar_t hand_words[] = {'a', 'b', 128, 'c', 129, 129, 'd'};
static const uint8_t hand_wlencount[10] = {2, 1};
static const compressed_tables_t hand = {hand_lengths, hand_values, hand_words, hand_wlencount};

static std::string decode_with(const compressed_tables_t *t, ko_rom_error_text_t m, size_t room) {
    std::vector<char> buf(room);
    vstr_t v;
    vstr_init_fixed_buf(&v, room, buf.data());
    decompress_vstr_with(t, m, &v);
    return std::string(v.buf, v.len);
}

TEST_F(MessageStore, DecoderFollowsTheTables) {
    // The canonical code of lengths 0, 1, 2: 00 is the first symbol, 010 the second, 011 the third.
    static const uint8_t abc_lengths[13] = {0, 1, 2};
    static const mchar_t abc_values[] = {'a', 'b', 'c'};
    const compressed_tables_t abc = {abc_lengths, abc_values, hand_words, hand_wlencount};
    EXPECT_EQ(decode_with(&abc,
                          as_message(record(5, "00"
                                               "010"
                                               "011"
                                               "010"
                                               "00")),
                          6),
              "abcba");

    // Nested words expand fully; code points 219 to 255 take two bytes; an escape names a name.
    std::string bits = "00"
                       "01"
                       "10" +
                       bits_of(KO_QSTR___init__, KO_MESSAGE_ESCAPE_BITS) +
                       "110"
                       "111";
    std::vector<uint8_t> m = record(20, bits);
    EXPECT_EQ(decode_with(&hand, as_message(m), 21), "abcabcd\xc3\xa9__init__xab");
    // The length byte alone ends the message: with more room nothing more is read.
    EXPECT_EQ(decode_with(&hand, as_message(m), 64), "abcabcd\xc3\xa9__init__xab");
    EXPECT_EQ(decode_with(&hand, as_message(record(0, "")), 1), "");
}

TEST_F(MessageStore, InconsistentRecordRaisesInsteadOfOverrunning) {
    // The length byte says 2, the first symbol is a 7-byte word: the fixed buffer refuses to grow.
    std::vector<uint8_t> m = record(2, "00");
    char buf[8];
    std::memset(buf, '#', sizeof(buf));
    vstr_t v;
    vstr_init_fixed_buf(&v, 3, buf);
    ko_obj_t exc = catch_raise([&] { decompress_vstr_with(&hand, as_message(m), &v); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_RuntimeError);
    EXPECT_EQ(std::string(buf + 3, 5), "#####");
}
