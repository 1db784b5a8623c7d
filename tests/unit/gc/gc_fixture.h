// A fresh collected heap and frame stack for each test, with helpers to inspect blocks.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/safe_mode.h"

// Overwrites the machine stack below the caller, so that stale copies of pointers left by
// earlier calls are not found by a conservative scan.
__attribute__((noinline)) inline void scrub_stack() {
    volatile uint8_t area[16 * 1024];
    for (size_t i = 0; i < sizeof(area); i++) {
        area[i] = 0;
    }
}

class GcTest : public ::testing::Test {
protected:
    static constexpr size_t kHeapBytes = 8192;
    static constexpr size_t kPystackBytes = 2048;

    // The outer heap outlives runs, as on the board: set it up once per process.
    static void SetUpTestSuite() {
        static bool outer_heap_ready = false;
        if (!outer_heap_ready) {
            port_heap_init_silent();
            outer_heap_ready = true;
        }
    }

    void SetUp() override {
        std::memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        KO_STATE_THREAD(stack_top) = thread_stack_top();
        ko_stack_set_limit(256 * 1024);
        gc_init(heap_, heap_ + kHeapBytes);
        ko_pystack_init(pystack_, pystack_ + kPystackBytes);
        qstr_init();
        outer_free_at_start_ = gc_get_max_new_split();
    }

    void TearDown() override {
        qstr_reset();
        gc_deinit();
        release_outer();
        // Every extra area went back: the outer heap is as it was.
        EXPECT_EQ(gc_get_max_new_split(), outer_free_at_start_);
    }

    static char *thread_stack_top() {
        pthread_attr_t attr;
        void *addr;
        size_t size;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        return static_cast<char *>(addr) + size;
    }

    static ko_state_mem_area_t *first_area() { return &KO_STATE_MEM(area); }
    static size_t area_count() {
        size_t n = 0;
        for (ko_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
            ++n;
        }
        return n;
    }
    static size_t block_of(const void *p) {
        ko_state_mem_area_t *a = gc_get_ptr_area(p);
        return static_cast<size_t>(static_cast<const uint8_t *>(p) - a->gc_pool_start) / BYTES_PER_BLOCK;
    }
    static int kind_of(const void *p) { return ATB_GET_KIND(gc_get_ptr_area(p), block_of(p)); }
    static bool is_head(const void *p) { return gc_get_ptr_area(p) != nullptr && kind_of(p) == AT_HEAD; }
    // Blocks of the chunk whose head is p.
    static size_t chunk_blocks(const void *p) {
        ko_state_mem_area_t *a = gc_get_ptr_area(p);
        size_t b = block_of(p);
        size_t n = 1;
        while (ATB_GET_KIND(a, b + n) == AT_TAIL) {
            ++n;
        }
        return n;
    }
    static bool has_finaliser(const void *p) { return FTB_GET(gc_get_ptr_area(p), block_of(p)) != 0; }
    static bool is_scanned(const void *p) { return CTB_GET(gc_get_ptr_area(p), block_of(p)) != 0; }

    // A collection whose only roots are the given words (plus the state record and frame stack).
    static void collect_with_roots(void **roots, size_t n) {
        gc_collect_start();
        gc_collect_root(roots, n);
        gc_collect_end();
    }
    static void collect_no_roots() { collect_with_roots(nullptr, 0); }

    // One chunk over every free block of a fresh first area; growth is switched off so that
    // nothing else is taken.
    static void *fill_first_area() {
        KO_STATE_MEM(gc_auto_collect_enabled) = 0;
        gc_info_t info;
        gc_info(&info);
        void *p = gc_alloc(info.free, 0);
        EXPECT_EQ(gc_get_ptr_area(p), first_area());
        return p;
    }

    // Takes all the outer heap's memory but one block of about `leave` bytes (none for 0); the
    // largest block it could then give is that block's size, a little over `leave` at most.
    void squeeze_outer(size_t leave) {
        void *reserve = leave > 0 ? port_malloc(leave, false) : nullptr;
        size_t s;
        while ((s = gc_get_max_new_split()) > 0 && held_count_ < kMaxHeld) {
            void *p = port_malloc(s, false);
            ASSERT_NE(p, nullptr);
            held_[held_count_++] = p;
        }
        port_free(reserve);
    }
    void release_outer() {
        while (held_count_ > 0) {
            port_free(held_[--held_count_]);
        }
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
    static std::string message_of(ko_obj_t exc) {
        ko_obj_exception_t *e = ko_obj_exception_get_native(exc);
        if (e->args == nullptr || e->args->len == 0) {
            return "";
        }
        size_t len;
        const char *s = ko_obj_str_get_data_no_check(e->args->items[0], &len);
        return std::string(s, len);
    }

    alignas(16) static inline uint8_t heap_[kHeapBytes];
    alignas(8) static inline uint8_t pystack_[kPystackBytes];

    static constexpr size_t kMaxHeld = 64;
    void *held_[kMaxHeld] = {};
    size_t held_count_ = 0;
    size_t outer_free_at_start_ = 0;
};
