// A fresh interpreter memory for each test, with ways to starve it, and the printed text of objects.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/qstr.h"
#include "interp_fixture.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"

class ExcTest : public InterpTest<320 * 1024> {
protected:
    static constexpr size_t kMaxHeapBytes = kHeapBytes;

    void SetUp() override {
        std::memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        ko_stack_ctrl_init();
        ko_stack_set_limit(256 * 1024);
        gc_init(heap_, heap_ + heap_bytes_);
        ko_pystack_init(pystack_, pystack_ + kPystackBytes);
        qstr_init();
    }
    void TearDown() override {
        KO_STATE_THREAD(gc_lock_depth) = 0;
        KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
        qstr_reset();
        gc_deinit();
    }

    static ko_obj_exception_t *rec(ko_obj_t exc) { return ko_obj_exception_get_native(exc); }
    static size_t n_args(ko_obj_t exc) { return rec(exc)->args->len; }
    static ko_obj_t arg(ko_obj_t exc, size_t i) { return rec(exc)->args->items[i]; }
    static std::string str_of(ko_obj_t s) {
        size_t len;
        const char *data = ko_obj_str_get_data_no_check(s, &len);
        return std::string(data, len);
    }
    static ko_obj_t str(const char *s) { return ko_obj_new_str(s, std::strlen(s)); }
    static ko_obj_t name(const char *s) { return ko_obj_new_qstr(qstr_from_str(s)); }

    // The uncaught-exception form of exc.
    static std::string exception_text(ko_obj_t exc, ko_int_t limit = 0) {
        return printed([&](const ko_print_t *p) { ko_obj_print_exception_with_limit(p, exc, limit); });
    }
    template <typename F>
    static std::string printed(F f) {
        vstr_t v;
        vstr_init(&v, 16);
        ko_print_t p = {&v, vstr_print_strn};
        f(&p);
        std::string s(v.buf, v.len);
        vstr_clear(&v);
        return s;
    }

    // Heap starvation. Locking makes every allocation fail; filling takes every block, in one-block
    // chunks sorted by address, so that chosen blocks can be given back as holes.
    static void lock_heap() { KO_STATE_THREAD(gc_lock_depth) += 2; }
    static void unlock_heap() { KO_STATE_THREAD(gc_lock_depth) -= 2; }
    void fill_heap() {
        KO_STATE_MEM(gc_auto_collect_enabled) = 0;
        while (void *p = m_malloc_maybe(16)) {
            blocks_.push_back(p);
        }
        std::sort(blocks_.begin(), blocks_.end());
    }
    // Frees count adjacent blocks starting at the index-th.
    void free_blocks(size_t index, size_t count = 1) {
        ASSERT_EQ(static_cast<uint8_t *>(blocks_.at(index + count - 1)) - static_cast<uint8_t *>(blocks_.at(index)),
                  static_cast<ptrdiff_t>(16 * (count - 1)));
        for (size_t i = index; i < index + count; ++i) {
            m_free(blocks_.at(i));
        }
    }

    size_t heap_bytes_ = 16 * 1024;
    std::vector<void *> blocks_;
};
