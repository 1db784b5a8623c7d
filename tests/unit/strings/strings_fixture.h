// Helpers for the strings tests: making values, calling methods by name, reading results back.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/objarray.h"
#include "py/objslice.h"

class StrTest : public CoreTest {
public:
    static ko_obj_t S(const std::string &t) { return ko_obj_new_str(t.data(), t.size()); }
    // A heap str even when the text is interned.
    static ko_obj_t HS(const std::string &t) {
        return ko_obj_new_str_copy(&ko_type_str, reinterpret_cast<const uint8_t *>(t.data()), t.size());
    }
    static ko_obj_t B(const std::string &t) {
        return ko_obj_new_bytes(reinterpret_cast<const uint8_t *>(t.data()), t.size());
    }
    static ko_obj_t BA(const std::string &t) { return ko_obj_new_bytearray(t.size(), t.data()); }
    static ko_obj_t I(ko_int_t n) { return ko_obj_new_int(n); }
    static ko_obj_t T(std::initializer_list<ko_obj_t> items) { return ko_obj_new_tuple(items.size(), items.begin()); }
    static ko_obj_t L(std::initializer_list<ko_obj_t> items) { return ko_obj_new_list(items.size(), items.begin()); }
    static ko_obj_t slice(ko_obj_t a, ko_obj_t b, ko_obj_t c = ko_const_none) { return ko_obj_new_slice(a, b, c); }

    // self.name(*args, **kw); kw holds (name, value) pairs. No container lives in this frame, which
    // a raise crosses.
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

    // The bytes of a str, bytes or bytearray.
    static std::string text(ko_obj_t o) {
        size_t len;
        const char *d = ko_obj_str_get_data_no_check(o, &len);
        return std::string(d, len);
    }

    static std::string printed(ko_obj_t o, ko_print_kind_t kind) {
        vstr_t vstr;
        ko_print_t print;
        vstr_init_print(&vstr, 16, &print);
        ko_obj_print_helper(&print, o, kind);
        return std::string(vstr.buf, vstr.len);
    }

    // Python's repr for the values these tests produce (ints, bools and containers are written here,
    // str, bytes and bytearray by their own print slots).
    static std::string repr(ko_obj_t o) {
        if (o == ko_const_true) return "True";
        if (o == ko_const_false) return "False";
        if (o == ko_const_none) return "None";
        if (ko_obj_is_small_int(o)) return std::to_string(ko_obj_small_int_value(o));
        const ko_obj_type_t *t = ko_obj_get_type(o);
        if (t == &ko_type_list || t == &ko_type_tuple) {
            size_t n;
            ko_obj_t *items;
            ko_obj_get_array(o, &n, &items);
            std::string r = t == &ko_type_list ? "[" : "(";
            for (size_t i = 0; i < n; ++i) {
                r += (i ? ", " : "") + repr(items[i]);
            }
            if (t == &ko_type_tuple && n == 1) r += ",";
            return r + (t == &ko_type_list ? "]" : ")");
        }
        return printed(o, PRINT_REPR);
    }

    // "Type: message" of what f raises, or "" when nothing is raised.
    template <typename F>
    static std::string error_of(F f) {
        ko_obj_t e = catch_raise(f);
        if (e == KO_OBJ_NULL) return "";
        std::string name = qstr_str(type_of(e)->name);
        std::string msg = message_of(e);
        return msg.empty() ? name : name + ": " + msg;
    }
    template <typename F>
    static std::string repr_or_error(F f) {
        ko_obj_t r = KO_OBJ_NULL;
        std::string err = error_of([&] { r = f(); });
        return err.empty() ? repr(r) : err;
    }
};
