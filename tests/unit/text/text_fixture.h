// A fresh interpreter memory for each test, and printers that record what they are given.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"

class TextTest : public ::testing::Test {
protected:
    static constexpr size_t kHeapBytes = 64 * 1024;
    static constexpr size_t kPystackBytes = 2048;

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

    static size_t arg_count(ko_obj_t exc) { return ko_obj_exception_get_native(exc)->args->len; }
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

// A printer that keeps every write apart, so tests can see how output was chunked.
struct Recorder {
    std::vector<std::string> writes;
    ko_print_t print{this, [](void *data, const char *str, size_t len) {
                         static_cast<Recorder *>(data)->writes.emplace_back(str, len);
                     }};
    std::string text() const {
        std::string s;
        for (const auto &w : writes) {
            s += w;
        }
        return s;
    }
};
