// Helpers for the container tests: making values and reading results back.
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

// Gives container tests short builders for runtime values, so a nested value reads much as it
// would in Python source, and helpers that read results back. Values of types without a shortcut
// come from make, which calls the type's make_new slot directly with positional arguments and a
// keyword count of zero.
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

    static ko_obj_t list_of(ko_obj_t iterable) { return make(&ko_type_list, {iterable}); }
    static size_t list_alloc(ko_obj_t l) { return static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(l))->alloc; }
    // KO_OBJ_SENTINEL as the third argument asks for a load; tests that store pass the new value
    // there, and KO_OBJ_NULL for a deletion.
    static ko_obj_t sub(ko_obj_t o, ko_obj_t i) { return ko_obj_subscr(o, i, KO_OBJ_SENTINEL); }
    static bool eq(ko_obj_t a, ko_obj_t b) { return ko_obj_equal(a, b); }
};
