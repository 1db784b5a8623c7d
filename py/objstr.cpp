#include "py/objstr.h"

#include "py/malloc.h"
#include "py/qstr.h"
#include "py/runtime.h"

KO_DEFINE_CONST_OBJ_TYPE(ko_type_str, KO_QSTR_str, KO_TYPEFLAG_JSON, binary_op, ko_obj_str_binary_op);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_bytes, KO_QSTR_bytes, KO_TYPEFLAG_NONE, binary_op, ko_obj_str_binary_op);

// The stored hash of a str or bytes, 0 when not yet computed.
static size_t str_stored_hash(ko_obj_t s) {
    if (ko_obj_is_qstr(s)) {
        return qstr_hash(ko_obj_qstr_value(s));
    }
    return static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(s))->hash;
}

bool ko_obj_str_equal(ko_obj_t s1, ko_obj_t s2) {
    if (ko_obj_is_qstr(s1) && ko_obj_is_qstr(s2)) {
        return s1 == s2;
    }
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

ko_obj_t ko_obj_str_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    if (op == KO_BINARY_OP_EQUAL && ko_obj_get_type(lhs_in) == ko_obj_get_type(rhs_in)) {
        return ko_obj_new_bool(ko_obj_str_equal(lhs_in, rhs_in));
    }
    return KO_OBJ_NULL;
}

ko_obj_t ko_obj_new_str_copy(const ko_obj_type_t *type, const uint8_t *data, size_t len) {
    ko_obj_str_t *o = ko_obj_malloc(ko_obj_str_t, type);
    o->len = len;
    if (data != nullptr) {
        uint8_t *p = static_cast<uint8_t *>(m_malloc_without_collect(len + 1));
        std::memcpy(p, data, len);
        p[len] = '\0';
        o->data = p;
    }
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_str(const char *data, size_t len) {
    qstr q = qstr_find_strn(data, len);
    if (q != KO_QSTRnull) {
        return ko_obj_new_qstr(q);
    }
    return ko_obj_new_str_copy(&ko_type_str, reinterpret_cast<const uint8_t *>(data), len);
}

const char *ko_obj_str_get_data_no_check(ko_obj_t self_in, size_t *len) {
    if (ko_obj_is_qstr(self_in)) {
        return reinterpret_cast<const char *>(qstr_data(ko_obj_qstr_value(self_in), len));
    }
    const ko_obj_str_t *s = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(self_in));
    *len = s->len;
    return reinterpret_cast<const char *>(s->data);
}

ko_obj_t ko_obj_str_intern_checked(ko_obj_t obj) {
    if (ko_obj_is_qstr(obj)) {
        return obj;
    }
    const ko_obj_type_t *type = ko_obj_get_type(obj);
    if (type != &ko_type_str && type != &ko_type_bytes) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
            static_cast<qstr>(type->name), static_cast<qstr>(KO_QSTR_str));
    }
    size_t len;
    const char *data = ko_obj_str_get_data_no_check(obj, &len);
    return ko_obj_new_qstr(qstr_from_strn(data, len));
}
