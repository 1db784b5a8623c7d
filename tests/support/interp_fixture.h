// A fresh interpreter memory for each test: a heap area, a frame stack and interned names, with
// helpers to catch what a piece of code raises.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

template <size_t HeapBytes, size_t PystackBytes = 2048>
class InterpTest : public ::testing::Test {
public:
    static constexpr size_t kHeapBytes = HeapBytes;
    static constexpr size_t kPystackBytes = PystackBytes;

    void SetUp() override {
        std::memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        ko_stack_ctrl_init();
        ko_stack_set_limit(256 * 1024);
        gc_init(heap_, heap_ + kHeapBytes);
        ko_pystack_init(pystack_, pystack_ + kPystackBytes);
        qstr_init();
    }
    void TearDown() override {
        qstr_reset();
        gc_deinit();
    }

    // Runs f under a handler; returns the raised object, or null when nothing was raised.
    // f must hold nothing with a destructor: a raise skips them.
    template <typename F>
    static ko_obj_t catch_raise(F f) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            f();
            nlr_pop();
            return KO_OBJ_NULL;
        }
        return KO_OBJ_FROM_PTR(nlr.ret_val);
    }

    static const ko_obj_type_t *type_of(ko_obj_t exc) { return ko_obj_get_type(exc); }

    // The text of an exception's first argument, or "" when it has none.
    static std::string message_of(ko_obj_t exc) {
        ko_obj_exception_t *e = ko_obj_exception_get_native(exc);
        if (e->args->len == 0) {
            return "";
        }
        size_t len;
        const char *s = ko_obj_str_get_data_no_check(e->args->items[0], &len);
        return std::string(s, len);
    }

    alignas(16) static inline uint8_t heap_[kHeapBytes];
    alignas(8) static inline uint8_t pystack_[kPystackBytes];
};
