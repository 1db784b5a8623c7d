// Helpers for building classes without the compiler: native functions stand in for method
// bodies, and closures over them make methods that bind to the instance.
#pragma once

#include <string>

#include "core_fixture.h"
#include "py/emitglue.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/vstr.h"

class ClassesTest : public CoreTest {
public:
    static qstr q(const char *s) { return qstr_from_str(s); }
    static ko_obj_t s(const char *text) { return ko_obj_new_str(text, std::strlen(text)); }

    static ko_obj_t cls(const char *name, std::initializer_list<ko_obj_t> bases, ko_obj_t dict = KO_OBJ_NULL) {
        ko_obj_t items[4];
        size_t n = 0;
        for (ko_obj_t b : bases) {
            items[n++] = b;
        }
        if (dict == KO_OBJ_NULL) {
            dict = ko_obj_new_dict(0);
        }
        return ko_obj_new_type(q(name), ko_obj_new_tuple(n, items), dict);
    }
    static ko_obj_t tup(std::initializer_list<ko_obj_t> items) {
        return ko_obj_new_tuple(items.size(), const_cast<ko_obj_t *>(items.begin()));
    }
    static ko_obj_t lst(std::initializer_list<ko_obj_t> items) {
        return ko_obj_new_list(items.size(), const_cast<ko_obj_t *>(items.begin()));
    }
    static ko_obj_t I(ko_int_t n) { return ko_obj_new_small_int(n); }
    static const ko_obj_type_t *T(ko_obj_t c) { return static_cast<const ko_obj_type_t *>(KO_OBJ_TO_PTR(c)); }
    static ko_obj_t T(const ko_obj_type_t *t) { return KO_OBJ_FROM_PTR(t); }

    static void set(ko_obj_t c, const char *name, ko_obj_t value) { ko_store_attr(c, q(name), value); }
    static ko_obj_t get(ko_obj_t o, const char *name) { return ko_load_attr(o, q(name)); }
    // A method: a closure with no cells binds to the instance like a bytecode function.
    static ko_obj_t method(const void *native_fun) {
        return ko_obj_new_closure(KO_OBJ_FROM_PTR(native_fun), 0, nullptr);
    }
};
