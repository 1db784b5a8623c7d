// The json module: values written by the object printers in their JSON kind, and read back by
// one lenient parser that pulls the text a byte at a time from a stream, a readinto source or a
// buffer. Nesting lives in a heap stack, never on the machine stack.
#include <cerrno>
#include <cmath>

#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/objarray.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"


enum { DUMP_MODE_TO_STRING = 1, DUMP_MODE_TO_STREAM = 2 };

#define JSON_WINDOW_SIZE (64)

static ko_obj_t mod_json_dump_helper(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args, unsigned int mode) {
    enum { ARG_separators };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_separators, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[1];
    ko_arg_parse_all(n_args - mode, pos_args + mode, kw_args, 1, allowed_args, args);

    ko_print_ext_t print_ext;
    if (args[ARG_separators].u_obj == ko_const_none) {
        print_ext.item_separator = ", ";
        print_ext.key_separator = ": ";
    } else {
        ko_obj_t *items;
        ko_obj_get_array_fixed_n(args[ARG_separators].u_obj, 2, &items);
        print_ext.item_separator = ko_obj_str_get_str(items[0]);
        print_ext.key_separator = ko_obj_str_get_str(items[1]);
    }

    if (mode == DUMP_MODE_TO_STRING) {
        vstr_t vstr;
        vstr_init_print(&vstr, 8, &print_ext.base);
        ko_obj_print_helper(&print_ext.base, pos_args[0], PRINT_JSON);
        return ko_obj_new_str_from_utf8_vstr(&vstr);
    }
    ko_get_stream_raise(pos_args[1], KO_STREAM_NEED_WRITE);
    print_ext.base.data = KO_OBJ_TO_PTR(pos_args[1]);
    print_ext.base.print_strn = ko_stream_write_adaptor;
    ko_obj_print_helper(&print_ext.base, pos_args[0], PRINT_JSON);
    return ko_const_none;
}

static ko_obj_t mod_json_dump(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    return mod_json_dump_helper(n_args, pos_args, kw_args, DUMP_MODE_TO_STREAM);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(mod_json_dump_obj, 2, mod_json_dump);

static ko_obj_t mod_json_dumps(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    return mod_json_dump_helper(n_args, pos_args, kw_args, DUMP_MODE_TO_STRING);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(mod_json_dumps_obj, 1, mod_json_dumps);

// The reader of one load. In readinto mode the record is its own stream object and the window
// is a bytearray on the collected heap, so a readinto that keeps its argument keeps live memory.
struct json_stream_t {
    ko_obj_t stream_obj;
    ko_uint_t (*read)(ko_obj_t obj, void *buf, ko_uint_t size, int *errcode);
    int errcode;
    ko_obj_t python_readinto[3];
    uint8_t *window;
    size_t start;
    size_t end;
    byte cur;
};

static byte json_stream_read(json_stream_t *s) {
    ko_uint_t ret = s->read(s->stream_obj, &s->cur, 1, &s->errcode);
    if (s->errcode != 0) {
        ko_raise_OSError(s->errcode);
    }
    if (ret == 0) {
        s->cur = 0;
    }
    return s->cur;
}

static ko_uint_t json_python_readinto(ko_obj_t obj, void *buf, ko_uint_t size, int *errcode) {
    (void)size;
    json_stream_t *s = static_cast<json_stream_t *>(KO_OBJ_TO_PTR(obj));
    if (s->start == s->end) {
        *errcode = 0;
        ko_obj_t ret = ko_call_method_n_kw(1, 0, s->python_readinto);
        if (ret == ko_const_none) {
            *errcode = EAGAIN;
            return KO_STREAM_FAILED;
        }
        ko_int_t n = ko_obj_get_int(ret);
        // The stream's readinto may have resized the window: it is taken again, and a count
        // outside it is taken as the nearest count that fits it.
        ko_buffer_info_t bufinfo;
        ko_get_buffer_raise(s->python_readinto[2], &bufinfo, KO_BUFFER_READ);
        s->window = static_cast<uint8_t *>(bufinfo.buf);
        if (n < 0) {
            n = 0;
        } else if (static_cast<size_t>(n) > bufinfo.len) {
            n = static_cast<ko_int_t>(bufinfo.len);
        }
        s->start = 0;
        s->end = static_cast<size_t>(n);
        if (s->end == 0) {
            return 0;
        }
    }
    *static_cast<byte *>(buf) = s->window[s->start++];
    return 1;
}

[[noreturn]] static void json_syntax_error(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("syntax error in JSON"));
}

// The value of a hex digit of a \u escape.
static ko_uint_t json_hex_digit(byte b) {
    if (b >= '0' && b <= '9') {
        return b - '0';
    }
    b |= 0x20;
    if (b >= 'a' && b <= 'f') {
        return b - 'a' + 10;
    }
    json_syntax_error();
}

// The letters after the first of a word of the text (null, true, false and the non-finite
// numbers), then one more byte.
template <typename R>
static void json_expect(R &s, const char *rest) {
    for (; *rest != '\0'; ++rest) {
        if (s.cur != static_cast<byte>(*rest)) {
            json_syntax_error();
        }
        s.next();
    }
}

enum : uint8_t {
    JSON_SEPARATOR = 1,
    JSON_ENDS_PLAIN_RUN = 2,
};

struct json_classes_t {
    uint8_t of[256];
};

static constexpr json_classes_t make_json_classes(void) {
    json_classes_t t = {};
    for (const char *p = " ,:\n\t\r"; *p != '\0'; ++p) {
        t.of[static_cast<byte>(*p)] |= JSON_SEPARATOR;
    }
    t.of[static_cast<byte>('"')] |= JSON_ENDS_PLAIN_RUN;
    t.of[static_cast<byte>('\\')] |= JSON_ENDS_PLAIN_RUN;
    t.of[0] |= JSON_ENDS_PLAIN_RUN;
    return t;
}
static constexpr json_classes_t json_classes = make_json_classes();

// A quote, a backslash or a NUL.
static inline bool json_ends_plain_run(byte c) {
    return (json_classes.of[c] & JSON_ENDS_PLAIN_RUN) != 0;
}

// Blanks and the punctuation between values, which the reader passes over.
static inline bool json_is_separator(byte c) {
    return (json_classes.of[c] & JSON_SEPARATOR) != 0;
}

static bool json_is_space(byte c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The two ways a load reads its text, one byte ahead in cur (0 at the end). A text in memory is
// read from locals of the parse, with no call per byte; a stream goes through its reader.
struct json_text_reader_t {
    static constexpr bool in_memory = true;
    const byte *text;
    size_t len;
    // One past cur's place, len + 1 once the end is read, so cur always sits at at - 1.
    size_t at;
    byte cur;
    byte next() {
        if (at < len) {
            cur = text[at++];
        } else {
            cur = 0;
            at = len + 1;
        }
        return cur;
    }
};

struct json_stream_reader_t {
    static constexpr bool in_memory = false;
    json_stream_t *s;
    byte cur;
    byte next() {
        cur = json_stream_read(s);
        return cur;
    }
};

// A number of up to nine digits and an optional minus sign is a small int made here; every
// other integer text goes to the number parser, which also raises for the malformed ones.
static ko_obj_t json_integer(const char *text, size_t len) {
    const char *p = text;
    const char *end = p + len;
    bool neg = *p == '-';
    p += neg;
    if (end - p >= 1 && end - p <= 9) {
        ko_int_t v = 0;
        for (; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p) {
            v = v * 10 + (*p - '0');
        }
        if (p == end) {
            return ko_obj_new_small_int(neg ? -v : v);
        }
    }
    return ko_parse_num_integer(text, len, 10, nullptr);
}

static inline bool json_in_number(byte c, bool *flt) {
    if (c == '.' || c == 'E' || c == 'e') {
        *flt = true;
        return true;
    }
    return c == '+' || c == '-' || (c >= '0' && c <= '9');
}

template <typename R>
static ko_obj_t json_parse(R s, bool return_first_json);

// Loads from stream_obj, or from text when it is given (a text held in memory is read directly,
// not through a stream; an empty one may have no address).
static ko_obj_t _mod_json_load(ko_obj_t stream_obj, const ko_buffer_info_t *text, bool return_first_json) {
    if (text != nullptr) {
        return json_parse(json_text_reader_t{static_cast<const byte *>(text->buf), text->len, 0, 0}, return_first_json);
    }
    json_stream_t s;
    s.errcode = 0;
    s.cur = 0;
    if (ko_get_stream(stream_obj) != nullptr) {
        s.stream_obj = stream_obj;
        s.read = ko_get_stream_raise(stream_obj, KO_STREAM_NEED_READ)->read;
    } else {
        ko_load_method(stream_obj, KO_QSTR_readinto, s.python_readinto);
        ko_obj_t size = ko_obj_new_small_int(JSON_WINDOW_SIZE);
        ko_obj_t window = ko_call_function_n_kw(KO_OBJ_FROM_PTR(&ko_type_bytearray), 1, 0, &size);
        ko_buffer_info_t bufinfo;
        ko_get_buffer_raise(window, &bufinfo, KO_BUFFER_WRITE);
        s.python_readinto[2] = window;
        s.window = static_cast<uint8_t *>(bufinfo.buf);
        s.start = 0;
        s.end = 0;
        s.stream_obj = KO_OBJ_FROM_PTR(&s);
        s.read = json_python_readinto;
    }

    return json_parse(json_stream_reader_t{&s, 0}, return_first_json);
}

template <typename R>
static ko_obj_t json_parse(R s, bool return_first_json) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    ko_obj_t stack = ko_obj_new_list(0, nullptr);
    ko_obj_t stack_top = KO_OBJ_NULL;
    const ko_obj_type_t *stack_top_type = nullptr;
    ko_obj_t stack_key = KO_OBJ_NULL;
    // Where a \u escape of the first half of a surrogate pair ended in the string being read.
    size_t high_surrogate_end = SIZE_MAX;
    s.next();
    for (;;) {
    cont:
        while (json_is_separator(s.cur)) {
            s.next();
        }
        if (s.cur == 0) {
            json_syntax_error();
        }
        byte c = s.cur;
        s.next();
        ko_obj_t next = KO_OBJ_NULL;
        bool enter = false;
        switch (c) {
            case 'n':
                if (s.cur == 'a') {
                    json_expect(s, "an");
                    next = ko_obj_new_float(NAN);
                    break;
                }
                [[fallthrough]];
            case 't':
            case 'f': {
                json_expect(s, c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
                next = c == 'n' ? ko_const_none : ko_obj_new_bool(c == 't');
                break;
            }
            // The non-finite floats as dumps writes them (inf, -inf, nan) and as other writers do
            // (Infinity, -Infinity, NaN).
            case 'i':
                json_expect(s, "nf");
                next = ko_obj_new_float(INFINITY);
                break;
            case 'I':
                json_expect(s, "nfinity");
                next = ko_obj_new_float(INFINITY);
                break;
            case 'N':
                json_expect(s, "aN");
                next = ko_obj_new_float(NAN);
                break;
            case '"':
                vstr_reset(&vstr);
                high_surrogate_end = SIZE_MAX;
                if constexpr (R::in_memory) {
                    if (s.cur != 0) {
                        // A run of plain bytes is read in place: up to the closing quote it is the
                        // whole string, else the bytes before an escape, a NUL or the end.
                        const byte *start = s.text + s.at - 1;
                        const byte *text_end = s.text + s.len;
                        const byte *q = start;
                        while (q < text_end && !json_ends_plain_run(*q)) {
                            ++q;
                        }
                        if (q < text_end && *q == '"') {
                            s.at = static_cast<size_t>(q + 1 - s.text);
                            s.next();
                            next =
                                ko_obj_new_str(reinterpret_cast<const char *>(start), static_cast<size_t>(q - start));
                            break;
                        }
                        vstr_add_strn(&vstr, reinterpret_cast<const char *>(start), static_cast<size_t>(q - start));
                        s.at = static_cast<size_t>(q - s.text);
                        s.next();
                    }
                }
                for (; s.cur != 0 && s.cur != '"';) {
                    byte b = s.cur;
                    if (b == '\\') {
                        b = s.next();
                        switch (b) {
                            case 'b': b = 0x08; break;
                            case 'f': b = 0x0c; break;
                            case 'n': b = 0x0a; break;
                            case 'r': b = 0x0d; break;
                            case 't': b = 0x09; break;
                            case 'u': {
                                ko_uint_t num = 0;
                                for (int i = 0; i < 4; ++i) {
                                    num = (num << 4) | json_hex_digit(s.next());
                                }
                                if (num >= 0xdc00 && num < 0xe000 && high_surrogate_end == vstr.len) {
                                    // The second half of a pair whose first half was the escape
                                    // just before: the two are one character.
                                    const byte *h = reinterpret_cast<const byte *>(vstr.buf + vstr.len - 3);
                                    ko_uint_t high = ((h[0] & 0x0fu) << 12) | ((h[1] & 0x3fu) << 6) | (h[2] & 0x3fu);
                                    vstr.len -= 3;
                                    num = 0x10000 + ((high - 0xd800) << 10) + (num - 0xdc00);
                                }
                                vstr_add_char(&vstr, static_cast<unichar>(num));
                                high_surrogate_end = num >= 0xd800 && num < 0xdc00 ? vstr.len : SIZE_MAX;
                                goto str_cont;
                            }
                            default: break;
                        }
                    }
                    vstr_add_byte(&vstr, b);
                str_cont:
                    s.next();
                }
                if (s.cur == 0) {
                    json_syntax_error();
                }
                s.next();
                next = ko_obj_new_str(vstr.buf, vstr.len);
                break;
            case '-':
                if (s.cur == 'i' || s.cur == 'I') {
                    bool short_form = s.cur == 'i';
                    s.next();
                    json_expect(s, short_form ? "nf" : "nfinity");
                    next = ko_obj_new_float(-INFINITY);
                    break;
                }
                [[fallthrough]];
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': {
                bool flt = false;
                const char *num;
                size_t num_len;
                if constexpr (R::in_memory) {
                    // The number's text is read in place: it starts at c, two places before at.
                    size_t from = s.at - 2;
                    while (json_in_number(s.cur, &flt)) {
                        s.next();
                    }
                    num = reinterpret_cast<const char *>(s.text + from);
                    num_len = s.at - 1 - from;
                } else {
                    vstr_reset(&vstr);
                    vstr_add_byte(&vstr, c);
                    for (; json_in_number(s.cur, &flt); s.next()) {
                        vstr_add_byte(&vstr, s.cur);
                    }
                    num = vstr.buf;
                    num_len = vstr.len;
                }
                next = flt ? ko_parse_num_float(num, num_len, false, nullptr) : json_integer(num, num_len);
                break;
            }
            case '[':
                next = ko_obj_new_list(0, nullptr);
                enter = true;
                break;
            case '{':
                next = ko_obj_new_dict(0);
                enter = true;
                break;
            case '}':
            case ']': {
                if (stack_top == KO_OBJ_NULL) {
                    json_syntax_error();
                }
                // A key left without a value goes with its dict.
                stack_key = KO_OBJ_NULL;
                size_t depth;
                ko_obj_t *items;
                ko_obj_list_get(stack, &depth, &items);
                if (depth == 0) {
                    goto success;
                }
                stack_top = items[depth - 1];
                ko_obj_list_set_len(stack, depth - 1);
                stack_top_type = ko_obj_get_type(stack_top);
                goto cont;
            }
            default: json_syntax_error();
        }
        if (stack_top == KO_OBJ_NULL) {
            stack_top = next;
            stack_top_type = ko_obj_get_type(stack_top);
            if (!enter) {
                goto success;
            }
        } else {
            if (stack_top_type == &ko_type_list) {
                ko_obj_list_append(stack_top, next);
            } else if (stack_key == KO_OBJ_NULL) {
                // A list or dict can never be a key.
                if (enter) {
                    json_syntax_error();
                }
                stack_key = next;
            } else {
                ko_obj_dict_store(stack_top, stack_key, next);
                stack_key = KO_OBJ_NULL;
            }
            if (enter) {
                ko_obj_list_append(stack, stack_top);
                stack_top = next;
                stack_top_type = ko_obj_get_type(stack_top);
            }
        }
    }
success:
    if (!return_first_json) {
        while (json_is_space(s.cur)) {
            s.next();
        }
        if (s.cur != 0) {
            json_syntax_error();
        }
    }
    vstr_clear(&vstr);
    return stack_top;
}

static ko_obj_t mod_json_load(ko_obj_t stream_obj) {
    return _mod_json_load(stream_obj, nullptr, true);
}
static KO_DEFINE_CONST_FUN_OBJ_1(mod_json_load_obj, mod_json_load);

static ko_obj_t mod_json_loads(ko_obj_t obj) {
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(obj, &bufinfo, KO_BUFFER_READ);
    return _mod_json_load(ko_const_none, &bufinfo, false);
}
static KO_DEFINE_CONST_FUN_OBJ_1(mod_json_loads_obj, mod_json_loads);

static const ko_rom_map_elem_t ko_module_json_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_json)},
    {KO_ROM_QSTR(KO_QSTR_dump), KO_ROM_PTR(&mod_json_dump_obj)},
    {KO_ROM_QSTR(KO_QSTR_dumps), KO_ROM_PTR(&mod_json_dumps_obj)},
    {KO_ROM_QSTR(KO_QSTR_load), KO_ROM_PTR(&mod_json_load_obj)},
    {KO_ROM_QSTR(KO_QSTR_loads), KO_ROM_PTR(&mod_json_loads_obj)},
};
static KO_DEFINE_CONST_DICT(ko_module_json_globals, ko_module_json_globals_table);

const ko_obj_module_t ko_module_json = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&ko_module_json_globals)};
KO_REGISTER_MODULE(KO_QSTR_json, ko_module_json);
