// A fresh interpreter memory for each test, and a helper that runs code expecting a raise.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "py/gc.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

class ArgsTest : public InterpTest<64 * 1024> {
protected:
    struct Raised {
        const ko_obj_type_t *type;  // null when nothing was raised
        std::string message;
    };

    // Runs f under a handler and reports what it raised. f must hold nothing with a destructor.
    template <typename F>
    static Raised raised_by(F f) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            f();
            nlr_pop();
            return {nullptr, ""};
        }
        ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
        ko_obj_exception_t *e = ko_obj_exception_get_native(exc);
        std::string message;
        if (e->args->len > 0) {
            size_t len;
            const char *s = ko_obj_str_get_data_no_check(e->args->items[0], &len);
            message.assign(s, len);
        }
        return {ko_obj_get_type(exc), message};
    }

    static std::string type_name(const ko_obj_type_t *t) { return t == nullptr ? "nothing" : qstr_str(t->name); }
};

// Expects f to raise exactly the type with exactly the message.
#define EXPECT_RAISES(f, exc_type, text)                                                                               \
    do {                                                                                                               \
        Raised r_ = raised_by(f);                                                                                      \
        EXPECT_EQ(type_name(r_.type), type_name(&(exc_type)));                                                         \
        EXPECT_EQ(r_.message, (text));                                                                                 \
    } while (0)
#define EXPECT_NO_RAISE(f) EXPECT_EQ(type_name(raised_by(f).type), "nothing")
