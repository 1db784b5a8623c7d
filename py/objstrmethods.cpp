// The methods of the table that str, bytes, bytearray and array share. Every method reads its self
// and string arguments as bytes and makes its results for self's own type.
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstaticmethod.h"
#include "py/objstr.h"
#include "py/objstr_internal.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/unicode.h"

// The method's self, its type and its bytes.
struct str_self_t {
    // What str_self gave for self, or the interned name as it stands. strip, center and replace
    // return it directly when they have nothing to change.
    ko_obj_t obj;
    // Decides the type of the results and, through str_counts_bytes, whether positions count bytes
    // or characters.
    const ko_obj_type_t *type;
    // Borrowed from the object, not copied, so it holds only while the object's storage stays
    // where it is.
    const byte *data;
    // A length in bytes, for str too. Character positions come from str_index_to_ptr and
    // utf8_ptr_to_index.
    size_t len;
};

// An interned name is handled first, from its qstr value alone. For any other self, the type and
// bytes are read from what str_self returns, so the fields describe one and the same object even
// where that differs from self_in.
static inline __attribute__((always_inline)) str_self_t str_self_data(ko_obj_t self_in) {
    str_self_t s;
    if (ko_obj_is_qstr(self_in)) {
        // An interned name: a str, whose text is in the name pools.
        s.obj = self_in;
        s.type = &ko_type_str;
        s.data = qstr_data_inline(ko_obj_qstr_value(self_in), &s.len);
        return s;
    }
    s.obj = str_self(self_in);
    s.type = ko_obj_get_type(s.obj);
    s.data = STR_DATA(s.obj, &s.len);
    return s;
}

// end must not lie before start, or the cast would wrap to a huge length. Equal pointers give an
// empty piece.
static inline ko_obj_t new_piece(const ko_obj_type_t *type, const byte *start, const byte *end) {
    return ko_obj_new_str_of_type(type, start, static_cast<size_t>(end - start));
}

// args with those from first on as plain ints (ko_obj_plain_int), in out (room for n_args), or
// args itself when none needs a conversion. A method converts its index and count arguments so
// before it reads any bytes: a conversion may resize a bytearray self or argument.
static const ko_obj_t *plain_int_args_copy(size_t n_args, const ko_obj_t *args, size_t first, ko_obj_t *out) {
    // Arguments before first are copied untouched, which keeps the positions the same: with first
    // 2, self and the needle stay as they are and only what follows is converted.
    for (size_t i = 0; i < n_args; ++i) {
        out[i] = i < first ? args[i] : ko_obj_plain_int(args[i]);
    }
    return out;
}

// Looks before it copies, so out is filled only when some conversion would run Python code. The
// result may point into out, which therefore has to live as long as the result is used.
static inline __attribute__((always_inline)) const ko_obj_t *plain_int_args(size_t n_args, const ko_obj_t *args,
                                                                            size_t first, ko_obj_t *out) {
    for (size_t i = first; i < n_args; ++i) {
        if (ko_obj_conversion_runs_python(args[i])) {
            return plain_int_args_copy(n_args, args, first, out);
        }
    }
    return args;
}

// The window of an optional start and end: the end is converted first, both in slice mode.
static const byte *get_substring_data(const str_self_t &s, size_t n_args, const ko_obj_t *args, size_t *len) {
    const byte *start = s.data;
    const byte *end = s.data + s.len;
    // args begins at the optional start here, not at self, and n_args counts just the bounds. None
    // leaves a bound at the edge of the text.
    if (n_args > 0) {
        if (n_args > 1 && args[1] != ko_const_none) {
            end = str_index_to_ptr(s.type, s.data, s.len, args[1], true);
        }
        if (args[0] != ko_const_none) {
            start = str_index_to_ptr(s.type, s.data, s.len, args[0], true);
        }
    }
    // A start beyond the end, such as 4 with an end of 2, gives length 0 instead of a wrapped
    // size_t. The returned start is not moved.
    if (len != nullptr) {
        *len = end > start ? static_cast<size_t>(end - start) : 0;
    }
    return start;
}

// ---- find, rfind, index, rindex --------------------------------------------------------------------------

static ko_obj_t str_finder(size_t n_args, const ko_obj_t *args_in, int direction, bool is_index) {
    // Room for the longest call: self, needle, start and end.
    ko_obj_t plain[4];
    const ko_obj_t *args = plain_int_args(n_args, args_in, 2, plain);
    str_self_t s = str_self_data(args[0]);
    size_t needle_len;
    const byte *needle = STR_DATA(str_arg(s.type, args[1]), &needle_len);
    const byte *start = s.data;
    const byte *end = s.data + s.len;
    if (n_args >= 3 && args[2] != ko_const_none) {
        start = str_index_to_ptr(s.type, s.data, s.len, args[2], true);
    }
    if (n_args >= 4 && args[3] != ko_const_none) {
        end = str_index_to_ptr(s.type, s.data, s.len, args[3], true);
    }
    const byte *p = nullptr;
    // A window that ends before it starts holds nothing, so even an empty needle is a miss there.
    // The test also keeps the subtraction below from wrapping.
    if (end >= start) {
        p = find_subbytes(start, static_cast<size_t>(end - start), needle, needle_len, direction);
    }
    if (p == nullptr) {
        if (is_index) {
            ko_raise_ValueError(KO_ERROR_TEXT("substring not found"));
        }
        return ko_obj_new_small_int(-1);
    }
    // The position is measured from s.data, not from start, so a window does not shift the answer.
    // In "éa" the "a" sits at byte 2: a str reports 1, a bytes object with the same content
    // reports 2.
    if (str_counts_bytes(s.type)) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(p - s.data));
    }
    return ko_obj_new_small_int(static_cast<ko_int_t>(utf8_ptr_to_index(s.data, p)));
}

static ko_obj_t str_find(size_t n_args, const ko_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
static ko_obj_t str_rfind(size_t n_args, const ko_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
// Differs from find only on a miss, where is_index makes str_finder raise instead of returning -1.
static ko_obj_t str_index(size_t n_args, const ko_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
static ko_obj_t str_rindex(size_t n_args, const ko_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}
// The limits include self, so str_finder can read args[1] without a check and has to test n_args
// only for the two bounds.
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);

// ---- startswith, endswith --------------------------------------------------------------------------------

static ko_obj_t str_startendswith(size_t n_args, const ko_obj_t *args_in, bool ends_with) {
    ko_obj_t plain[4];
    const ko_obj_t *args = plain_int_args(n_args, args_in, 2, plain);
    str_self_t s = str_self_data(args[0]);
    size_t len;
    const byte *start = get_substring_data(s, n_args - 2, args + 2, &len);
    size_t n_candidates = 1;
    // A single affix is treated as an array of one, so the loop serves both forms. The const_cast
    // only suits ko_obj_tuple_get's parameter; nothing is written through the pointer here.
    ko_obj_t *candidates = const_cast<ko_obj_t *>(&args[1]);
    // An empty tuple leaves no candidates, so the answer is False.
    if (ko_obj_is_exact_type(args[1], &ko_type_tuple)) {
        ko_obj_tuple_get(args[1], &n_candidates, &candidates);
    }
    for (size_t i = 0; i < n_candidates; ++i) {
        size_t affix_len;
        const byte *affix = str_data(candidates[i], &affix_len);
        // The length test has to come first: it keeps start + len - affix_len inside the window.
        // With 5 bytes and the suffix "de" the comparison begins at start + 3.
        if (affix_len <= len && ko_same_bytes(ends_with ? start + len - affix_len : start, affix, affix_len)) {
            return ko_const_true;
        }
    }
    return ko_const_false;
}

static ko_obj_t str_startswith(size_t n_args, const ko_obj_t *args) {
    return str_startendswith(n_args, args, false);
}
static ko_obj_t str_endswith(size_t n_args, const ko_obj_t *args) {
    return str_startendswith(n_args, args, true);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);

// ---- strip, lstrip, rstrip -----------------------------------------------------------------------------------

enum { LSTRIP, RSTRIP, STRIP };

static const byte whitespace[] = " \t\n\r\v\f";

static ko_obj_t str_uni_strip(int type, size_t n_args, const ko_obj_t *args) {
    str_self_t s = str_self_data(args[0]);
    const byte *chars = whitespace;
    // Leaves out the literal's closing zero byte, which would otherwise count as whitespace.
    size_t chars_len = sizeof(whitespace) - 1;
    if (n_args > 1) {
        chars = STR_DATA(str_arg(s.type, args[1]), &chars_len);
    }
    // Looks a byte up by searching chars for it as a one-byte needle, so chars acts as a set:
    // order and repeats in it make no difference.
    auto in_set = [&](byte b) { return find_subbytes(chars, chars_len, &b, 1, 1) != nullptr; };
    size_t first = 0;
    size_t last = s.len;  // one past the last kept byte
    if (type == LSTRIP || type == STRIP) {
        while (first < s.len && in_set(s.data[first])) {
            ++first;
        }
    }
    if (type == RSTRIP || type == STRIP) {
        // Stopping at first rather than at 0 keeps last from passing it. For "  ab " the loops end
        // with first 2 and last 4; for a text of spaces alone both end up equal.
        while (last > first && in_set(s.data[last - 1])) {
            --last;
        }
    }
    if (first == last) {
        return str_empty_of_type(s.type);
    }
    // Nothing was cut off, so self is returned without an allocation.
    if (first == 0 && last == s.len) {
        return s.obj;
    }
    return ko_obj_new_str_of_type(s.type, s.data + first, last - first);
}

static ko_obj_t str_strip(size_t n_args, const ko_obj_t *args) {
    return str_uni_strip(STRIP, n_args, args);
}
static ko_obj_t str_lstrip(size_t n_args, const ko_obj_t *args) {
    return str_uni_strip(LSTRIP, n_args, args);
}
static ko_obj_t str_rstrip(size_t n_args, const ko_obj_t *args) {
    return str_uni_strip(RSTRIP, n_args, args);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);

// ---- center ----------------------------------------------------------------------------------------------------

static ko_obj_t str_center(ko_obj_t str_in, ko_obj_t width_in) {
    ko_int_t width = ko_obj_get_int(width_in);
    str_self_t s = str_self_data(str_in);
    // The sign is tested before the cast, because a negative width would turn into a huge size_t.
    // A width that leaves no room for padding returns self.
    if (width < 0 || static_cast<size_t>(width) <= s.len) {
        return s.obj;
    }
    vstr_t vstr;
    vstr_init_len(&vstr, static_cast<size_t>(width));
    std::memset(vstr.buf, ' ', static_cast<size_t>(width));
    // The text is laid over a buffer already full of spaces. An odd space goes to the right: width
    // 7 with 4 bytes gives (7 - 4) / 2 = 1 space before and 2 after.
    std::memcpy(vstr.buf + (static_cast<size_t>(width) - s.len) / 2, s.data, s.len);
    return ko_obj_new_str_type_from_vstr(s.type, &vstr);
}
KO_DEFINE_CONST_FUN_OBJ_2(str_center_obj, str_center);

// ---- join -------------------------------------------------------------------------------------------------------

static ko_obj_t str_join(ko_obj_t self_in, ko_obj_t arg) {
    (void)str_self(self_in);
    // The items are walked twice, once to measure and once to copy, so an iterable that is not
    // exactly a list or tuple is first drained into a list.
    if (!ko_obj_is_exact_type(arg, &ko_type_list) && !ko_obj_is_exact_type(arg, &ko_type_tuple)) {
        ko_obj_t list = ko_obj_new_list(0, nullptr);
        // The iterator may be built in this stack buffer, so the buffer has to last until the loop
        // is done.
        ko_obj_iter_buf_t iter_buf;
        ko_obj_t iterable = ko_getiter(arg, &iter_buf);
        ko_obj_t item;
        while ((item = ko_iternext(iterable)) != KO_OBJ_NULL) {
            ko_obj_list_append(list, item);
        }
        arg = list;
    }
    // The separator is read once the iteration, which may run Python code, is over.
    str_self_t s = str_self_data(self_in);
    size_t n;
    ko_obj_t *items;
    ko_obj_get_array(arg, &n, &items);
    // Items are compared by kind, not by exact type: one may differ in type from self if
    // str_kind_of puts both in the same group. The result still takes self's type.
    const ko_obj_type_t *kind = str_kind_of(s.type);
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        ko_obj_t item = str_native_arg(items[i]);
        if (item == KO_OBJ_NULL || str_kind_of(str_type_of(item)) != kind) {
            ko_raise_TypeError(KO_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        size_t len;
        (void)ko_obj_str_get_data_no_check(item, &len);
        total = str_len_add(total, len);
        // A separator goes before each item except the first: three items of 2 bytes with a 1-byte
        // separator total 8. No items total 0.
        if (i > 0) {
            total = str_len_add(total, s.len);
        }
    }
    vstr_t vstr;
    // The size is exact and the copy loop does not test for the end of the buffer, so it must add
    // up the same lengths as the loop above.
    vstr_init_len(&vstr, total);
    char *out = vstr.buf;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            ko_copy_bytes(out, s.data, s.len);
            out += s.len;
        }
        size_t len;
        const char *data = ko_obj_str_get_data_no_check(str_native_arg(items[i]), &len);
        ko_copy_bytes(out, data, len);
        out += len;
    }
    return ko_obj_new_str_type_from_vstr(s.type, &vstr);
}
KO_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);

// ---- split, rsplit, splitlines ---------------------------------------------------------------------------------

ko_obj_t ko_obj_str_split(size_t n_args, const ko_obj_t *args_in) {
    ko_obj_t plain[3];
    const ko_obj_t *args = plain_int_args(n_args, args_in, 2, plain);
    str_self_t s = str_self_data(args[0]);
    // Negative means no limit. The count goes down only while it is positive, so -1 stays -1, and
    // 0 ends the splitting.
    ko_int_t maxsplit = -1;
    ko_obj_t sep = ko_const_none;
    if (n_args > 1) {
        sep = args[1];
        if (n_args > 2) {
            maxsplit = ko_obj_get_int(args[2]);
        }
    }
    ko_obj_t res = ko_obj_new_list(0, nullptr);
    const byte *p = s.data;
    const byte *top = s.data + s.len;
    // Without a separator a run of whitespace counts as one cut, and whitespace at the edges makes
    // no empty pieces. The leading run is dropped even when maxsplit is 0.
    if (sep == ko_const_none) {
        while (p < top && unichar_isspace(*p)) {
            ++p;
        }
        while (p < top && maxsplit != 0) {
            const byte *start = p;
            while (p < top && !unichar_isspace(*p)) {
                ++p;
            }
            ko_obj_list_append(res, new_piece(s.type, start, p));
            if (p >= top) {
                break;
            }
            while (p < top && unichar_isspace(*p)) {
                ++p;
            }
            if (maxsplit > 0) {
                --maxsplit;
            }
        }
        // Text is left here only when maxsplit has run out, and it goes in whole, trailing
        // whitespace included: "  a b c " with maxsplit 1 gives "a" and "b c ".
        if (p < top) {
            ko_obj_list_append(res, new_piece(s.type, p, top));
        }
        return res;
    }
    size_t sep_len;
    const byte *sep_data = reinterpret_cast<const byte *>(ko_obj_str_get_data(str_arg(s.type, sep), &sep_len));
    // An empty separator could match without moving p, and the loop below would then not end.
    if (sep_len == 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("empty separator"));
    }
    // Each match closes a piece, even an empty one: "a,,b" at "," gives "a", "" and "b". The piece
    // after the last match is always added, so an empty text gives a list with one empty piece.
    for (;;) {
        const byte *start = p;
        const byte *match =
            maxsplit == 0 ? nullptr : find_subbytes(p, static_cast<size_t>(top - p), sep_data, sep_len, 1);
        if (match == nullptr) {
            ko_obj_list_append(res, new_piece(s.type, start, top));
            return res;
        }
        ko_obj_list_append(res, new_piece(s.type, start, match));
        p = match + sep_len;
        if (maxsplit > 0) {
            --maxsplit;
        }
    }
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, ko_obj_str_split);

static ko_obj_t str_rsplit(size_t n_args, const ko_obj_t *args_in) {
    // Without a count the call goes to split, and a negative count below does the same. The rest
    // of the method handles only a limit of 0 or more.
    if (n_args < 3) {
        return ko_obj_str_split(n_args, args_in);
    }
    ko_obj_t plain[3];
    const ko_obj_t *args = plain_int_args(n_args, args_in, 2, plain);
    str_self_t s = str_self_data(args[0]);
    ko_obj_t sep = args[1];
    ko_int_t maxsplit = ko_obj_get_int(args[2]);
    if (maxsplit < 0) {
        // Passes on the converted args, so a count whose conversion runs Python code is not
        // converted a second time.
        return ko_obj_str_split(n_args, args);
    }
    // maxsplit cuts make at most maxsplit + 1 pieces, and the list is created at that length.
    size_t slots = str_len_add(static_cast<size_t>(maxsplit), 1);
    ko_obj_t res = ko_obj_new_list(slots, nullptr);
    if (sep == ko_const_none) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("rsplit(None,n)"));
    }
    size_t sep_len;
    const byte *sep_data = reinterpret_cast<const byte *>(ko_obj_str_get_data(sep, &sep_len));
    if (sep_len == 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("empty separator"));
    }
    size_t n;
    ko_obj_t *items;
    ko_obj_list_get(res, &n, &items);
    // Pieces are found from last to first, so the list is filled from the back. "a,b,c" with
    // maxsplit 1 stores "c" in items[1] and then "a,b" in items[0].
    size_t idx = slots - 1;
    const byte *end = s.data + s.len;
    for (;;) {
        const byte *match = nullptr;
        // idx starts equal to maxsplit and both go down together, so at idx 0 no further search is
        // made and the last slot takes the rest of the text. That keeps --idx from passing 0.
        if (maxsplit != 0) {
            match = find_subbytes(s.data, static_cast<size_t>(end - s.data), sep_data, sep_len, -1);
        }
        if (match == nullptr) {
            items[idx] = new_piece(s.type, s.data, end);
            break;
        }
        items[idx] = new_piece(s.type, match + sep_len, end);
        --idx;
        // The next search ends where this separator begins, so no byte belongs to two separators.
        end = match;
        --maxsplit;
    }
    // Fewer cuts than allowed leave unused slots in front. "a,b,c" with maxsplit 5 fills slots 3
    // to 5 of 6, so used is 3 and the pieces move down to 0 to 2. The ranges can overlap, hence
    // memmove.
    if (idx != 0) {
        size_t used = slots - idx;
        std::memmove(items, items + idx, used * sizeof(ko_obj_t));
        // Clears the slots left behind, so that no stale references remain beyond the new length.
        std::memset(items + used, 0, idx * sizeof(ko_obj_t));
        ko_obj_list_set_len(res, used);
    }
    return res;
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);

static ko_obj_t str_splitlines(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_keepends, KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t keepends;
    // self is not described in allowed_args, so parsing begins one argument after it.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 1, allowed_args, &keepends);
    str_self_t s = str_self_data(pos_args[0]);
    ko_obj_t res = ko_obj_new_list(0, nullptr);
    const byte *p = s.data;
    const byte *top = s.data + s.len;
    // No piece is added after the loop, so a closing line end makes no extra empty line: "a\n"
    // gives just "a", while "a\n\nb" gives "a", "" and "b". An empty text gives an empty list.
    while (p < top) {
        const byte *start = p;
        size_t term = 0;
        while (p < top) {
            if (*p == '\n') {
                term = 1;
                break;
            }
            if (*p == '\r') {
                // A carriage return followed by a newline is one line end of two bytes. Testing p
                // + 1 < top first keeps a final carriage return from reading beyond the text.
                term = (p + 1 < top && p[1] == '\n') ? 2 : 1;
                break;
            }
            ++p;
        }
        ko_obj_list_append(res, new_piece(s.type, start, keepends.u_bool ? p + term : p));
        // In a last line without a line end, term is still 0 and p already equals top, so the
        // outer loop stops.
        p += term;
    }
    return res;
}
KO_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);

// ---- replace, count, partition -----------------------------------------------------------------------------------

// One pass of replace: with out null it only measures. An empty old matches before every
// character (UTF-8 characters for str, bytes otherwise) and at the end.
static size_t str_replace_pass(const str_self_t &s, const byte *old, size_t old_len, const byte *with, size_t with_len,
                               ko_int_t max_rep, char *out, size_t *n_rep) {
    size_t written = 0;
    size_t reps = 0;
    // written advances in both modes, so the measuring pass and the copying pass take the same
    // path and arrive at the same size.
    auto emit = [&](const byte *d, size_t n) {
        if (out != nullptr) {
            ko_copy_bytes(out + written, d, n);
        }
        written = str_len_add(written, n);
    };
    const byte *p = s.data;
    const byte *top = s.data + s.len;
    bool by_char = old_len == 0 && !str_counts_bytes(s.type);
    // The empty match ahead of the first character. It is the only one an empty text gets, because
    // the loop below is then not entered.
    if (old_len == 0 && (max_rep < 0 || reps < static_cast<size_t>(max_rep))) {
        emit(with, with_len);
        ++reps;
    }
    while (p < top && (max_rep < 0 || reps < static_cast<size_t>(max_rep))) {
        const byte *match;
        const byte *after;
        if (old_len == 0) {
            // The empty match sits after the next character.
            match = by_char ? utf8_next_char(p) : p + 1;
            // A character cut short by the end of the text could otherwise carry match past top
            // and make the tail length wrap.
            if (match > top) {
                match = top;
            }
            after = match;
        } else {
            match = find_subbytes(p, static_cast<size_t>(top - p), old, old_len, 1);
            if (match == nullptr) {
                break;
            }
            after = match + old_len;
        }
        emit(p, static_cast<size_t>(match - p));
        // Replacing "" by "-" in "ab" with max_rep 2 writes "-" above the loop, then "a" and "-"
        // here, and "b" as the tail: "-a-b". Without a limit one more round gives "-a-b-".
        emit(with, with_len);
        ++reps;
        p = after;
    }
    // The tail holds what follows the last replacement, or the whole text when nothing matched.
    emit(p, static_cast<size_t>(top - p));
    *n_rep = reps;
    return written;
}

static ko_obj_t str_replace(size_t n_args, const ko_obj_t *args) {
    ko_int_t max_rep = -1;
    if (n_args == 4) {
        max_rep = ko_obj_get_int(args[3]);
        // Zero replacements return the argument itself before old and with are looked at. A
        // negative count means no limit.
        if (max_rep == 0) {
            return args[0];
        }
    }
    str_self_t s = str_self_data(args[0]);
    size_t old_len, with_len;
    const byte *old = STR_DATA(str_arg(s.type, args[1]), &old_len);
    const byte *with = STR_DATA(str_arg(s.type, args[2]), &with_len);
    // An old longer than the text cannot occur in it. An empty old always gets past this test,
    // even for an empty text.
    if (old_len > s.len) {
        return s.obj;
    }
    size_t n_rep;
    // The first pass only finds the exact size and the number of replacements. The second must get
    // the same arguments, since it writes into a buffer of just that size.
    size_t total = str_replace_pass(s, old, old_len, with, with_len, max_rep, nullptr, &n_rep);
    if (n_rep == 0) {
        return s.obj;
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    str_replace_pass(s, old, old_len, with, with_len, max_rep, vstr.buf, &n_rep);
    return ko_obj_new_str_type_from_vstr(s.type, &vstr);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);

static ko_obj_t str_count(size_t n_args, const ko_obj_t *args_in) {
    ko_obj_t plain[4];
    const ko_obj_t *args = plain_int_args(n_args, args_in, 2, plain);
    str_self_t s = str_self_data(args[0]);
    size_t needle_len;
    const byte *needle = STR_DATA(str_arg(s.type, args[1]), &needle_len);
    const byte *start = s.data;
    const byte *end = s.data + s.len;
    if (n_args >= 3 && args[2] != ko_const_none) {
        start = str_index_to_ptr(s.type, s.data, s.len, args[2], true);
    }
    if (n_args >= 4 && args[3] != ko_const_none) {
        end = str_index_to_ptr(s.type, s.data, s.len, args[3], true);
    }
    bool bytes = str_counts_bytes(s.type);
    if (needle_len == 0) {
        if (end < start) {
            return ko_obj_new_small_int(1);
        }
        // An empty needle matches before each character and once at the end, so "abc" counts 4. A
        // str counts characters here, so "é" gives 2, while its two bytes in a bytes object give
        // 3.
        size_t gaps = bytes ? static_cast<size_t>(end - start) : utf8_charlen(start, static_cast<size_t>(end - start));
        return ko_obj_new_small_int(static_cast<ko_int_t>(gaps + 1));
    }
    ko_int_t n = 0;
    if (bytes || !utf8_is_cont(needle[0])) {
        // A match never starts inside a character, so stepping a byte at a time to the next
        // place of the first byte finds the same matches.
        for (const byte *p = start; p < end && static_cast<size_t>(end - p) >= needle_len;) {
            // The length given is the number of places where the needle still fits: with 10 bytes
            // left and a needle of 3, it is 8. A hit is thus always followed by enough bytes for
            // the comparison.
            p = str_find_byte(p, needle[0], static_cast<size_t>(end - p) - needle_len + 1);
            if (p == nullptr) {
                break;
            }
            // The first byte is already known to match, so only the rest is compared. A match is
            // then skipped whole, so matches do not overlap: "aaaa" holds "aa" twice.
            if (ko_same_bytes(p + 1, needle + 1, needle_len - 1)) {
                ++n;
                p += needle_len;
            } else {
                ++p;
            }
        }
        return ko_obj_new_small_int(n);
    }
    // Reached only for a str whose needle begins with a continuation byte. After a mismatch p
    // moves by a whole character, not by a byte.
    for (const byte *p = start; p < end && static_cast<size_t>(end - p) >= needle_len;) {
        if (std::memcmp(p, needle, needle_len) == 0) {
            ++n;
            p += needle_len;
        } else {
            p = bytes ? p + 1 : utf8_next_char(p);
        }
    }
    return ko_obj_new_small_int(n);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);

static ko_obj_t str_partitioner(ko_obj_t self_in, ko_obj_t arg, int direction) {
    str_self_t s = str_self_data(self_in);
    size_t sep_len;
    const byte *sep = STR_DATA(str_arg(s.type, arg), &sep_len);
    if (sep_len == 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("empty separator"));
    }
    ko_obj_t empty = s.type == &ko_type_str ? ko_obj_new_qstr(KO_QSTR_) : ko_const_empty_bytes;
    ko_obj_t parts[3] = {empty, empty, empty};
    // Prepares the answer for a miss: partition puts self first and rpartition puts it last, with
    // the other two parts empty. A match overwrites all three.
    parts[direction > 0 ? 0 : 2] = s.obj;
    const byte *p = find_subbytes(s.data, s.len, sep, sep_len, direction);
    if (p != nullptr) {
        // The middle part takes self's type as well. A separator of that type is reused as it is,
        // while another, such as bytes given to a bytearray, is copied.
        if (ko_obj_get_type(arg) != s.type) {
            arg = ko_obj_new_str_of_type(s.type, sep, sep_len);
        }
        parts[0] = new_piece(s.type, s.data, p);
        parts[1] = arg;
        parts[2] = new_piece(s.type, p + sep_len, s.data + s.len);
    }
    return ko_obj_new_tuple(3, parts);
}

static ko_obj_t str_partition(ko_obj_t self_in, ko_obj_t arg) {
    return str_partitioner(self_in, arg, 1);
}
// Searches from the end, so "a.b.c" at "." gives "a.b", "." and "c".
static ko_obj_t str_rpartition(ko_obj_t self_in, ko_obj_t arg) {
    return str_partitioner(self_in, arg, -1);
}
KO_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);
KO_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);

// ---- Case and character classes --------------------------------------------------------------------------------------

static ko_obj_t str_caseconv(unichar (*op)(unichar), ko_obj_t self_in) {
    str_self_t s = str_self_data(self_in);
    vstr_t vstr;
    // op turns each byte into one byte, so the result is exactly as long as self.
    vstr_init_len(&vstr, s.len);
    for (size_t i = 0; i < s.len; ++i) {
        vstr.buf[i] = static_cast<char>(op(s.data[i]));
    }
    return ko_obj_new_str_type_from_vstr(s.type, &vstr);
}

static ko_obj_t str_lower(ko_obj_t self_in) {
    return str_caseconv(unichar_tolower, self_in);
}
static ko_obj_t str_upper(ko_obj_t self_in) {
    return str_caseconv(unichar_toupper, self_in);
}
KO_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);
KO_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);

static ko_obj_t str_uni_istype(bool (*f)(unichar), ko_obj_t self_in) {
    str_self_t s = str_self_data(self_in);
    // An empty text belongs to no class. Without this test the last loop would find nothing to
    // reject and answer True.
    if (s.len == 0) {
        return ko_const_false;
    }
    // The two case tests skip bytes that are not letters but need at least one letter: "A1" is
    // upper case, "12" is not. For the other classes each byte has to pass.
    if (f == unichar_isupper || f == unichar_islower) {
        bool letter = false;
        for (size_t i = 0; i < s.len; ++i) {
            if (unichar_isalpha(s.data[i])) {
                if (!f(s.data[i])) {
                    return ko_const_false;
                }
                letter = true;
            }
        }
        return ko_obj_new_bool(letter);
    }
    for (size_t i = 0; i < s.len; ++i) {
        if (!f(s.data[i])) {
            return ko_const_false;
        }
    }
    return ko_const_true;
}

static ko_obj_t str_isspace(ko_obj_t self_in) {
    return str_uni_istype(unichar_isspace, self_in);
}
static ko_obj_t str_isalpha(ko_obj_t self_in) {
    return str_uni_istype(unichar_isalpha, self_in);
}
static ko_obj_t str_isdigit(ko_obj_t self_in) {
    return str_uni_istype(unichar_isdigit, self_in);
}
static ko_obj_t str_isupper(ko_obj_t self_in) {
    return str_uni_istype(unichar_isupper, self_in);
}
static ko_obj_t str_islower(ko_obj_t self_in) {
    return str_uni_istype(unichar_islower, self_in);
}
KO_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);
KO_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);
KO_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);
KO_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);
KO_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);

// ---- decode, encode ----------------------------------------------------------------------------------------------------

// (self, encoding[, errors]) for a constructor, "utf-8" standing in for a missing encoding.
static void codec_args(size_t n_args, const ko_obj_t *args, ko_obj_t *out) {
    out[0] = str_self(args[0]);
    out[1] = n_args > 1 ? args[1] : ko_obj_new_qstr(KO_QSTR_utf_hyphen_8);
    // out[2] stays unset without an errors argument, so the callers must pass a count of 2 then,
    // not 3.
    if (n_args > 2) {
        out[2] = args[2];
    }
}

static ko_obj_t bytes_decode(size_t n_args, const ko_obj_t *args) {
    ko_obj_t a[3];
    codec_args(n_args, args, a);
    // The count is raised to 2 because codec_args has filled in an encoding. With a count of 1,
    // ko_obj_str_make_new would print the object instead of decoding its bytes.
    return ko_obj_str_make_new(&ko_type_str, n_args < 2 ? 2 : n_args, 0, a);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, bytes_decode);

static ko_obj_t str_encode(size_t n_args, const ko_obj_t *args) {
    ko_obj_t a[3];
    codec_args(n_args, args, a);
    return bytes_make_new(nullptr, n_args < 2 ? 2 : n_args, 0, a);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);

// ---- hex, fromhex -----------------------------------------------------------------------------------------------------

// The hex text of args[0]'s bytes as an object of type. The separator is the first character of
// args[1]; an empty separator text means none.
static ko_obj_t ko_obj_bytes_hex(size_t n_args, const ko_obj_t *args, const ko_obj_type_t *type) {
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(args[0], &bufinfo, KO_BUFFER_READ);
    const byte *sep = nullptr;
    size_t sep_len = 0;
    if (n_args > 1) {
        size_t len;
        sep = reinterpret_cast<const byte *>(ko_obj_str_get_data(args[1], &len));
        if (len > 0) {
            sep_len = static_cast<size_t>(utf8_next_char(sep) - sep);
            // Covers a separator text that ends in the middle of its first character.
            if (sep_len > len) {
                sep_len = len;
            }
        }
    }
    if (bufinfo.len == 0) {
        return str_empty_of_type(type);
    }
    size_t out_len = str_len_add(bufinfo.len, bufinfo.len);
    // Adds one separator for each gap between bytes: 3 bytes with ":" need 6 digits and 2
    // separators, 8 in all, as in "01:02:ff".
    for (size_t i = 1; i < bufinfo.len; ++i) {
        out_len = str_len_add(out_len, sep_len);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, out_len);
    static const char digits[] = "0123456789abcdef";
    char *out = vstr.buf;
    const byte *in = static_cast<const byte *>(bufinfo.buf);
    for (size_t i = 0; i < bufinfo.len; ++i) {
        if (i > 0 && sep_len != 0) {
            std::memcpy(out, sep, sep_len);
            out += sep_len;
        }
        *out++ = digits[in[i] >> 4];
        *out++ = digits[in[i] & 0xf];
    }
    return ko_obj_new_str_type_from_vstr(type, &vstr);
}

static ko_obj_t bytes_hex_as_str(size_t n_args, const ko_obj_t *args) {
    return ko_obj_bytes_hex(n_args, args, &ko_type_str);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_obj_bytes_hex_as_str_obj, 1, 2, bytes_hex_as_str);

static ko_obj_t ko_obj_bytes_fromhex(ko_obj_t type_in, ko_obj_t data) {
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(data, &bufinfo, KO_BUFFER_READ);
    vstr_t vstr;
    // Two digits make one byte, so half the input length is always enough; whitespace only leaves
    // some of it unused.
    vstr_init_len(&vstr, bufinfo.len / 2);
    const byte *in = static_cast<const byte *>(bufinfo.buf);
    const byte *top = in + bufinfo.len;
    size_t n = 0;
    while (in < top) {
        // Whitespace may stand between pairs but not inside one: "0a 1b" is accepted, while "0 a"
        // fails the digit test below.
        if (unichar_isspace(*in)) {
            ++in;
            continue;
        }
        // The end is tested first so that in[1] is not read beyond the input. A single digit left
        // at the end is an error, too.
        if (in + 1 == top || !unichar_isxdigit(in[0]) || !unichar_isxdigit(in[1])) {
            ko_raise_ValueError(KO_ERROR_TEXT("non-hex digit"));
        }
        vstr.buf[n++] = static_cast<char>((unichar_xdigit_value(in[0]) << 4) | unichar_xdigit_value(in[1]));
        in += 2;
    }
    // Cuts the length to the bytes really written: "0a" followed by two spaces reserves 2 and
    // fills 1.
    vstr.len = n;
    // Only the two native classes make records of their own kind; a class derived from them gets bytes.
    const ko_obj_type_t *type = KO_OBJ_TO_PTR(type_in) == &ko_type_bytearray ? &ko_type_bytearray : &ko_type_bytes;
    return ko_obj_new_str_type_from_vstr(type, &vstr);
}
static KO_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_obj, ko_obj_bytes_fromhex);
// The classmethod wrapper makes the class arrive as type_in, so fromhex can be called without an
// instance.
static const ko_obj_static_class_method_t bytes_fromhex_classmethod_obj = {{&ko_type_classmethod},
                                                                           KO_OBJ_FROM_PTR(&bytes_fromhex_obj)};

// ---- The table -----------------------------------------------------------------------------------------------------------

const ko_rom_map_elem_t array_bytearray_str_bytes_locals_table[KO_STR_METHOD_TABLE_LEN] = {
    {KO_ROM_QSTR(KO_QSTR_append), KO_ROM_PTR(&ko_obj_array_append_obj)},
    {KO_ROM_QSTR(KO_QSTR_extend), KO_ROM_PTR(&ko_obj_array_extend_obj)},
    {KO_ROM_QSTR(KO_QSTR_hex), KO_ROM_PTR(&ko_obj_bytes_hex_as_str_obj)},
    {KO_ROM_QSTR(KO_QSTR_fromhex), KO_ROM_PTR(&bytes_fromhex_classmethod_obj)},
    {KO_ROM_QSTR(KO_QSTR_decode), KO_ROM_PTR(&bytes_decode_obj)},
    {KO_ROM_QSTR(KO_QSTR_find), KO_ROM_PTR(&str_find_obj)},
    {KO_ROM_QSTR(KO_QSTR_rfind), KO_ROM_PTR(&str_rfind_obj)},
    {KO_ROM_QSTR(KO_QSTR_index), KO_ROM_PTR(&str_index_obj)},
    {KO_ROM_QSTR(KO_QSTR_rindex), KO_ROM_PTR(&str_rindex_obj)},
    {KO_ROM_QSTR(KO_QSTR_join), KO_ROM_PTR(&str_join_obj)},
    {KO_ROM_QSTR(KO_QSTR_split), KO_ROM_PTR(&str_split_obj)},
    {KO_ROM_QSTR(KO_QSTR_splitlines), KO_ROM_PTR(&str_splitlines_obj)},
    {KO_ROM_QSTR(KO_QSTR_rsplit), KO_ROM_PTR(&str_rsplit_obj)},
    {KO_ROM_QSTR(KO_QSTR_startswith), KO_ROM_PTR(&str_startswith_obj)},
    {KO_ROM_QSTR(KO_QSTR_endswith), KO_ROM_PTR(&str_endswith_obj)},
    {KO_ROM_QSTR(KO_QSTR_strip), KO_ROM_PTR(&str_strip_obj)},
    {KO_ROM_QSTR(KO_QSTR_lstrip), KO_ROM_PTR(&str_lstrip_obj)},
    {KO_ROM_QSTR(KO_QSTR_rstrip), KO_ROM_PTR(&str_rstrip_obj)},
    {KO_ROM_QSTR(KO_QSTR_format), KO_ROM_PTR(&str_format_obj)},
    {KO_ROM_QSTR(KO_QSTR_replace), KO_ROM_PTR(&str_replace_obj)},
    {KO_ROM_QSTR(KO_QSTR_count), KO_ROM_PTR(&str_count_obj)},
    {KO_ROM_QSTR(KO_QSTR_partition), KO_ROM_PTR(&str_partition_obj)},
    {KO_ROM_QSTR(KO_QSTR_rpartition), KO_ROM_PTR(&str_rpartition_obj)},
    {KO_ROM_QSTR(KO_QSTR_center), KO_ROM_PTR(&str_center_obj)},
    {KO_ROM_QSTR(KO_QSTR_lower), KO_ROM_PTR(&str_lower_obj)},
    {KO_ROM_QSTR(KO_QSTR_upper), KO_ROM_PTR(&str_upper_obj)},
    {KO_ROM_QSTR(KO_QSTR_isspace), KO_ROM_PTR(&str_isspace_obj)},
    {KO_ROM_QSTR(KO_QSTR_isalpha), KO_ROM_PTR(&str_isalpha_obj)},
    {KO_ROM_QSTR(KO_QSTR_isdigit), KO_ROM_PTR(&str_isdigit_obj)},
    {KO_ROM_QSTR(KO_QSTR_isupper), KO_ROM_PTR(&str_isupper_obj)},
    {KO_ROM_QSTR(KO_QSTR_islower), KO_ROM_PTR(&str_islower_obj)},
    {KO_ROM_QSTR(KO_QSTR_encode), KO_ROM_PTR(&str_encode_obj)},
};

// Each type's dict is a window of count entries from first on in the one shared table, so the
// table's order matters. Adding, moving or removing an entry means checking the windows below as
// well.
#define STR_TABLE_WINDOW(dict, first, count)                                                                           \
    const ko_obj_dict_t dict = {                                                                                       \
        {&ko_type_dict},                                                                                               \
        {1, 1, 1, (count), (count), KO_CONST_MAP_TABLE_(&array_bytearray_str_bytes_locals_table[first])}}
// Entries 0 and 1, append and extend.
STR_TABLE_WINDOW(ko_obj_array_locals_dict, 0, 2);
// Entries 0 to 30, which is the whole table except the closing encode.
STR_TABLE_WINDOW(ko_obj_bytearray_locals_dict, 0, 31);
// Starts at hex, which leaves out the two methods that change their object, and ends at islower.
STR_TABLE_WINDOW(ko_obj_bytes_locals_dict, 2, 29);
// Entries 5 to 31, from find to encode, so hex, fromhex and decode are not among the methods of
// str.
STR_TABLE_WINDOW(ko_obj_str_locals_dict, 5, 27);
