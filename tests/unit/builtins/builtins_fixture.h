// Helpers of the builtins tests: calling built-ins by name, a scripted stream, console capture.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "py/builtin.h"
#include "py/map.h"
#include "py/objarray.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objstringio.h"
#include "py/stream.h"

// Gives the built-ins tests an interpreter set up by ko_init and short ways to reach it. SetUp
// runs the base class first and then ko_init before each test body, so objects can be looked up
// and built there. builtin and attr turn plain names into objects, the value makers turn C++ data
// into arguments, and text and os_errno turn results back into C++ values. console_of stands apart
// and wraps a callable to collect what it prints.
class BuiltinsTest : public CoreTest {
public:
    void SetUp() override {
        CoreTest::SetUp();
        ko_init();
    }

    // A name missing from the table comes back as KO_OBJ_NULL and does not raise, so a misspelt
    // name reaches the call as a null object.
    static ko_obj_t lookup(const ko_obj_dict_t &globals, const char *name) {
        ko_map_elem_t *e =
            ko_map_lookup(const_cast<ko_map_t *>(&globals.map), ko_obj_new_qstr(qstr_from_str(name)), KO_MAP_LOOKUP);
        return e == nullptr ? KO_OBJ_NULL : e->value;
    }
    static ko_obj_t builtin(const char *name) { return lookup(ko_module_builtins_globals, name); }
    static ko_obj_t attr(ko_obj_t o, const char *name) { return ko_load_attr(o, qstr_from_str(name)); }


    static ko_obj_t str(const std::string &s) { return ko_obj_new_str(s.data(), s.size()); }
    static ko_obj_t bytes(const std::string &s) {
        return ko_obj_new_bytes(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    }
    static ko_obj_t small(ko_int_t n) { return ko_obj_new_small_int(n); }
    static std::string text(ko_obj_t o) {
        size_t len;
        const char *d = ko_obj_str_get_data(o, &len);
        return std::string(d, len);
    }
    static ko_obj_t stringio(const std::string &s) {
        ko_obj_t arg = str(s);
        // slot_index_make_new counts from one, so the array index is one less.
        return ko_type_stringio.slots[ko_type_stringio.slot_index_make_new - 1].make_new(&ko_type_stringio, 1, 0, &arg);
    }

    // The exception's errno (first argument) when it is an OSError with a number, else -1.
    static int os_errno(ko_obj_t exc) {
        if (exc == KO_OBJ_NULL ||
            !ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)), KO_OBJ_FROM_PTR(&ko_type_OSError))) {
            return -1;
        }
        ko_obj_exception_t *e = ko_obj_exception_get_native(exc);
        return e->args->len > 0 && ko_obj_is_small_int(e->args->items[0])
                   ? static_cast<int>(ko_obj_small_int_value(e->args->items[0]))
                   : -1;
    }
};

// Console output of f, with the console's CR LF turned back into LF.
template <typename F>
std::string console_of(F f) {
    testing::internal::CaptureStdout();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    std::string plain;
    for (size_t i = 0; i < out.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR, or one at the very end, stays in
        // the result.
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) {
            plain += out[i];
        }
    }
    return plain;
}
