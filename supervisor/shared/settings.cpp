// Reading "/settings.toml": finding a key's line and parsing its string or integer value.
#include "supervisor/shared/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "supervisor/filesystem.h"

// Looks up one key in the settings file and turns the text after its "=" into a C string, a number
// or an object. settings_get_vstr does the search: it opens the file, lets key_matches test line
// after line and hands the first match to read_value, which fills a vstr and tells whether the
// value was quoted. The typed readers sit on top of it and refuse a value whose quoting does not
// suit their type. The helpers share the file position, so each must leave it where the next one
// expects it.
static const char *const settings_path = "/settings.toml";

// An absent file system gives false just as a failed f_open does, so the lookup answers
// SETTINGS_ERR_OPEN for both.
static bool open_file(const char *path, FIL *fp) {
    fs_user_mount_t *fs = filesystem_tarnwick();
    if (fs == nullptr) {
        return false;
    }
    return f_open(&fs->fatfs, fp, path, FA_READ) == FR_OK;
}

static void close_file(FIL *fp) {
    f_close(fp);
}

// A read error counts as the end: get_next_byte answers 0 without moving on, and a loop that
// tested f_eof alone could then spin for ever.
static bool is_eof(FIL *fp) {
    return f_eof(fp) || f_error(fp);
}

// 0 at the end of the file, after a read failure and for a 0 byte in the file.
static char get_next_byte(FIL *fp) {
    char c = 0;
    UINT n = 0;
    if (f_read(fp, &c, 1, &n) != FR_OK || n == 0) {
        return 0;
    }
    return c;
}

// Ends the search: with the position at the file's size, is_eof is true and settings_get_vstr
// leaves its loop.
static void seek_eof(FIL *fp) {
    f_lseek(fp, f_size(fp));
}

static void next_line(FIL *fp) {
    char c;
    do {
        c = get_next_byte(fp);
    } while (c != '\n' && c != 0);
}

// The newline is not in this set, because it ends a line; skipping it would run one line's key or
// value into the next.
static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

static char consume_whitespace(FIL *fp) {
    char c;
    do {
        c = get_next_byte(fp);
    } while (is_space(c));
    return c;
}

// True when this line is the key's: the key, white space, "="; the position is then just after the
// "=". Otherwise the position is at the start of the next line, or at the end of the file when the
// line starts a table or the data has ended.
static bool key_matches(FIL *fp, const char *key) {
    char c = consume_whitespace(fp);
    // A table header closes the search, so a key below the first "[" line is not found.
    if (c == '[' || c == 0) {
        seek_eof(fp);
        return false;
    }
    for (const char *k = key; *k != '\0'; ++k) {
        if (c != *k) {
            // The mismatching byte may itself be the newline, as on an empty line. Calling
            // next_line then would throw away the line that follows.
            if (c != '\n') {
                next_line(fp);
            }
            return false;
        }
        c = get_next_byte(fp);
    }
    while (is_space(c)) {
        c = get_next_byte(fp);
    }
    // For key "ab", the line "abc = 1" passes the loop above but leaves c at "c", so it fails
    // here: a key does not match a longer name that starts with it.
    if (c == '=') {
        return true;
    }
    if (c != '\n') {
        next_line(fp);
    }
    return false;
}

// On a fixed buffer, bytes that no longer fit are counted, not stored, so the length ends as the
// length of the whole value.
static void vstr_add_byte_nonstd(vstr_t *vstr, char b) {
    if (vstr->fixed_buf && vstr->len >= vstr->alloc) {
        ++vstr->len;
        return;
    }
    vstr_add_byte(vstr, static_cast<byte>(b));
}

// Encodes the code point as UTF-8 by hand: 0xe9 takes the two-byte branch and becomes 0xc3 0xa9.
static void vstr_add_char_nonstd(vstr_t *vstr, unichar c) {
    char utf8[4];
    size_t n;
    if (c < 0x80) {
        utf8[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        utf8[0] = static_cast<char>(0xc0 | (c >> 6));
        utf8[1] = static_cast<char>(0x80 | (c & 0x3f));
        n = 2;
    } else if (c < 0x10000) {
        utf8[0] = static_cast<char>(0xe0 | (c >> 12));
        utf8[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        utf8[2] = static_cast<char>(0x80 | (c & 0x3f));
        n = 3;
    } else {
        utf8[0] = static_cast<char>(0xf0 | (c >> 18));
        utf8[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        utf8[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        utf8[3] = static_cast<char>(0x80 | (c & 0x3f));
        n = 4;
    }
    // A sequence is stored whole or not at all, so a fixed buffer is not left with half a
    // character. Its bytes still count, which puts len above alloc, and later bytes are then
    // counted without being stored.
    if (vstr->fixed_buf && vstr->len + n > vstr->alloc) {
        vstr->len += n;
        return;
    }
    vstr_add_strn(vstr, utf8, n);
}

// The next 4 or 8 bytes, whatever they are, as one base-16 number.
static settings_err_t read_unicode_escape(FIL *fp, vstr_t *vstr, size_t digits) {
    char buf[9];
    for (size_t i = 0; i < digits; ++i) {
        buf[i] = get_next_byte(fp);
    }
    // strtoul needs the terminator, hence nine bytes for up to eight digits. If a byte is no hex
    // digit, as in "12g4", parsing stops there, end falls short of buf + digits and the escape is
    // refused.
    buf[digits] = '\0';
    char *end = nullptr;
    unsigned long value = std::strtoul(buf, &end, 16);
    // A surrogate has no UTF-8 form: a str holding one would not be valid text.
    if (end != buf + digits || (value >= 0xd800 && value <= 0xdfff)) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    // Only the eight-digit form can get here, since four digits reach 0xffff at most.
    if (value > 0x10ffff) {
        return SETTINGS_ERR_UNICODE;
    }
    vstr_add_char_nonstd(vstr, static_cast<unichar>(value));
    return SETTINGS_OK;
}

// Starts just after the opening quote. A line break or the end of the data before the closing
// quote is an error, and the bytes appended up to then stay in vstr.
static settings_err_t read_string_value(FIL *fp, vstr_t *vstr) {
    for (;;) {
        char c = get_next_byte(fp);
        if (c == '\n' || c == 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            vstr_add_byte_nonstd(vstr, c);
            continue;
        }
        c = get_next_byte(fp);
        switch (c) {
            case 'b': vstr_add_byte_nonstd(vstr, '\b'); break;
            case 'f': vstr_add_byte_nonstd(vstr, '\f'); break;
            case 'n': vstr_add_byte_nonstd(vstr, '\n'); break;
            case 'r': vstr_add_byte_nonstd(vstr, '\r'); break;
            case 't': vstr_add_byte_nonstd(vstr, '\t'); break;
            case 'v': vstr_add_byte_nonstd(vstr, '\v'); break;
            case 'u':
            case 'U': {
                settings_err_t res = read_unicode_escape(fp, vstr, c == 'u' ? 4 : 8);
                if (res != SETTINGS_OK) {
                    return res;
                }
                break;
            }
            case '\n':
            case 0: return SETTINGS_ERR_BAD_VALUE;
            default: vstr_add_byte_nonstd(vstr, c);
        }
    }
    // After the closing quote only white space and a comment may follow: "a" # note is accepted,
    // "a" b is not.
    char c = consume_whitespace(fp);
    if (c == '\n' || c == 0 || c == '#') {
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

// The first byte comes in as an argument because read_value had to consume it to look for a quote.
// If it is "#", the loop does not run and the value is empty, yet the result is SETTINGS_OK; the
// number and bool parsers reject that empty text later.
static settings_err_t read_bare_value(FIL *fp, vstr_t *vstr, char first) {
    size_t trailing = 0;
    for (char c = first; c != '\n' && c != 0 && c != '#'; c = get_next_byte(fp)) {
        vstr_add_byte_nonstd(vstr, c);
        trailing = (c == ' ' || c == '\t' || c == '\r') ? trailing + 1 : 0;
    }
    // Drops the blanks at the end, including the "\r" of a CRLF line, but keeps inner ones. With
    // "ab", two blanks and a 3-byte buffer, len counts to 4 although only 3 bytes are stored;
    // taking off 2 leaves 2, and the NUL still fits.
    vstr->len -= trailing;
    return SETTINGS_OK;
}

static settings_err_t read_value(FIL *fp, vstr_t *vstr, bool *quoted) {
    char c = consume_whitespace(fp);
    if (c == '\n' || c == 0) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    *quoted = c == '"';
    return *quoted ? read_string_value(fp, vstr) : read_bare_value(fp, vstr, c);
}

static settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    FIL fp;
    if (!open_file(settings_path, &fp)) {
        return SETTINGS_ERR_OPEN;
    }
    settings_err_t result = SETTINGS_ERR_NOT_FOUND;
    // The first matching line decides, even if its value is malformed; a later duplicate of the
    // key is not looked at.
    while (!is_eof(&fp)) {
        if (key_matches(&fp, key)) {
            result = read_value(&fp, vstr, quoted);
            break;
        }
    }
    close_file(&fp);
    return result;
}

static settings_err_t settings_get_buf_terminated(const char *key, char *value, size_t value_len, bool *quoted) {
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, value_len, value);
    settings_err_t res = settings_get_vstr(key, &vstr, quoted);
    if (res != SETTINGS_OK) {
        return res;
    }
    vstr_add_byte_nonstd(&vstr, '\0');
    // len includes the NUL and any bytes that were only counted. In a 4-byte buffer "abc" gives 4
    // and fits, while "abcd" gives 5 and is SETTINGS_ERR_LENGTH.
    return vstr.len > value_len ? SETTINGS_ERR_LENGTH : SETTINGS_OK;
}

static settings_err_t get_str(const char *key, char *value, size_t value_len) {
    bool quoted = false;
    settings_err_t res = settings_get_buf_terminated(key, value, value_len, &quoted);
    if (res == SETTINGS_OK && !quoted) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return res;
}

// The unquoted value's text in a buffer of n bytes on the machine stack.
static settings_err_t get_bare(const char *key, char *buf, size_t n) {
    bool quoted = false;
    settings_err_t res = settings_get_buf_terminated(key, buf, n, &quoted);
    if (res == SETTINGS_OK && quoted) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return res;
}

static settings_err_t get_int(const char *key, ko_int_t *value) {
    char buf[16];
    settings_err_t res = get_bare(key, buf, sizeof(buf));
    if (res != SETTINGS_OK) {
        return res;
    }
    char *end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the base: "0x1F" is 31 and "010" is 8.
    long v = std::strtol(buf, &end, 0);
    if (end == buf) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    while (is_space(*end) || *end == '\n') {
        ++end;
    }
    // The whole text must be the number. "1.5" stops at the point and is refused, which lets
    // settings_get_obj go on to try it as a float.
    if (*end != '\0') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    *value = static_cast<ko_int_t>(v);
    return SETTINGS_OK;
}

static settings_err_t get_bool(const char *key, bool *value) {
    char buf[16];
    settings_err_t res = get_bare(key, buf, sizeof(buf));
    if (res != SETTINGS_OK) {
        return res;
    }
    // Only these exact lower-case spellings are bools.
    if (std::strcmp(buf, "true") == 0) {
        *value = true;
    } else if (std::strcmp(buf, "false") == 0) {
        *value = false;
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

static settings_err_t get_float(const char *key, ko_float_t *value) {
    char buf[48];
    settings_err_t res = get_bare(key, buf, sizeof(buf));
    if (res != SETTINGS_OK) {
        return res;
    }
    // The sign is taken off first and put back at the end by flipping the top bit, so that it
    // works for zero, inf and nan as well. "-1.5" is parsed as 1.5, bits 0x3fc00000, and becomes
    // 0xbfc00000.
    const char *p = buf;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    size_t len = std::strlen(p);
    uint32_t bits;
    const char *stop;
    if (len >= 3 && std::strncmp(p, "inf", 3) == 0) {
        bits = 0x7f800000;
        stop = p + 3;
    } else if (len >= 3 && std::strncmp(p, "nan", 3) == 0) {
        bits = 0x7fc00000;
        stop = p + 3;
    } else {
        ko_float_t f;
        stop = ko_parse_float_internal(p, len, &f);
        if (stop == nullptr || stop == p) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        std::memcpy(&bits, &f, sizeof(bits));
    }
    // Rejects leftovers such as the "o" of "info", which has passed the "inf" test.
    if (*stop != '\0') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    if (negative) {
        bits ^= 0x80000000;
    }
    std::memcpy(value, &bits, sizeof(bits));
    return SETTINGS_OK;
}

static void print_error(const char *key, settings_err_t result) {
    // A missing file or key stays silent, so callers can look up optional settings without console
    // noise.
    if (result == SETTINGS_OK || result == SETTINGS_ERR_OPEN || result == SETTINGS_ERR_NOT_FOUND) {
        return;
    }
    ko_cprintf(&ko_plat_print, KO_ERROR_TEXT("An error occurred while retrieving '%s':\n"), key);
    if (result == SETTINGS_ERR_UNICODE) {
        ko_cprintf(&ko_plat_print, KO_ERROR_TEXT("Invalid unicode escape"));
    } else if (result == SETTINGS_ERR_BAD_VALUE) {
        ko_cprintf(&ko_plat_print, KO_ERROR_TEXT("Invalid format"));
    } else {
        ko_printf(&ko_plat_print, "Internal error");
    }
    ko_printf(&ko_plat_print, "\n");
}

// The buffer is filled while reading, so after a failure it may hold part of the value with no
// NUL; use it only on SETTINGS_OK.
settings_err_t settings_get_str(const char *key, char *value, size_t value_len) {
    settings_err_t res = get_str(key, value, value_len);
    print_error(key, res);
    return res;
}

settings_err_t settings_get_int(const char *key, ko_int_t *value) {
    ko_int_t v;
    settings_err_t res = get_int(key, &v);
    print_error(key, res);
    if (res == SETTINGS_OK) {
        *value = v;
    }
    return res;
}

// The quoted flag is dropped here, so a caller cannot tell "12" in quotes from a bare 12.
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted = false;
    return settings_get_vstr(key, vstr, &quoted);
}

settings_err_t settings_get_obj(const char *key, ko_obj_t *value) {
    vstr_t vstr;
    vstr_init(&vstr, 32);
    bool quoted = false;
    settings_err_t res = settings_get_vstr(key, &vstr, &quoted);
    if (res != SETTINGS_OK) {
        return res;
    }
    if (quoted) {
        *value = ko_obj_new_str_from_vstr(&vstr);
        return SETTINGS_OK;
    }
    bool b;
    // For a bare value the first lookup only showed that it exists and is unquoted; each attempt
    // from here on reads the file again into its own small buffer.
    if (get_bool(key, &b) == SETTINGS_OK) {
        *value = ko_obj_new_bool(b);
        return SETTINGS_OK;
    }
    // Must come before the float attempt, which would otherwise turn a plain 12 into 12.0.
    ko_int_t i;
    if (get_int(key, &i) == SETTINGS_OK) {
        *value = ko_obj_new_int(i);
        return SETTINGS_OK;
    }
    ko_float_t f;
    if (get_float(key, &f) == SETTINGS_OK) {
        *value = ko_obj_new_float(f);
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}
