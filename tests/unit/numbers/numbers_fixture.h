// A fresh interpreter memory for each number test, and helpers that print and compare objects.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "py/gc.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"

// Large enough for the big operands of the generated table.
class NumbersTest : public InterpTest<8 * 1024 * 1024> {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // Objects held only by test frames are out of a collection's sight.
        KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    }

    // "Type: message" of a raised object, or "" when f raised nothing.
    template <typename F>
    static std::string raised(F f) {
        ko_obj_t exc = catch_raise(f);
        if (exc == KO_OBJ_NULL) {
            return "";
        }
        std::string s = qstr_str(ko_obj_get_type(exc)->name);
        ko_obj_exception_t *e = ko_obj_exception_get_native(exc);
        if (e->args->len > 0) {
            vstr_t v;
            vstr_init(&v, 16);
            ko_print_t p = {&v, vstr_print_strn};
            ko_obj_print_helper(&p, e->args->items[0], PRINT_STR);
            s += ": " + std::string(v.buf, v.len);
            vstr_clear(&v);
        }
        return s;
    }

    // The text of an object; a tuple's items are written here, since tuples print elsewhere.
    static std::string text_of(ko_obj_t o, ko_print_kind_t kind = PRINT_REPR) {
        if (ko_obj_is_exact_type(o, &ko_type_tuple)) {
            const ko_obj_tuple_t *t = static_cast<const ko_obj_tuple_t *>(o);
            std::string s = "(";
            for (size_t i = 0; i < t->len; ++i) {
                s += (i ? ", " : "") + text_of(t->items[i], kind);
            }
            return s + (t->len == 1 ? ",)" : ")");
        }
        vstr_t v;
        vstr_init(&v, 16);
        ko_print_t p = {&v, vstr_print_strn};
        ko_obj_print_helper(&p, o, kind);
        std::string s(v.buf, v.len);
        vstr_clear(&v);
        return s;
    }

    static ko_obj_t str(const char *s) { return ko_obj_new_str(s, std::strlen(s)); }

};
