// Helpers for the strings tests: making values and reading results back.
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

    // The bytes of a str, bytes or bytearray.
    static std::string text(ko_obj_t o) {
        size_t len;
        const char *d = ko_obj_str_get_data_no_check(o, &len);
        return std::string(d, len);
    }

    // The repr of what f returns, or what it raises.
    template <typename F>
    static std::string repr_or_error(F f) {
        ko_obj_t r = KO_OBJ_NULL;
        std::string err = error_of([&] { r = f(); });
        return err.empty() ? repr(r) : err;
    }
};
