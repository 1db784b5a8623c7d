// The settings reader over "/settings.toml" on a RAM FAT image: the line and value grammar, the
// typed readings, the buffer limits and the error lines.
#include <cmath>
#include <cstring>
#include <string>

#include "core_fixture.h"
#include "fake_port.h"
#include "py/objstr.h"
#include "supervisor/shared/settings.h"

namespace {

// Writes small texts to a settings file on a RAM disk and reads one key back through the integer,
// string, raw and object readers. The fixture formats and mounts a fresh disk for each test and
// then hands it to the fake port as the drive. The helpers pair the error code with the value and,
// for integers and strings, with what the lookup printed. They preset the value, so that a failed
// lookup which still stored something shows up. The tables then fix the line grammar, each
// reader's own value rules and the size limits.
class SettingsTest : public CoreTest {
public:
    void SetUp() override {
        CoreTest::SetUp();
        fake_reset();
        disk = new RamDisk(2048);
        mount.fatfs.drv = disk;
        uint8_t work[512];
        ASSERT_EQ(f_mkfs(&mount.fatfs, FM_FAT | FM_SFD, 0, work, sizeof(work)), FR_OK);
        ASSERT_EQ(f_mount(&mount.fatfs), FR_OK);
        fake.drive = &mount;
    }
    void TearDown() override {
        // The drive is taken from the port before the disk goes, so no lookup can reach a deleted
        // disk.
        fake.drive = nullptr;
        delete disk;
        CoreTest::TearDown();
    }

    // Called many times within one test, so each text has to replace the previous one completely.
    void file(const std::string &text) { ASSERT_EQ(write_file(&mount.fatfs, "/settings.toml", text), FR_OK); }

    // settings_get_int: the result, the value (unchanged on failure) and what it printed.
    struct IntResult {
        settings_err_t err;
        ko_int_t value;
        std::string printed;
    };
    IntResult get_int(const char *key) {
        fake.writes.clear();
        // -12345 stands for untouched: on failure the reader must leave the caller's value alone,
        // and no expected result in the tables equals it. The output is cleared first so that
        // printed holds this lookup alone.
        IntResult r{SETTINGS_OK, -12345, ""};
        r.err = settings_get_int(key, &r.value);
        r.printed = fake.output();
        return r;
    }
    struct StrResult {
        settings_err_t err;
        std::string value;
        std::string printed;
    };
    // The buffer is filled with 0x55 and the reader is told only len bytes of it, so the byte at
    // buf[len] must survive. This needs len below 128. The value is taken as a C string and so
    // ends at the first zero byte.
    StrResult get_str(const char *key, size_t len = 64) {
        fake.writes.clear();
        char buf[128];
        std::memset(buf, 0x55, sizeof(buf));
        StrResult r{SETTINGS_OK, "", ""};
        r.err = settings_get_str(key, buf, len);
        if (r.err == SETTINGS_OK) {
            r.value = buf;
        }
        r.printed = fake.output();
        EXPECT_EQ(static_cast<uint8_t>(buf[len]), 0x55) << "nothing is written past the buffer";
        return r;
    }
    // The string starts with room for 8 bytes, so a longer value such as "bare text" has to make
    // it grow. The text is taken by length and not by terminator.
    std::pair<settings_err_t, std::string> get_raw(const char *key) {
        vstr_t v;
        vstr_init(&v, 8);
        settings_err_t err = settings_get_raw_vstr(key, &v);
        return {err, std::string(v.buf, v.len)};
    }
    std::pair<settings_err_t, ko_obj_t> get_obj(const char *key) {
        // A null object marks that nothing was stored, which the failing cases check.
        ko_obj_t value = KO_OBJ_NULL;
        settings_err_t err = settings_get_obj(key, &value);
        return {err, value};
    }

    RamDisk *disk = nullptr;
    fs_user_mount_t mount{};
};

// The common first line of a printed error. The specific message and a line end follow it.
const std::string kError = "An error occurred while retrieving 'KEY':\r\n";

// A missing drive and a missing file give the same error from each reader, and the missing file
// prints nothing, so an absent settings file stays silent.
TEST_F(SettingsTest, NoDriveOrNoFile) {
    fake.drive = nullptr;
    EXPECT_EQ(get_int("KEY").err, SETTINGS_ERR_OPEN);
    fake.drive = &mount;
    IntResult r = get_int("KEY");
    EXPECT_EQ(r.err, SETTINGS_ERR_OPEN);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(get_raw("KEY").first, SETTINGS_ERR_OPEN);
    EXPECT_EQ(get_obj("KEY").first, SETTINGS_ERR_OPEN);
    EXPECT_EQ(get_str("KEY").err, SETTINGS_ERR_OPEN);
}

// The first line whose key matches decides: after an unclosed string the later good KEY line is
// not tried. A line without "=" is passed over, and names match exactly, including case. A line
// that begins with "[", indented or not, ends the search even inside a multi-line array, which is
// why "[1]," hides the key while "  1," does not. A lone carriage return does not end a line, and
// a byte order mark becomes part of the first key.
TEST_F(SettingsTest, WhichLineIsTheKeys) {
    struct {
        const char *text;
        settings_err_t err;
        ko_int_t value;
    } cases[] = {
        {"", SETTINGS_ERR_NOT_FOUND, 0},
        {"# only a comment\n\n   \n", SETTINGS_ERR_NOT_FOUND, 0},
        {"KEY=1", SETTINGS_OK, 1},
        {"KEY = 1\n", SETTINGS_OK, 1},
        {"   \tKEY = 1\n", SETTINGS_OK, 1},
        {"KEY = 1 # one\n", SETTINGS_OK, 1},
        {"KEY = 1\r\n", SETTINGS_OK, 1},
        {"KEY\nKEY = 2\n", SETTINGS_OK, 2},
        {"KEYS = 1\n", SETTINGS_ERR_NOT_FOUND, 0},
        {"key = 1\n", SETTINGS_ERR_NOT_FOUND, 0},
        {"A = 1\nKEY = \"open\nKEY = 2\n", SETTINGS_ERR_BAD_VALUE, 0},
        {"[table]\nKEY = 1\n", SETTINGS_ERR_NOT_FOUND, 0},
        {"A = [\n  1,\n]\nKEY = 3\n", SETTINGS_OK, 3},
        {"A = [\n[1],\n]\nKEY = 3\n", SETTINGS_ERR_NOT_FOUND, 0},
        {"  [table]\nKEY = 1\n", SETTINGS_ERR_NOT_FOUND, 0},
        {"KEY =", SETTINGS_ERR_BAD_VALUE, 0},
        {"KEY =   \n", SETTINGS_ERR_BAD_VALUE, 0},
        {"\xef\xbb\xbfKEY = 1\n", SETTINGS_ERR_NOT_FOUND, 0},
        {"KEY = 1\r", SETTINGS_OK, 1},
        {"A = 1\rKEY = 2\r", SETTINGS_ERR_NOT_FOUND, 0},
    };
    for (auto c : cases) {
        file(c.text);
        IntResult r = get_int("KEY");
        EXPECT_EQ(r.err, c.err) << c.text;
        if (c.err == SETTINGS_OK) {
            EXPECT_EQ(r.value, c.value) << c.text;
        } else {
            EXPECT_EQ(r.value, -12345) << c.text;
        }
    }
    // The length is given because the text holds a zero byte, which would end a plain C string.
    // Such a byte in front of the key keeps it from being found, on the first line or a later one.
    file(std::string("\0KEY = 1\n", 9));
    EXPECT_EQ(get_int("KEY").err, SETTINGS_ERR_NOT_FOUND);
    file(std::string("A = 1\n\0KEY = 1\n", 15));
    EXPECT_EQ(get_int("KEY").err, SETTINGS_ERR_NOT_FOUND);
    // Keys are not limited to ASCII.
    file("K\xc3\xa9Y = 7\n");
    EXPECT_EQ(get_int("K\xc3\xa9Y").value, 7);
}

// The prefix picks the base: 0x is hexadecimal and a leading 0 octal, so 010 is 8 and 08 is
// invalid. Values outside 32 bits are held at the nearest limit. The text itself may have 15
// characters; a 16th gives a length error and not a clamped value. Unlike the object reader, this
// one rejects a quoted number.
TEST_F(SettingsTest, Integers) {
    struct {
        const char *value;
        settings_err_t err;
        ko_int_t got;
        const char *printed;
    } cases[] = {
        {"0x1F", SETTINGS_OK, 31, ""},
        {"010", SETTINGS_OK, 8, ""},
        {"-0x10", SETTINGS_OK, -16, ""},
        {"+5", SETTINGS_OK, 5, ""},
        {"08", SETTINGS_ERR_BAD_VALUE, 0, "Invalid format"},
        {"1_000", SETTINGS_ERR_BAD_VALUE, 0, "Invalid format"},
        {"9999999999", SETTINGS_OK, 2147483647, ""},
        {"-9999999999", SETTINGS_OK, -2147483647 - 1, ""},
        {"123456789012345", SETTINGS_OK, 2147483647, ""},
        {"1234567890123456", SETTINGS_ERR_LENGTH, 0, "Internal error"},
        {"\"5\"", SETTINGS_ERR_BAD_VALUE, 0, "Invalid format"},
        {"x", SETTINGS_ERR_BAD_VALUE, 0, "Invalid format"},
        {"# nothing", SETTINGS_ERR_BAD_VALUE, 0, "Invalid format"},
    };
    for (auto c : cases) {
        file(std::string("KEY = ") + c.value + "\n");
        IntResult r = get_int("KEY");
        EXPECT_EQ(r.err, c.err) << c.value;
        if (c.err == SETTINGS_OK) {
            EXPECT_EQ(r.value, c.got) << c.value;
            EXPECT_EQ(r.printed, "") << c.value;
        } else {
            EXPECT_EQ(r.printed, kError + c.printed + "\r\n") << c.value;
        }
    }
}

TEST_F(SettingsTest, QuotedStrings) {
    struct {
        const char *line;
        settings_err_t err;
        const char *value;
    } cases[] = {
        {"KEY = \"a\\tb\"", SETTINGS_OK, "a\tb"},
        {"KEY = \"\\u00e9\"", SETTINGS_OK, "\xc3\xa9"},
        {"KEY = \"\\U0001F600\"", SETTINGS_OK, "\xf0\x9f\x98\x80"},
        {"KEY = \"\\u00e\"", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"KEY = \"\\U00110000\"", SETTINGS_ERR_UNICODE, nullptr},
        // A surrogate has no UTF-8 form: an invalid escape, while its neighbours are text.
        {"KEY = \"\\uD800\"", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"KEY = \"\\udfff\"", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"KEY = \"\\U0000DC00\"", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"KEY = \"\\ud7ff\\uE000\"", SETTINGS_OK, "\xed\x9f\xbf\xee\x80\x80"},
        {"KEY = \"\\q\\\"\\\\\"", SETTINGS_OK, "q\"\\"},
        {"KEY = \"\\b\\f\\n\\r\\v\"", SETTINGS_OK, "\b\f\n\r\v"},
        {"KEY = \"a\" b", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"KEY = \"a\"   ", SETTINGS_OK, "a"},
        {"KEY = \"a\"# c", SETTINGS_OK, "a"},
        {"KEY = \"a#b\"", SETTINGS_OK, "a#b"},
        {"KEY = 'a'", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"KEY = \"a\\", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"KEY = \"x\\u0000y\"", SETTINGS_OK, "x"},
    };
    for (auto c : cases) {
        file(std::string(c.line) + "\n");
        StrResult r = get_str("KEY");
        EXPECT_EQ(r.err, c.err) << c.line;
        // A null value marks a failing case, where there is no text to compare.
        if (c.value != nullptr) {
            EXPECT_EQ(r.value, c.value) << c.line;
        }
    }
    file("KEY = \"\\U00110000\"\n");
    EXPECT_EQ(get_str("KEY").printed, kError + "Invalid unicode escape\r\n");
    file("KEY = 'a'\n");
    EXPECT_EQ(get_str("KEY").printed, kError + "Invalid format\r\n");
    // The raw reader passes on the single-quoted text, quotes included, that the string reader
    // refuses.
    EXPECT_EQ(get_raw("KEY").second, "'a'");
}

TEST_F(SettingsTest, StringBufferLimits) {
    file("KEY = \"abcd\"\n");
    // Four characters need five bytes because of the terminator, so a size of 5 just fits and 4 is
    // a length error.
    EXPECT_EQ(get_str("KEY", 5).value, "abcd");
    StrResult r = get_str("KEY", 4);
    EXPECT_EQ(r.err, SETTINGS_ERR_LENGTH);
    EXPECT_EQ(r.printed, kError + "Internal error\r\n");
    // Too long is reported before not quoted.
    file("KEY = abcdefgh\n");
    EXPECT_EQ(get_str("KEY", 4).err, SETTINGS_ERR_LENGTH);
    EXPECT_EQ(get_str("KEY", 16).err, SETTINGS_ERR_BAD_VALUE);
    // A code point that no longer fits is counted, not stored.
    file("KEY = \"ab\\U0001F600\"\n");
    // The full text needs 2 bytes for "ab", 4 for the code point and 1 for the terminator, 7
    // against a buffer of 4. Counting the part that was not stored is what lets the reader report
    // the length error.
    EXPECT_EQ(get_str("KEY", 4).err, SETTINGS_ERR_LENGTH);
}

// Blanks and tabs before a comment are trimmed, but a vertical tab or form feed is kept. Quotes
// are removed and escapes resolved as for strings. A value that is only a comment is an empty
// success here, though the integer reader calls it bad. Bytes that are not valid UTF-8 pass
// unchanged.
TEST_F(SettingsTest, RawValues) {
    file("KEY = bare text  \t# comment\n");
    EXPECT_EQ(get_raw("KEY"), std::make_pair(SETTINGS_OK, std::string("bare text")));
    file("KEY = \"\\x\" \n");
    EXPECT_EQ(get_raw("KEY").second, "x");
    file("KEY = # only\n");
    EXPECT_EQ(get_raw("KEY"), std::make_pair(SETTINGS_OK, std::string()));
    file("KEY = \xff\xfe\n");
    EXPECT_EQ(get_raw("KEY").second, "\xff\xfe");
    file("KEY = a\v\f \n");
    EXPECT_EQ(get_raw("KEY").second, "a\v\f");
}

TEST_F(SettingsTest, Objects) {
    auto is_float = [](ko_obj_t o, float want) {
        if (!ko_obj_is_float(o)) {
            return false;
        }
        float got = ko_obj_float_get(o);
        // NaN equals nothing, itself included, and infinity minus infinity is NaN, so neither can
        // go through the tolerance test below.
        if (std::isnan(want) || std::isinf(want)) {
            return std::isnan(want) ? std::isnan(got) : got == want;
        }
        return std::fabs(got - want) <= std::fabs(want) * 1e-6f;
    };
    // Text that the integer reading refuses is tried as a float: 08 becomes 8.0, 1_000 becomes
    // 1000.0 and the 16-digit number, too long for an integer, a float as well. Only the
    // lower-case forms inf and nan are accepted. The 48-digit number is refused outright. For
    // failing rows kind and want are not used.
    struct {
        const char *value;
        settings_err_t err;
        int kind;  // 0 bool, 1 int, 2 float, 3 str
        float want;
    } cases[] = {
        {"true", SETTINGS_OK, 0, 1},
        {"false", SETTINGS_OK, 0, 0},
        {"True", SETTINGS_ERR_BAD_VALUE, 0, 0},
        {"1", SETTINGS_OK, 1, 1},
        {"08", SETTINGS_OK, 2, 8.0f},
        {"1_000", SETTINGS_OK, 2, 1000.0f},
        {"1234567890123456", SETTINGS_OK, 2, 1234567890123456.0f},
        {"inf", SETTINGS_OK, 2, INFINITY},
        {"-inf", SETTINGS_OK, 2, -INFINITY},
        {"+inf", SETTINGS_OK, 2, INFINITY},
        {"nan", SETTINGS_OK, 2, NAN},
        {"-nan", SETTINGS_OK, 2, NAN},
        {"1e3", SETTINGS_OK, 2, 1000.0f},
        {".5", SETTINGS_OK, 2, 0.5f},
        {"5.", SETTINGS_OK, 2, 5.0f},
        {"infinity", SETTINGS_ERR_BAD_VALUE, 0, 0},
        {"Inf", SETTINGS_ERR_BAD_VALUE, 0, 0},
        {"1e", SETTINGS_ERR_BAD_VALUE, 0, 0},
        {"-", SETTINGS_ERR_BAD_VALUE, 0, 0},
        {"word", SETTINGS_ERR_BAD_VALUE, 0, 0},
        {"# only", SETTINGS_ERR_BAD_VALUE, 0, 0},
        {"123456789012345678901234567890123456789012345678", SETTINGS_ERR_BAD_VALUE, 0, 0},
        {"\"5\"", SETTINGS_OK, 3, 0},
    };
    for (auto c : cases) {
        file(std::string("KEY = ") + c.value + "\n");
        auto [err, o] = get_obj("KEY");
        EXPECT_EQ(err, c.err) << c.value;
        if (err != SETTINGS_OK) {
            EXPECT_EQ(o, KO_OBJ_NULL) << c.value;
            continue;
        }
        switch (c.kind) {
            // True and false must be the bool objects themselves and not the numbers 1 and 0.
            case 0: EXPECT_EQ(o, ko_obj_new_bool(c.want != 0)) << c.value; break;
            case 1: EXPECT_EQ(o, ko_obj_new_small_int(static_cast<ko_int_t>(c.want))) << c.value; break;
            case 2: EXPECT_TRUE(is_float(o, c.want)) << c.value; break;
            default: {
                size_t len;
                const char *s = ko_obj_str_get_data(o, &len);
                EXPECT_EQ(std::string(s, len), "5");
            }
        }
    }
    file("KEY = \"\xff\"\n");
    // An invalid byte inside a quoted string raises UnicodeError here in place of returning an
    // error code, so callers of the object reader must be ready for an exception. The raw reader
    // accepts such bytes.
    ko_obj_t exc = catch_raise([this] { get_obj("KEY"); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_UnicodeError);
}

}  // namespace
