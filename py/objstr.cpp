// What str and bytes share: makers, accessors, printing, searching and operators; and the bytes type itself.
#include "py/objstr.h"

#include "py/gc.h"
#include "py/gc_inline.h"
#include "py/malloc.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objpolyiter.h"
#include "py/objstr_internal.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/unicode.h"

// Builds, reads, prints, searches and combines str and bytes values, which share one record of
// length, hash and data. The UTF-8 str makers return a qstr instead when the text is already
// interned. Results assembled in a vstr hand their buffer to the new object through one common
// maker. A stored hash of 0 means not computed, and known hashes are passed along so that long
// texts are not hashed again. The makers put a zero byte after copied text. Only
// ko_obj_str_add_to_local changes an existing str, under the ko_str_held state further down.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_bytes, KO_QSTR_bytes, KO_TYPEFLAG_NONE, make_new, bytes_make_new, print, str_print,
                         binary_op, ko_obj_str_binary_op, subscr, bytes_subscr, iter, ko_obj_new_bytes_iterator, buffer,
                         ko_obj_str_get_buffer, locals_dict, &ko_obj_bytes_locals_dict);

// The hash is left at 0, not computed, which code that reads a stored hash has to allow for.
const ko_obj_str_t ko_const_empty_bytes_obj = {{&ko_type_bytes}, 0, 0, reinterpret_cast<const uint8_t *>("")};

// ---- Shared helpers -------------------------------------------------------------------------------

size_t str_len_add(size_t a, size_t b) {
    size_t sum;
    // A sum of SIZE_MAX counts as overflow too, so a caller can still add a terminator byte to the
    // result without wrapping to 0.
    if (__builtin_add_overflow(a, b, &sum) || sum == SIZE_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    return sum;
}

// Gives a shared value where the type allows sharing; a bytearray is mutable, so each call makes a
// new one. A type that is neither str nor bytearray gets the empty bytes.
ko_obj_t str_empty_of_type(const ko_obj_type_t *type) {
    if (type == &ko_type_str) {
        return ko_obj_new_qstr(KO_QSTR_);
    }
    if (type == &ko_type_bytearray) {
        return ko_obj_new_bytearray(0, nullptr);
    }
    return ko_const_empty_bytes;
}

// ---- Makers -----------------------------------------------------------------------------------------

// A new record holding a copy of the data, whose hash the caller has already computed.
static ko_obj_t new_str_copy_hashed(const ko_obj_type_t *type, const uint8_t *data, size_t len, size_t hash) {
    ko_obj_str_t *o = ko_obj_malloc_inline_of(ko_obj_str_t, type);
    o->len = len;
    o->hash = hash;
    // The pointer is cleared before the second allocation, since that may run a collection while
    // the record's data field would otherwise hold leftovers.
    o->data = nullptr;
    uint8_t *p = static_cast<uint8_t *>(m_malloc_inline(str_len_add(len, 1)));
    ko_copy_bytes(p, data, len);
    p[len] = '\0';
    o->data = p;
    return KO_OBJ_FROM_PTR(o);
}

// With data it copies and hashes at once. With a null pointer it makes only the record, with len
// set and hash 0, and the caller must fill in data before use, as bytes_make_new does for a str
// argument.
ko_obj_t ko_obj_new_str_copy(const ko_obj_type_t *type, const uint8_t *data, size_t len) {
    if (data != nullptr) {
        return new_str_copy_hashed(type, data, len, qstr_compute_hash(data, len));
    }
    ko_obj_str_t *o = ko_obj_malloc(ko_obj_str_t, type);
    o->len = len;
    o->hash = 0;
    o->data = nullptr;
    return KO_OBJ_FROM_PTR(o);
}

[[noreturn]] static void raise_unicode_error(void) {
    ko_raise_msg(&ko_type_UnicodeError, nullptr);
}

// Text that is not valid UTF-8 raises UnicodeError before anything is allocated for it. Callers
// that already know the text is valid can go straight to ko_obj_new_str_from_utf8.
ko_obj_t ko_obj_new_str(const char *data, size_t len) {
    if (!utf8_check(reinterpret_cast<const byte *>(data), len)) {
        raise_unicode_error();
    }
    return ko_obj_new_str_from_utf8(data, len);
}

// Makes no check, so the caller must vouch for valid UTF-8. The lookup for an interned name also
// yields the hash, which the copy then reuses instead of reading the text a second time.
ko_obj_t ko_obj_new_str_from_utf8(const char *data, size_t len) {
    size_t hash;
    qstr q = qstr_find_strn_hashed(data, len, &hash);
    if (q != KO_QSTRnull) {
        return ko_obj_new_qstr(q);
    }
    return new_str_copy_hashed(&ko_type_str, reinterpret_cast<const uint8_t *>(data), len, hash);
}

ko_obj_t ko_obj_new_str_from_cstr(const char *str) {
    return ko_obj_new_str(str, std::strlen(str));
}

ko_obj_t ko_obj_new_bytes(const uint8_t *data, size_t len) {
    return ko_obj_new_str_copy(&ko_type_bytes, data, len);
}

ko_obj_t ko_obj_new_bytes_of_zeros(size_t len) {
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    std::memset(vstr.buf, 0, len);
    return ko_obj_new_bytes_from_vstr(&vstr);
}

// The str branch goes through the UTF-8 check and may raise; the other two take the bytes as they
// are. A type that is neither str nor bytearray gives bytes.
ko_obj_t ko_obj_new_str_of_type(const ko_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &ko_type_str) {
        return ko_obj_new_str(reinterpret_cast<const char *>(data), len);
    }
    if (type == &ko_type_bytearray) {
        return ko_obj_new_bytearray(len, data);
    }
    return ko_obj_new_bytes(data, len);
}

// Interns the text even when it is new, unlike ko_obj_new_str_from_utf8, which uses a qstr only
// when one exists. No UTF-8 check is made here.
ko_obj_t ko_obj_new_str_via_qstr(const char *data, size_t len) {
    return ko_obj_new_qstr(qstr_from_strn(data, len));
}

// As ko_obj_new_str_type_from_vstr, for a text whose first head_len bytes have the stored hash
// head_hash (0 when not known).
static ko_obj_t new_str_type_from_vstr_after(const ko_obj_type_t *type, vstr_t *vstr, size_t head_len,
                                             size_t head_hash) {
    size_t hash = 0;
    if (type == &ko_type_str) {
        // A head with a known hash lets the lookup carry on from the end of the head, so adding a
        // short text to a long one need not hash the long one again.
        qstr q = head_len != 0 ? qstr_find_strn_hashed_after(vstr->buf, vstr->len, head_len, head_hash, &hash)
                               : qstr_find_strn_hashed(vstr->buf, vstr->len, &hash);
        if (q != KO_QSTRnull) {
            // The interned name replaces the text, so the buffer is freed. On both paths the
            // caller is left with a vstr that owns no buffer.
            vstr_clear(vstr);
            vstr->buf = nullptr;
            vstr->alloc = 0;
            return ko_obj_new_qstr(q);
        }
    }
    size_t len = vstr->len;
    byte *data;
    // Within one block the heap would hand the same chunk back.
    if (vstr->alloc == len + 1 ||
        (vstr->alloc <= BYTES_PER_BLOCK && len < vstr->alloc && KO_STATE_THREAD(gc_lock_depth) == 0)) {
        data = reinterpret_cast<byte *>(vstr->buf);
    } else {
        // Trims unused room, or adds the byte the terminator needs when the text fills the buffer:
        // with len 40 and alloc 40 the buffer becomes 41 bytes.
        data = static_cast<byte *>(m_realloc(vstr->buf, str_len_add(len, 1)));
    }
    data[len] = '\0';
    // From here data owns the buffer, and the vstr must not free it as well.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    if (type == &ko_type_bytearray) {
        return ko_obj_new_bytearray_by_ref(len, data);
    }
    ko_obj_str_t *o = ko_obj_malloc_inline_of(ko_obj_str_t, type);
    o->len = len;
    // For bytes no lookup ran, so hash is still 0 and is computed here, starting from head_hash
    // when the caller knew it.
    o->hash = hash != 0 ? hash : qstr_compute_hash_after(data, len, head_len, head_hash);
    o->data = data;
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_str_type_from_vstr(const ko_obj_type_t *type, vstr_t *vstr) {
    return new_str_type_from_vstr_after(type, vstr, 0, 0);
}

// Invalid text raises before the buffer is taken over, so the vstr still owns it in that case.
ko_obj_t ko_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check(reinterpret_cast<const byte *>(vstr->buf), vstr->len)) {
        raise_unicode_error();
    }
    return ko_obj_new_str_type_from_vstr(&ko_type_str, vstr);
}

// The caller must know that the buffer holds valid UTF-8, since this path skips the check.
ko_obj_t ko_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return ko_obj_new_str_type_from_vstr(&ko_type_str, vstr);
}

ko_obj_t ko_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return ko_obj_new_str_type_from_vstr(&ko_type_bytes, vstr);
}

// ---- Accessors ----------------------------------------------------------------------------------------

bool ko_obj_is_str_or_bytes(ko_const_obj_t o) {
    if (ko_obj_is_qstr(o)) {
        return true;
    }
    if (!ko_obj_is_obj(o)) {
        return false;
    }
    const ko_obj_type_t *type = ko_obj_get_type(o);
    // The operator function is the mark: any type that uses ko_obj_str_binary_op in this slot is
    // taken for str or bytes, so it needs a matching record layout.
    return KO_OBJ_TYPE_HAS_SLOT(type, binary_op) && KO_OBJ_TYPE_GET_SLOT(type, binary_op) == ko_obj_str_binary_op;
}

// Native values come back unchanged, an instance of a Python class gives the str, bytes or
// bytearray it wraps, and anything else gives null. It raises nothing itself, so the caller picks
// the outcome: ko_obj_str_get_qstr raises, while the containment test keeps the operand it had.
ko_obj_t str_native_arg(ko_obj_t arg) {
    if (ko_obj_is_qstr(arg) || ko_obj_is_str_or_bytes(arg) || ko_obj_is_exact_type(arg, &ko_type_bytearray)) {
        return arg;
    }
    if (!ko_obj_is_obj(arg) || !ko_obj_is_instance_type(ko_obj_get_type(arg))) {
        return KO_OBJ_NULL;
    }
    ko_obj_t native = ko_obj_instance_native(arg);
    if (native == KO_OBJ_NULL ||
        !(ko_obj_is_str_or_bytes(native) || ko_obj_is_exact_type(native, &ko_type_bytearray))) {
        return KO_OBJ_NULL;
    }
    return native;
}

// Raises TypeError, with the wanted type inferred from the object's own: a str is reported as not
// convertible to bytes, everything else as not convertible to str. A bytes object gives "can't
// convert 'bytes' object to str implicitly".
void bad_implicit_conversion(ko_obj_t self_in) {
    qstr name = ko_obj_get_type(self_in)->name;
    ko_raise_TypeError_varg(KO_ERROR_TEXT("can't convert '%q' object to %q implicitly"), name,
                            static_cast<qstr>(name == KO_QSTR_str ? KO_QSTR_bytes : KO_QSTR_str));
}

const char *ko_obj_str_get_data_no_check(ko_obj_t self_in, size_t *len) {
    return reinterpret_cast<const char *>(str_data_no_check(self_in, len));
}

const char *ko_obj_str_get_data(ko_obj_t self_in, size_t *len) {
    return reinterpret_cast<const char *>(str_data(self_in, len));
}

// The caller gets no length, so a text with a zero byte inside looks cut short to C string
// functions.
const char *ko_obj_str_get_str(ko_obj_t self_in) {
    if (ko_obj_is_qstr(self_in)) {
        return qstr_str(ko_obj_qstr_value(self_in));
    }
    size_t len;
    return ko_obj_str_get_data(self_in, &len);
}

qstr ko_obj_str_get_qstr(ko_obj_t self_in) {
    if (ko_obj_is_qstr(self_in)) {
        return ko_obj_qstr_value(self_in);
    }
    // An instance of a class derived from str is interned by the text it wraps. Bytes and
    // bytearray get through str_native_arg but are refused by the ko_obj_is_str test.
    ko_obj_t native = str_native_arg(self_in);
    if (native == KO_OBJ_NULL || !ko_obj_is_str(native)) {
        bad_implicit_conversion(self_in);
    }
    size_t len;
    const char *data = ko_obj_str_get_data_no_check(native, &len);
    return qstr_from_strn(data, len);
}

// The stored hash of a str, 0 when not yet computed.
static size_t str_stored_hash(ko_obj_t s) {
    if (ko_obj_is_qstr(s)) {
        return qstr_hash(ko_obj_qstr_value(s));
    }
    return static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(s))->hash;
}

// Both operands must already be qstrs or ko_obj_str_t records, as nothing is unwrapped or checked
// here.
bool ko_obj_str_equal(ko_obj_t s1, ko_obj_t s2) {
    bool q1 = ko_obj_is_qstr(s1);
    bool q2 = ko_obj_is_qstr(s2);
    if (q1 && q2) {
        // An interned text has one qstr, so equal texts mean equal object words.
        return s1 == s2;
    }
    if (!q1 && !q2) {
        const ko_obj_str_t *o1 = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(s1));
        const ko_obj_str_t *o2 = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(s2));
        // A hash of 0 proves nothing, but two known hashes that differ settle the question without
        // reading the bytes. Equal hashes still need the comparison, since different texts can
        // share one.
        if (o1->len != o2->len || (o1->hash != 0 && o2->hash != 0 && o1->hash != o2->hash)) {
            return false;
        }
        return ko_same_bytes(o1->data, o2->data, o1->len);
    }
    // One side is a qstr and the other a record. They can still be equal, because interning a
    // record's text, as ko_obj_str_get_qstr does, leaves the record as it was.
    size_t h1 = str_stored_hash(s1);
    size_t h2 = str_stored_hash(s2);
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const char *d1 = ko_obj_str_get_data_no_check(s1, &l1);
    const char *d2 = ko_obj_str_get_data_no_check(s2, &l2);
    return l1 == l2 && std::memcmp(d1, d2, l1) == 0;
}

ko_obj_t ko_obj_str_intern_checked(ko_obj_t obj) {
    size_t len;
    const char *data = ko_obj_str_get_data(obj, &len);
    return ko_obj_new_str_via_qstr(data, len);
}

ko_int_t ko_obj_str_get_buffer(ko_obj_t self_in, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    // Anything but a plain read request is refused with 1, because the buffer points straight at
    // the object's own bytes. The const_cast below only suits the field's type and gives no leave
    // to write.
    if (flags != KO_BUFFER_READ) {
        return 1;
    }
    size_t len;
    bufinfo->buf = const_cast<char *>(ko_obj_str_get_data_no_check(self_in, &len));
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---- Printing -----------------------------------------------------------------------------------------

// Double quotes only for text with a single quote and no double quote.
static char str_quote_char(const byte *data, size_t len) {
    bool has_single = false;
    for (const byte *s = data, *top = data + len; s < top; ++s) {
        if (*s == '\'') {
            has_single = true;
        } else if (*s == '"') {
            // A double quote decides at once: the text goes in single quotes whatever follows, and
            // any single quote inside gets a backslash.
            return '\'';
        }
    }
    return has_single ? '"' : '\'';
}

// The three escapes every quoted form shares; false for any other byte.
static bool print_common_escape(const ko_print_t *print, unichar c) {
    switch (c) {
        case '\n': ko_print_str(print, "\\n"); return true;
        case '\r': ko_print_str(print, "\\r"); return true;
        case '\t': ko_print_str(print, "\\t"); return true;
        default: return false;
    }
}

// Plain bytes are written in runs: the text is the same, in far fewer printer calls.
static void print_run(const ko_print_t *print, const byte *run, const byte *end) {
    if (end != run) {
        print->print_strn(print->data, reinterpret_cast<const char *>(run), static_cast<size_t>(end - run));
    }
}

static void print_char(const ko_print_t *print, char c) {
    print->print_strn(print->data, &c, 1);
}

void ko_str_print_quoted(const ko_print_t *print, const byte *str_data, size_t str_len, bool is_bytes) {
    char quote = str_quote_char(str_data, str_len);
    print_char(print, quote);
    const byte *run = str_data;
    const byte *top = str_data + str_len;
    for (const byte *s = str_data; s < top; ++s) {
        byte b = *s;
        // A run goes on over printable ASCII other than the quote and the backslash. Bytes from
        // 0x80 up join it only for text, where they are parts of UTF-8 characters; in bytes, 0xe9
        // comes out as \xe9.
        if (b != quote && b != '\\' && ((b >= 0x20 && b < 0x7f) || (b >= 0x80 && !is_bytes))) {
            continue;
        }
        // The pending run must go out before the escape to keep the order, and the next run starts
        // after the escaped byte. For a, newline, b the writes are a, then \n, then b.
        print_run(print, run, s);
        run = s + 1;
        if (b == quote) {
            ko_printf(print, "\\%c", quote);
        } else if (b == '\\') {
            ko_print_str(print, "\\\\");
        } else if (!print_common_escape(print, b)) {
            ko_printf(print, "\\x%02x", b);
        }
    }
    print_run(print, run, top);
    print_char(print, quote);
}

// Works on whole characters, since whether one can be shown as it stands depends on its code
// point. The text must be valid UTF-8 for the decoding to stay within it.
static void uni_print_quoted(const ko_print_t *print, const byte *str_data, size_t str_len) {
    char quote = str_quote_char(str_data, str_len);
    print_char(print, quote);
    const byte *top = str_data + str_len;
    const byte *run = str_data;
    for (const byte *s = str_data; s < top;) {
        const byte *next;
        unichar c;
        if (*s < 0x80) {
            c = *s;
            next = s + 1;
        } else {
            c = utf8_get_char(s);
            next = utf8_next_char(s);
        }
        bool plain;
        if (c < 0x7f) {
            plain = c >= 0x20 && c != static_cast<unichar>(quote) && c != '\\';
        } else {
            // Above ASCII a character is shown as it stands unless it is in one of these ranges:
            // U+00E9 passes, while U+00A0 and U+200B are escaped.
            plain = c > 0xa0 && c != 0xad && !(c >= 0x2000 && c <= 0x200f) && c != 0x2028 && c != 0x2029 &&
                    c != 0xffff && c != 0x1ffff;
        }
        if (!plain) {
            print_run(print, run, s);
            run = next;
            if (c == static_cast<unichar>(quote)) {
                ko_printf(print, "\\%c", quote);
            } else if (c == '\\') {
                ko_print_str(print, "\\\\");
            } else if (print_common_escape(print, c)) {
            } else if (c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad) {
                ko_printf(print, "\\x%02x", c);
            } else if (c == 0x1ffff) {
                ko_printf(print, "\\U%08x", c);
            } else {
                ko_printf(print, "\\u%04x", c);
            }
        }
        s = next;
    }
    print_run(print, run, top);
    print_char(print, quote);
}

static inline bool json_plain_byte(byte b) {
    // Bytes from 0x80 up count as plain, so UTF-8 text goes into JSON unescaped.
    return b >= 0x20 && b != '"' && b != '\\';
}

void ko_str_print_json(const ko_print_t *print, const byte *str_data, size_t str_len) {
    const byte *top = str_data + str_len;
    const byte *s = str_data;
    // Stops at the first byte that needs an escape; the general path below goes on from there
    // without scanning again.
    while (s < top && json_plain_byte(*s)) {
        ++s;
    }
    if (s == top && print->print_strn == vstr_print_strn) {
        // Into a growable string, a text with nothing to escape goes in quoted in one piece;
        // a stream still sees the three writes.
        char *p = vstr_add_len(static_cast<vstr_t *>(print->data), str_len_add(str_len, 2));
        p[0] = '"';
        ko_copy_bytes(p + 1, str_data, str_len);
        p[str_len + 1] = '"';
        return;
    }
    print_char(print, '"');
    // The run starts at the beginning although s may be further on, so the plain prefix scanned
    // above goes out with the first run.
    const byte *run = str_data;
    for (; s < top; ++s) {
        byte b = *s;
        if (json_plain_byte(b)) {
            continue;
        }
        print_run(print, run, s);
        run = s + 1;
        if (b >= 0x20) {
            ko_printf(print, "\\%c", b);
        } else if (!print_common_escape(print, b)) {
            ko_printf(print, "\\u%04x", b);
        }
    }
    print_run(print, run, top);
    print_char(print, '"');
}

void str_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    size_t len;
    const byte *data = STR_DATA(self_in, &len);
    // Only the low eight bits of kind choose the form, here and in uni_print.
    uint8_t k = static_cast<uint8_t>(kind);
    if (k == PRINT_RAW) {
        ko_print_strn(print, reinterpret_cast<const char *>(data), len);
    } else if (k == PRINT_JSON) {
        ko_str_print_json(print, data, len);
    } else {
        // Every remaining kind gets the b prefix and quotes, so str() and repr() of bytes look
        // alike.
        ko_print_strn(print, "b", 1);
        ko_str_print_quoted(print, data, len, true);
    }
}

void uni_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    size_t len;
    const byte *data = STR_DATA(self_in, &len);
    uint8_t k = static_cast<uint8_t>(kind);
    if (k == PRINT_STR) {
        // The text as it stands, which is what ko_print_strn writes with no padding.
        if (len != 0) {
            print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
        }
    } else if (k == PRINT_JSON) {
        ko_str_print_json(print, data, len);
    } else {
        uni_print_quoted(print, data, len);
    }
}

// ---- Positions and searching ------------------------------------------------------------------------

const byte *str_index_to_ptr(const ko_obj_type_t *type, const byte *self_data, size_t self_len, ko_obj_t index,
                             bool is_slice) {
    // Where positions count bytes, the index maps directly to an address. Otherwise i counts
    // characters and has to be walked to a byte position.
    if (str_counts_bytes(type)) {
        return self_data + ko_get_index(type, self_len, index, is_slice);
    }
    ko_int_t i;
    if (ko_obj_is_small_int(index)) {
        i = ko_obj_small_int_value(index);
    } else if (!ko_obj_get_int_maybe(index, &i)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("string indices must be integers, not %s"), ko_obj_get_type_str(index));
    }
    const byte *top = self_data + self_len;
    const byte *s;
    if (i < 0) {
        // Backwards from the end, so small negative indexes of long texts stay cheap.
        s = top;
        for (; i < 0; ++i) {
            // One step back passes over continuation bytes until it reaches a lead byte, so -1 on
            // a text that ends in a two-byte character lands on the first of those two bytes.
            do {
                if (s == self_data) {
                    // A slice bound before the start is clamped to the start; a plain index there
                    // is an error.
                    if (is_slice) {
                        return self_data;
                    }
                    ko_raise_msg(&ko_type_IndexError, KO_ERROR_TEXT("string index out of range"));
                }
                --s;
            } while (utf8_is_cont(*s));
        }
        return s;
    }
    // When the first i + 1 bytes are all ASCII, character i lies at byte i and no walk is needed.
    if (static_cast<size_t>(i) < self_len && utf8_is_ascii(self_data, static_cast<size_t>(i) + 1)) {
        return self_data + i;
    }
    s = self_data;
    // Four plain ASCII bytes are four characters.
    for (uint32_t w; i >= 4 && top - s >= 4 && (std::memcpy(&w, s, 4), (w & 0x80808080u) == 0); s += 4) {
        i -= 4;
    }
    for (;;) {
        // The end is tested before the count, so an index equal to the number of characters gives
        // top for a slice and IndexError for a plain index.
        if (s >= top) {
            if (is_slice) {
                return top;
            }
            ko_raise_msg(&ko_type_IndexError, KO_ERROR_TEXT("string index out of range"));
        }
        // In "é1", index 1 fails this test on the first pass and s moves over both bytes of é; on
        // the second pass i is 0 and s is at byte 2, the digit.
        if (i-- == 0) {
            return s;
        }
        ++s;
        while (s < top && utf8_is_cont(*s)) {
            ++s;
        }
    }
}

// Returns the first match for a positive direction, the last one otherwise, and null when there is
// none. Possible offsets run from 0 to last: with hlen 5 and nlen 2 that is 0 to 3.
const byte *find_subbytes(const byte *haystack, size_t hlen, const byte *needle, size_t nlen, int direction) {
    if (hlen < nlen) {
        return nullptr;
    }
    size_t last = hlen - nlen;
    size_t off = direction > 0 ? 0 : last;
    // An empty needle matches at once, at the start going forwards and at the very end going
    // backwards, where last equals hlen. Returning here also keeps needle[0] from being read.
    if (nlen == 0) {
        return haystack + off;
    }
    byte first = needle[0];
    for (;;) {
        if (direction > 0) {
            // Forwards, only the places of the first byte need comparing.
            const byte *p = str_find_byte(haystack + off, first, last - off + 1);
            if (p == nullptr) {
                return nullptr;
            }
            // The search length ends at offset last, so a hit still has nlen bytes of haystack to
            // compare.
            off = static_cast<size_t>(p - haystack);
        }
        if (haystack[off] == first && ko_same_bytes(haystack + off + 1, needle + 1, nlen - 1)) {
            return haystack + off;
        }
        if (direction > 0) {
            if (off == last) {
                return nullptr;
            }
            ++off;
        } else {
            // The offset is unsigned, so 0 must be caught before the decrement wraps it.
            if (off == 0) {
                return nullptr;
            }
            --off;
        }
    }
}

// ---- Subscripts and iteration of bytes -------------------------------------------------------------------

// A step-1 slice resolved against len (start and stop clamped, stop never before start); false for
// any other step. Step, start and stop are converted in that order.
static bool bytes_slice_indexes(size_t len, ko_obj_t slice_in, size_t *start, size_t *stop) {
    const str_slice_parts_t *slice = static_cast<const str_slice_parts_t *>(KO_OBJ_TO_PTR(slice_in));
    ko_int_t step = slice->step == ko_const_none ? 1 : ko_obj_get_int(slice->step);
    if (step == 0) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q step cannot be zero"), static_cast<qstr>(KO_QSTR_slice));
    }
    // A part that is None keeps its default from here: 0 for start, len for stop.
    ko_int_t bound[2] = {0, static_cast<ko_int_t>(len)};
    ko_obj_t parts[2] = {slice->start, slice->stop};
    for (int k = 0; k < 2; ++k) {
        if (parts[k] == ko_const_none) {
            continue;
        }
        ko_int_t v = ko_obj_get_int(parts[k]);
        // Bounds out of range are clamped, not refused: for len 5, -3 becomes 2, -9 becomes 0 and
        // 8 becomes 5.
        if (v < 0) {
            v += static_cast<ko_int_t>(len);
            if (v < 0) {
                v = 0;
            }
        } else if (static_cast<size_t>(v) > len) {
            v = static_cast<ko_int_t>(len);
        }
        bound[k] = v;
    }
    *start = static_cast<size_t>(bound[0]);
    *stop = bound[1] < bound[0] ? *start : static_cast<size_t>(bound[1]);
    // Other steps are turned down only after all three parts are converted, so a bound that cannot
    // be converted raises its own error first.
    return step == 1;
}

ko_obj_t bytes_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    // The sentinel marks a load. Any other value asks for a change to the object, which is
    // declined with null.
    if (value != KO_OBJ_SENTINEL) {
        return KO_OBJ_NULL;
    }
    self_in = str_self(self_in);
    const ko_obj_type_t *type = ko_obj_get_type(self_in);
    size_t len;
    const byte *data = STR_DATA(self_in, &len);
    if (str_is_slice(index)) {
        size_t start, stop;
        if (!bytes_slice_indexes(len, index, &start, &stop)) {
            ko_raise_NotImplementedError(KO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // The result copies the selected bytes, and its type is that of the object str_self gave,
        // not of the operand passed in.
        return ko_obj_new_str_of_type(type, data + start, stop - start);
    }
    size_t i = ko_get_index(type, len, index, false);
    // A single position gives the byte as an int, not a bytes of length 1.
    return ko_obj_new_small_int(data[i]);
}

// Iterator state that lives in the caller's ko_obj_iter_buf_t. The type is the shared
// ko_type_polymorph_iter, so iternext has to stay right after base, where that type finds the step
// function. cur is the offset of the next byte.
struct ko_obj_str8_it_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_obj_t str;
    size_t cur;
};
static_assert(sizeof(ko_obj_str8_it_t) == sizeof(ko_obj_iter_buf_t), "built in the caller's buffer");

// At the end cur stays at len, so further calls go on giving null.
static ko_obj_t bytes_it_iternext(ko_obj_t self_in) {
    ko_obj_str8_it_t *self = static_cast<ko_obj_str8_it_t *>(KO_OBJ_TO_PTR(self_in));
    size_t len;
    const byte *data = STR_DATA(self->str, &len);
    if (self->cur < len) {
        return ko_obj_new_small_int(data[self->cur++]);
    }
    return KO_OBJ_NULL;
}

// Allocates nothing, so the iterator lasts only as long as iter_buf does.
ko_obj_t ko_obj_new_bytes_iterator(ko_obj_t str, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_str8_it_t *o = reinterpret_cast<ko_obj_str8_it_t *>(iter_buf);
    o->base.type = &ko_type_polymorph_iter;
    o->iternext = bytes_it_iternext;
    o->str = str;
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

// ---- Operators -------------------------------------------------------------------------------------------

static inline __attribute__((always_inline)) int str_cmp_bytes(const byte *d1, size_t l1, const byte *d2, size_t l2) {
    // Only the common prefix is compared; when it is equal the shorter text comes first, so ab
    // sorts before abc. Callers may rely on the sign alone, as memcmp's result is passed on
    // unchanged.
    size_t n = l1 < l2 ? l1 : l2;
    if (n > 32) {
        int c = std::memcmp(d1, d2, n);
        if (c != 0) {
            return c;
        }
    } else {
        // Short texts a word at a time without a call; a differing word read most significant
        // byte first orders as its first differing byte.
        for (; n >= 4; d1 += 4, d2 += 4, n -= 4) {
            uint32_t a, b;
            std::memcpy(&a, d1, 4);
            std::memcpy(&b, d2, 4);
            if (a != b) {
                // The swap takes a little-endian target: aaab and aaba become 0x61616162 and
                // 0x61616261, so the first is the smaller.
                return __builtin_bswap32(a) < __builtin_bswap32(b) ? -1 : 1;
            }
        }
        for (; n != 0; ++d1, ++d2, --n) {
            if (*d1 != *d2) {
                return *d1 < *d2 ? -1 : 1;
            }
        }
    }
    return l1 < l2 ? -1 : (l1 > l2 ? 1 : 0);
}

// UTF-8 sorts by bytes just as it does by code points, so no decoding is needed for strs.
int ko_obj_str_compare(ko_obj_t s1, ko_obj_t s2) {
    size_t l1, l2;
    const byte *d1 = STR_DATA(s1, &l1);
    const byte *d2 = STR_DATA(s2, &l2);
    return str_cmp_bytes(d1, l1, d2, l2);
}

// Modulo is handled first because its right side is values to format, not a text. The other
// operations work on the raw bytes of both operands, and null tells the caller that this operand
// is not supported, which leaves room for a reflected operation.
ko_obj_t ko_obj_str_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    if (op == KO_BINARY_OP_MODULO) {
        // Until a tuple is found there is one value, the right operand itself, so args points at
        // the parameter.
        ko_obj_t *args = &rhs_in;
        size_t n_args = 1;
        ko_obj_t dict = KO_OBJ_NULL;
        // An instance of a class derived from tuple or dict gives its values as they would.
        ko_obj_t values = rhs_in;
        if (ko_obj_conversion_runs_python(rhs_in)) {
            ko_obj_t native = ko_obj_instance_native(rhs_in);
            if (native != KO_OBJ_NULL) {
                values = native;
            }
        }
        const ko_obj_type_t *rhs_type = ko_obj_get_type(values);
        // A tuple is recognised by its getiter function, so other types that iterate with the same
        // function also spread their items over the format.
        if (KO_OBJ_TYPE_HAS_SLOT(rhs_type, iter) &&
            KO_OBJ_TYPE_GET_SLOT(rhs_type, iter).getiter == ko_obj_tuple_getiter) {
            ko_obj_tuple_get(values, &n_args, &args);
        } else if (ko_obj_is_dict_or_ordereddict(values)) {
            // The mapping is passed beside args, which still holds the right operand as its single
            // value.
            dict = values;
        }
        return str_modulo_format(lhs_in, n_args, args, dict);
    }

    const ko_obj_type_t *lhs_type = str_type_of(lhs_in);
    size_t lhs_len;
    const byte *lhs_data = STR_DATA(lhs_in, &lhs_len);

    if (op == KO_BINARY_OP_MULTIPLY) {
        ko_int_t n;
        // A count that does not convert to an int gives null, not an error raised here.
        if (!ko_obj_get_int_maybe(rhs_in, &n)) {
            return KO_OBJ_NULL;
        }
        // An empty text repeats to nothing at once, whatever the count.
        if (n <= 0 || lhs_len == 0) {
            return lhs_type == &ko_type_str ? ko_obj_new_qstr(KO_QSTR_) : ko_const_empty_bytes;
        }
        vstr_t vstr;
        vstr_init_len(&vstr, ko_seq_multiply_len(lhs_len, static_cast<size_t>(n)));
        ko_seq_multiply(lhs_data, 1, lhs_len, static_cast<size_t>(n), vstr.buf);
        return ko_obj_new_str_type_from_vstr(lhs_type, &vstr);
    }

    const byte *rhs_data;
    size_t rhs_len;
    if (op == KO_BINARY_OP_CONTAINS && ko_obj_conversion_runs_python(rhs_in)) {
        // An instance of a class derived from str or bytes is looked for by its native text. The
        // other operations leave such an operand to its reflected operation.
        ko_obj_t native = str_native_arg(rhs_in);
        if (native != KO_OBJ_NULL) {
            rhs_in = native;
        }
    }
    const ko_obj_type_t *rhs_type = str_type_of(rhs_in);
    // Operands of the same type are read directly. Bytes on the left also accept any object that
    // offers a readable buffer, while a str on the left accepts nothing but a str.
    if (rhs_type == lhs_type) {
        rhs_data = STR_DATA(rhs_in, &rhs_len);
    } else if (lhs_type == &ko_type_bytes) {
        ko_buffer_info_t bufinfo;
        if (!ko_get_buffer(rhs_in, &bufinfo, KO_BUFFER_READ)) {
            return KO_OBJ_NULL;
        }
        rhs_data = static_cast<const byte *>(bufinfo.buf);
        rhs_len = bufinfo.len;
    } else {
        // Looking for a non-str in a str raises here; the other operations return null.
        if (op == KO_BINARY_OP_CONTAINS) {
            bad_implicit_conversion(rhs_in);
        }
        return KO_OBJ_NULL;
    }

    switch (op) {
        case KO_BINARY_OP_CONTAINS:
            return ko_obj_new_bool(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        case KO_BINARY_OP_ADD:
        case KO_BINARY_OP_INPLACE_ADD: {
            // The types must match before the right operand can serve as the result: empty bytes
            // plus a non-empty bytearray still has to give bytes, so that case is copied below.
            if (lhs_len == 0 && rhs_type == lhs_type) {
                return rhs_in;
            }
            if (rhs_len == 0) {
                return lhs_in;
            }
            vstr_t vstr;
            vstr_init_len(&vstr, str_len_add(lhs_len, rhs_len));
            ko_copy_bytes(vstr.buf, lhs_data, lhs_len);
            ko_copy_bytes(vstr.buf + lhs_len, rhs_data, rhs_len);
            // The left operand's hash covers the first lhs_len bytes of the result, so it can be
            // carried on. It is read only for exact str and bytes; any other type passes 0, not
            // known.
            bool plain = lhs_type == &ko_type_str || lhs_type == &ko_type_bytes;
            return new_str_type_from_vstr_after(lhs_type, &vstr, lhs_len, plain ? str_stored_hash(lhs_in) : 0);
        }
        case KO_BINARY_OP_EQUAL:
            return ko_obj_new_bool(lhs_len == rhs_len && std::memcmp(lhs_data, rhs_data, lhs_len) == 0);
        case KO_BINARY_OP_LESS:
        case KO_BINARY_OP_MORE:
        case KO_BINARY_OP_LESS_EQUAL:
        case KO_BINARY_OP_MORE_EQUAL: {
            int c = str_cmp_bytes(lhs_data, lhs_len, rhs_data, rhs_len);
            return ko_obj_new_bool(op == KO_BINARY_OP_LESS         ? c < 0
                                   : op == KO_BINARY_OP_MORE       ? c > 0
                                   : op == KO_BINARY_OP_LESS_EQUAL ? c <= 0
                                                                   : c >= 0);
        }
        default: return KO_OBJ_NULL;
    }
}

// ---- s += x on a local ----------------------------------------------------------------------------
// The held str's buffer has room for held_room bytes; it is known only while the str is held, and
// the str is held only while no collection has swept since it was taken, so its address cannot
// have come to stand for another object.

ko_obj_t ko_str_held;              // one run: taken by s += x, let go by any other load
static uint64_t held_sweep_epoch;  // gc_sweep_epoch when ko_str_held was last set
static size_t held_room;           // bytes the held str's buffer has, its terminator's included

// Extends lhs in its own buffer when it is the held str, so a loop of appends need not copy the
// whole text each time. Otherwise the general add runs, and its result may become the held str.
// Since the held str is changed in place, nothing but the local may refer to it; code that loads
// it elsewhere must clear ko_str_held, or the other holder would see its text change.
ko_obj_t ko_obj_str_add_to_local(ko_obj_t lhs, ko_obj_t rhs) {
    bool plain_rhs = ko_obj_is_str(rhs);
    if (lhs == ko_str_held && held_sweep_epoch == gc_sweep_epoch && plain_rhs) {
        ko_obj_str_t *o = static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(lhs));
        size_t rhs_len;
        const byte *rhs_data = STR_DATA(rhs, &rhs_len);
        size_t len = o->len;
        // The terminator is counted in: 10 bytes held plus 4 added need 15.
        size_t need = str_len_add(str_len_add(len, rhs_len), 1);
        byte *p = const_cast<byte *>(o->data);
        if (need > held_room) {
            // Half as much again is asked for, so that later appends fit without another resize: a
            // need of 15 gives room 22. If that sum wraps, room is just need.
            size_t room = need + need / 2 < need ? need : need + need / 2;
            byte *grown = m_renew_maybe(byte, p, held_room, room, true);
            if (grown == nullptr) {
                // When the generous size cannot be had, the exact one may still fit.
                grown = m_renew_maybe(byte, p, held_room, need, true);
                room = need;
            }
            if (grown == nullptr) {
                // The held str has not been changed yet, so the general add can start over with
                // lhs as it was.
                ko_str_held = KO_OBJ_NULL;
                return ko_binary_op(KO_BINARY_OP_INPLACE_ADD, lhs, rhs);
            }
            // A collection on the way may have swept; the str itself is on the frame's stack.
            o->data = p = grown;
            held_room = room;
            held_sweep_epoch = gc_sweep_epoch;
        }
        ko_copy_bytes(p + len, rhs_data, rhs_len);
        p[len + rhs_len] = '\0';
        size_t hash;
        // The hash carries on from the held str's own, which covers the first len bytes. The
        // lookup keeps to what the makers do: a text already interned comes back as its qstr.
        qstr q = qstr_find_strn_hashed_after(reinterpret_cast<const char *>(p), len + rhs_len, len, o->hash, &hash);
        if (q != KO_QSTRnull) {
            // The text is a name: the name is the result, and the held str, about to be dropped,
            // keeps its own text.
            p[len] = '\0';
            ko_str_held = KO_OBJ_NULL;
            return ko_obj_new_qstr(q);
        }
        // Length and hash change together and last; until here the record still describes the old
        // text.
        o->len = len + rhs_len;
        o->hash = hash;
        return lhs;
    }
    // The general add may hand lhs to code that keeps it (a reflected add, a str subclass's).
    ko_str_held = KO_OBJ_NULL;
    ko_obj_t result = ko_binary_op(KO_BINARY_OP_INPLACE_ADD, lhs, rhs);
    // A new str, made here and so reachable from nowhere else yet.
    if (plain_rhs && result != lhs && result != rhs && ko_obj_is_exact_type(result, &ko_type_str)) {
        // The result must be neither operand, because the add returns one of them when the other
        // is empty: with s empty, s += x gives x itself, which others may hold.
        ko_str_held = result;
        held_sweep_epoch = gc_sweep_epoch;
        // Only the text and its terminator are counted as room, so the next non-empty append takes
        // the growing path: a 10-byte result has room 11, and adding 4 bytes needs 15.
        held_room = static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(result))->len + 1;
    }
    return result;
}

// ---- bytes() -----------------------------------------------------------------------------------------------

ko_obj_t bytes_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
    }
    if (n_args == 0) {
        return ko_const_empty_bytes;
    }
    ko_obj_t arg = args[0];
    if (ko_obj_conversion_runs_python(arg)) {
        // An instance of a class derived from int or str is made into bytes by its value, unless
        // its class says how to make bytes of it.
        ko_obj_t native = ko_obj_instance_native(arg);
        if (native != KO_OBJ_NULL && (ko_obj_is_str(native) || ko_obj_is_small_int(native) ||
                                      ko_obj_is_exact_type(native, &ko_type_int))) {
            ko_obj_t dest[2];
            ko_load_method_maybe(arg, KO_QSTR___bytes__, dest);
            // With a single argument the class's own __bytes__ wins over the wrapped value; with
            // an encoding given, the wrapped value is used.
            if (n_args == 1 && dest[0] != KO_OBJ_NULL) {
                return ko_call_method_n_kw(0, 0, dest);
            }
            arg = native;
        }
    }
    // Bytes do not change, so the argument itself serves as the result.
    if (ko_obj_is_exact_type(arg, &ko_type_bytes)) {
        return arg;
    }
    if (ko_obj_is_str(arg)) {
        if (n_args < 2 || n_args > 3) {
            ko_raise_TypeError(KO_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const byte *data = STR_DATA(arg, &len);
        // Null data makes just the record, which then points at the str's own bytes, so nothing is
        // copied. This relies on the shared buffer staying unchanged, one more reason why loading
        // a str has to let go of ko_str_held.
        ko_obj_str_t *o = static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(ko_obj_new_str_copy(&ko_type_bytes, nullptr, len)));
        size_t hash = str_stored_hash(arg);
        // str and bytes use the same hash function, so a hash already stored in the str holds for
        // the bytes too.
        o->hash = hash != 0 ? hash : qstr_compute_hash(data, len);
        o->data = data;
        return KO_OBJ_FROM_PTR(o);
    }
    if (n_args > 1) {
        ko_raise_TypeError(KO_ERROR_TEXT("wrong number of arguments"));
    }
    if (ko_obj_is_small_int(arg)) {
        // An int is a count of zero bytes: 3 gives three of them, 0 gives none, and a negative
        // count raises ValueError.
        ko_int_t n = ko_obj_small_int_value(arg);
        if (n < 0) {
            ko_raise_ValueError(nullptr);
        }
        return ko_obj_new_bytes_of_zeros(static_cast<size_t>(n));
    }
    // The remaining sources are tried in order: __bytes__, then a readable buffer, copied in one
    // go, then iteration item by item.
    ko_obj_t dest[2];
    ko_load_method_maybe(arg, KO_QSTR___bytes__, dest);
    if (dest[0] != KO_OBJ_NULL) {
        return ko_call_method_n_kw(0, 0, dest);
    }
    ko_buffer_info_t bufinfo;
    if (ko_get_buffer(arg, &bufinfo, KO_BUFFER_READ)) {
        return ko_obj_new_bytes(static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len);
    }
    // A hint that is not a plausible length is ignored: the bytes come from the iteration either way.
    size_t alloc = 16;
    ko_obj_t hint = ko_obj_len_maybe(arg);
    if (hint != KO_OBJ_NULL && ko_obj_is_small_int(hint) && ko_obj_small_int_value(hint) >= 0) {
        // The hint only sizes the first buffer and does not limit how many items are taken.
        alloc = static_cast<size_t>(ko_obj_small_int_value(hint));
    }
    vstr_t vstr;
    vstr_init(&vstr, alloc);
    // The iterator may be built inside iter_buf, so the buffer has to live until the loop is over.
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iterable = ko_getiter(arg, &iter_buf);
    ko_obj_t item;
    while ((item = ko_iternext(iterable)) != KO_OBJ_NULL) {
        ko_int_t val = ko_obj_get_int(item);
        // The range is tested before the narrowing cast, which would turn 256 into 0.
        if (val < 0 || val > 255) {
            ko_raise_ValueError(KO_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, static_cast<byte>(val));
    }
    // The object takes over the buffer, and room that the hint asked for in excess is trimmed
    // there.
    return ko_obj_new_bytes_from_vstr(&vstr);
}
