#include "py/objexcept.h"

#include <cstdarg>

#include "py/malloc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "supervisor/shared/translate/translate.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_traceback, KO_QSTR_traceback, KO_TYPEFLAG_NONE);

const ko_obj_traceback_t ko_const_empty_traceback_obj = {{&ko_type_traceback}, 0, 0, nullptr};

KO_DEFINE_CONST_OBJ_TYPE(ko_type_BaseException, KO_QSTR_BaseException, KO_TYPEFLAG_NONE,
    make_new, ko_obj_exception_make_new);

#define KO_DEFINE_EXCEPTION_TYPE(name, qname, base_) \
    KO_DEFINE_CONST_OBJ_TYPE(ko_type_##name, qname, KO_TYPEFLAG_NONE, \
        make_new, ko_obj_exception_make_new, parent, &ko_type_##base_);
KO_EXCEPTION_TYPES(KO_DEFINE_EXCEPTION_TYPE)

ko_obj_t ko_obj_exception_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)n_kw;
    ko_obj_exception_t *o = static_cast<ko_obj_exception_t *>(m_malloc_maybe(sizeof(ko_obj_exception_t)));
    if (o == nullptr) {
        o = &KO_STATE_VM(ko_emergency_exception_obj);
        n_args = 0;
    }
    o->base.type = type;
    o->traceback = const_cast<ko_obj_traceback_t *>(&ko_const_empty_traceback_obj);
    o->cause = KO_OBJ_NULL;
    o->context = KO_OBJ_NULL;
    o->suppress_context = false;
    o->marked = false;
    o->args = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(ko_const_empty_tuple));
    if (n_args > 0) {
        ko_obj_tuple_t *t = static_cast<ko_obj_tuple_t *>(
            m_malloc_maybe(ko_obj_var_size_(sizeof(ko_obj_tuple_t), sizeof(ko_obj_t), n_args)));
        if (t != nullptr) {
            t->base.type = &ko_type_tuple;
            t->len = n_args;
            for (size_t i = 0; i < n_args; ++i) {
                t->items[i] = args[i];
            }
            o->args = t;
        }
    }
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_exception(const ko_obj_type_t *exc_type) {
    return ko_obj_exception_make_new(exc_type, 0, 0, nullptr);
}

ko_obj_t ko_obj_new_exception_args(const ko_obj_type_t *exc_type, size_t n_args, const ko_obj_t *args) {
    return ko_obj_exception_make_new(exc_type, n_args, 0, args);
}

// A str made without raising; null when the heap cannot give it.
static ko_obj_t exc_str_maybe(const char *text, size_t len) {
    qstr q = qstr_find_strn(text, len);
    if (q != KO_QSTRnull) {
        return ko_obj_new_qstr(q);
    }
    ko_obj_str_t *s = static_cast<ko_obj_str_t *>(m_malloc_maybe(sizeof(ko_obj_str_t)));
    uint8_t *data = static_cast<uint8_t *>(m_malloc_maybe_without_collect(len + 1));
    if (s == nullptr || data == nullptr) {
        return KO_OBJ_NULL;
    }
    std::memcpy(data, text, len);
    data[len] = '\0';
    s->base.type = &ko_type_str;
    s->len = len;
    s->data = data;
    return KO_OBJ_FROM_PTR(s);
}

ko_obj_t ko_obj_new_exception_msg(const ko_obj_type_t *exc_type, ko_rom_error_text_t msg) {
    if (msg == nullptr) {
        return ko_obj_new_exception(exc_type);
    }
    char text[256];
    if (decompress_length(msg) > sizeof(text)) {
        return ko_obj_new_exception(exc_type);
    }
    decompress(msg, text);
    ko_obj_t s = exc_str_maybe(text, std::strlen(text));
    if (s == KO_OBJ_NULL) {
        return ko_obj_new_exception(exc_type);
    }
    return ko_obj_new_exception_arg1(exc_type, s);
}

bool ko_obj_is_native_exception_instance(ko_obj_t self_in) {
    const ko_obj_type_t *t = ko_obj_get_type(self_in);
    return KO_OBJ_TYPE_HAS_SLOT(t, make_new) && KO_OBJ_TYPE_GET_SLOT(t, make_new) == ko_obj_exception_make_new;
}

ko_obj_exception_t *ko_obj_exception_get_native(ko_obj_t self_in) {
    return static_cast<ko_obj_exception_t *>(KO_OBJ_TO_PTR(self_in));
}

void ko_obj_exception_initialize0(ko_obj_exception_t *o_exc, const ko_obj_type_t *type) {
    o_exc->base.type = type;
    o_exc->args = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(ko_const_empty_tuple));
    ko_obj_exception_clear_traceback(KO_OBJ_FROM_PTR(o_exc));
}

void ko_obj_exception_clear_traceback(ko_obj_t self_in) {
    ko_obj_exception_t *o = ko_obj_exception_get_native(self_in);
    o->traceback = const_cast<ko_obj_traceback_t *>(&ko_const_empty_traceback_obj);
    o->cause = KO_OBJ_NULL;
    o->context = KO_OBJ_NULL;
    o->suppress_context = false;
    o->marked = false;
}

ko_obj_t ko_obj_new_exception_msg_vlist(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, va_list args) {
    char fmt_buf[256];
    char text_buf[256];
    if (decompress_length(fmt) > sizeof(fmt_buf)) {
        return ko_obj_new_exception_msg(exc_type, fmt);
    }
    decompress(fmt, fmt_buf);
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, sizeof(text_buf), text_buf);
    ko_print_t print;
    print.data = &vstr;
    print.print_strn = [](void *data, const char *str, size_t len) {
        vstr_t *v = static_cast<vstr_t *>(data);
        size_t room = v->alloc - v->len - 1;
        vstr_add_strn(v, str, len < room ? len : room);
    };
    ko_vprintf(&print, fmt_buf, args);
    ko_obj_t s = exc_str_maybe(vstr.buf, vstr.len);
    if (s == KO_OBJ_NULL) {
        return ko_obj_new_exception(exc_type);
    }
    return ko_obj_new_exception_arg1(exc_type, s);
}

ko_obj_t ko_obj_new_exception_msg_varg(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ko_obj_t exc = ko_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    return exc;
}
