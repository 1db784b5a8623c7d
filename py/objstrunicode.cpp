// The str type: UTF-8 text indexed, sliced, measured and iterated in code points.
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objpolyiter.h"
#include "py/objstr.h"
#include "py/objstr_internal.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/unicode.h"

// Ties the str operations below into one type object. Text is stored as UTF-8 and lengths are kept
// in bytes, so len, indexing and iteration work out character borders from the bytes each time.
// Slices and indexes go through str_index_to_ptr to byte pointers, and the piece between them is
// copied into a new str. The constructor either prints a single argument or, given more, reads its
// first argument as bytes; decode on the bytes side uses it that way.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_str, KO_QSTR_str, KO_TYPEFLAG_JSON, make_new, ko_obj_str_make_new, print, uni_print,
                         unary_op, uni_unary_op, binary_op, ko_obj_str_binary_op, subscr, str_subscr, iter,
                         ko_obj_new_str_iterator, buffer, ko_obj_str_get_buffer, locals_dict, &ko_obj_str_locals_dict);

ko_obj_t uni_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    size_t len;
    const byte *data = STR_DATA(self_in, &len);
    switch (static_cast<uint8_t>(op)) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(len != 0);
        // Counts characters where truth above needs only the byte length: "é" has 2 bytes and
        // length 1.
        case KO_UNARY_OP_LEN: return ko_obj_new_small_int(static_cast<ko_int_t>(utf8_charlen(data, len)));
        default: return KO_OBJ_NULL;
    }
}

ko_obj_t str_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    // Only a read passes the sentinel. Storing and deleting are refused with a null result, since
    // a str cannot change.
    if (value != KO_OBJ_SENTINEL) {
        return KO_OBJ_NULL;
    }
    self_in = str_self(self_in);
    size_t len;
    const byte *data = STR_DATA(self_in, &len);
    if (str_is_slice(index)) {
        const str_slice_parts_t *slice = static_cast<const str_slice_parts_t *>(KO_OBJ_TO_PTR(index));
        if (slice->step != ko_const_none && slice->step != ko_obj_new_small_int(1)) {
            ko_raise_NotImplementedError(KO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        const byte *pstart = data;
        const byte *pstop = data + len;
        if (slice->start != ko_const_none) {
            pstart = str_index_to_ptr(&ko_type_str, data, len, slice->start, true);
        }
        if (slice->stop != ko_const_none) {
            pstop = str_index_to_ptr(&ko_type_str, data, len, slice->stop, true);
        }
        // Crossed bounds, as in "abc"[2:1], give the empty str; the subtraction below would wrap.
        if (pstop < pstart) {
            return ko_obj_new_qstr(KO_QSTR_);
        }
        return ko_obj_new_str_of_type(&ko_type_str, pstart, static_cast<size_t>(pstop - pstart));
    }
    const byte *s = str_index_to_ptr(&ko_type_str, data, len, index, false);
    size_t n = 1;
    // Each set bit after the top one in the lead byte stands for one more byte. For 0xE2, binary
    // 11100010, the masks 0x40 and 0x20 hit and 0x10 does not, so n is 3.
    if (*s & 0x80) {
        for (byte mask = 0x40; *s & mask; mask >>= 1) {
            ++n;
        }
    }
    return ko_obj_new_str_via_qstr(reinterpret_cast<const char *>(s), n);
}

struct ko_obj_str_it_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_obj_t str;
    // A byte offset that always moves by whole characters: for "aé" it goes 0, 1, 3.
    size_t cur;
};
// The iterator lives in memory the caller provides and takes no heap, so a change to its fields
// has to keep this size.
static_assert(sizeof(ko_obj_str_it_t) == sizeof(ko_obj_iter_buf_t), "built in the caller's buffer");

static ko_obj_t str_it_iternext(ko_obj_t self_in) {
    ko_obj_str_it_t *self = static_cast<ko_obj_str_it_t *>(KO_OBJ_TO_PTR(self_in));
    size_t len;
    const byte *data = STR_DATA(self->str, &len);
    if (self->cur >= len) {
        return KO_OBJ_NULL;
    }
    const byte *p = data + self->cur;
    const byte *q = utf8_next_char(p);
    ko_obj_t o = ko_obj_new_str_via_qstr(reinterpret_cast<const char *>(p), static_cast<size_t>(q - p));
    self->cur += static_cast<size_t>(q - p);
    return o;
}

ko_obj_t ko_obj_new_str_iterator(ko_obj_t str, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_str_it_t *o = reinterpret_cast<ko_obj_str_it_t *>(iter_buf);
    // The type is shared between iterators; the iternext field supplies this one's own step.
    o->base.type = &ko_type_polymorph_iter;
    o->iternext = str_it_iternext;
    o->str = str;
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_str_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    if (n_kw != 0) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
    }
    ko_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return ko_obj_new_qstr(KO_QSTR_);
    }
    if (n_args == 1) {
        vstr_t vstr;
        ko_print_t print;
        if (type == &ko_type_str && ko_obj_is_small_int(args[0])) {
            // Its digits fit a buffer on the stack, so only the str itself takes heap.
            char buf[16];
            vstr_init_fixed_buf(&vstr, sizeof(buf), buf);
            print.data = &vstr;
            print.print_strn = vstr_print_strn;
            ko_obj_print_helper(&print, args[0], PRINT_STR);
            return ko_obj_new_str(buf, vstr.len);
        }
        vstr_init_print(&vstr, 16, &print);
        ko_obj_print_helper(&print, args[0], PRINT_STR);
        return ko_obj_new_str_type_from_vstr(type, &vstr);
    }
    ko_obj_t arg = args[0];
    if (ko_obj_is_exact_type(arg, &ko_type_bytes)) {
        const ko_obj_str_t *b = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(arg));
        // A hash of 0 means none is stored yet, so it is computed here. str and bytes share the
        // hash of the same content, which lets the new object take it over.
        size_t hash = b->hash != 0 ? b->hash : qstr_compute_hash(b->data, b->len);
        if (!utf8_check(b->data, b->len)) {
            ko_raise_msg(&ko_type_UnicodeError, nullptr);
        }
        // Text that is already interned is returned as its qstr, with no new object.
        qstr q = qstr_find_strn(reinterpret_cast<const char *>(b->data), b->len);
        if (q != KO_QSTRnull) {
            return ko_obj_new_qstr(q);
        }
        ko_obj_str_t *o = static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(ko_obj_new_str_copy(type, nullptr, b->len)));
        // The new str points at the bytes object's own data instead of copying it. That relies on
        // bytes being immutable, which is why only the exact bytes type takes this path.
        o->data = b->data;
        o->hash = hash;
        return KO_OBJ_FROM_PTR(o);
    }
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(arg, &bufinfo, KO_BUFFER_READ);
    return ko_obj_new_str(static_cast<const char *>(bufinfo.buf), bufinfo.len);
}
