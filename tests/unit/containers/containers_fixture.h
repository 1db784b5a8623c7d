// Helpers for the container tests: making values, calling methods by name, reading results back.
#pragma once

#include <initializer_list>
#include <string>

#include "core_fixture.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/vstr.h"

class ContTest : public CoreTest {
public:
    static ko_obj_t I(ko_int_t n) { return ko_obj_new_int(n); }
    static ko_obj_t S(const char *t) { return ko_obj_new_str(t, std::strlen(t)); }
    static ko_obj_t T(std::initializer_list<ko_obj_t> items) { return ko_obj_new_tuple(items.size(), items.begin()); }
    static ko_obj_t L(std::initializer_list<ko_obj_t> items) { return ko_obj_new_list(items.size(), items.begin()); }
    static ko_obj_t N() { return ko_const_none; }
    static ko_obj_t slice(ko_obj_t a, ko_obj_t b, ko_obj_t c = ko_const_none) { return ko_obj_new_slice(a, b, c); }
    static ko_obj_t make(const ko_obj_type_t *t, std::initializer_list<ko_obj_t> args = {}) {
        return KO_OBJ_TYPE_GET_SLOT(t, make_new)(t, args.size(), 0, args.begin());
    }

    // self.name(*args, **kw); kw holds (name, value) pairs.
    static ko_obj_t call(ko_obj_t self, const char *name, std::initializer_list<ko_obj_t> args = {},
        std::initializer_list<std::pair<const char *, ko_obj_t>> kw = {}) {
        ko_obj_t v[24];
        ko_load_method(self, qstr_from_str(name), v);
        size_t n = 2;
        for (ko_obj_t a : args) {
            v[n++] = a;
        }
        for (auto &p : kw) {
            v[n++] = ko_obj_new_qstr(qstr_from_str(p.first));
            v[n++] = p.second;
        }
        return ko_call_method_n_kw(args.size(), kw.size(), v);
    }

    static std::string repr(ko_obj_t o, ko_print_kind_t kind = PRINT_REPR) {
        vstr_t vstr;
        ko_print_t print;
        vstr_init_print(&vstr, 16, &print);
        ko_obj_print_helper(&print, o, kind);
        return std::string(vstr.buf, vstr.len);
    }

    // "Type: message" of what f raises, or "" when nothing is raised.
    template <typename F>
    static std::string error_of(F f) {
        ko_obj_t e = catch_raise(f);
        if (e == KO_OBJ_NULL) {
            return "";
        }
        ko_obj_exception_t *x = ko_obj_exception_get_native(e);
        std::string msg;
        if (x->args->len > 0) {
            ko_obj_t a = x->args->items[0];
            msg = ko_obj_is_str(a) ? repr(a, PRINT_STR) : repr(a);
        }
        return std::string(qstr_str(ko_obj_get_type(e)->name)) + ": " + msg;
    }

    static ko_obj_t list_of(ko_obj_t iterable) { return make(&ko_type_list, {iterable}); }
    static size_t list_alloc(ko_obj_t l) { return static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(l))->alloc; }
    static ko_obj_t sub(ko_obj_t o, ko_obj_t i) { return ko_obj_subscr(o, i, KO_OBJ_SENTINEL); }
    static bool eq(ko_obj_t a, ko_obj_t b) { return ko_obj_equal(a, b); }
};
