// A fresh interpreter memory for each test: a heap area, a frame stack and interned names, with
// the helpers every test of the core uses: calling functions and methods, the printed text of an
// object, and catching what a piece of code raises.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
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

template <size_t HeapBytes, size_t PystackBytes = 2048>
class InterpTest : public ::testing::Test {
public:
    static constexpr size_t kHeapBytes = HeapBytes;
    static constexpr size_t kPystackBytes = PystackBytes;
    // Keyword arguments as (name, value) pairs.
    using Keywords = std::initializer_list<std::pair<const char *, ko_obj_t>>;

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

    // Lays out n positional arguments, then keyword name and value pairs, at v.
    static ko_obj_t *pack(ko_obj_t *v, const ko_obj_t *args, size_t n, Keywords kw) {
        std::copy(args, args + n, v);
        for (const auto &p : kw) {
            v[n++] = ko_obj_new_qstr(qstr_from_str(p.first));
            v[n++] = p.second;
        }
        return v;
    }
    static ko_obj_t call_method(ko_obj_t self, const char *name, const ko_obj_t *args, size_t n, Keywords kw) {
        ko_obj_t v[26];
        ko_load_method(self, qstr_from_str(name), v);
        pack(v + 2, args, n, kw);
        return ko_call_method_n_kw(n, kw.size(), v);
    }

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

    // fun(*args, **kw). No container lives in these frames, which a raise crosses.
    static ko_obj_t call(ko_obj_t fun, std::initializer_list<ko_obj_t> args = {}, Keywords kw = {}) {
        ko_obj_t v[24];
        return ko_call_function_n_kw(fun, args.size(), kw.size(), pack(v, args.begin(), args.size(), kw));
    }
    // self.name(*args, **kw).
    static ko_obj_t call(ko_obj_t self, const char *name, std::initializer_list<ko_obj_t> args = {}, Keywords kw = {}) {
        return call_method(self, name, args.begin(), args.size(), kw);
    }
    // self.name(*args) with the arguments of a table row.
    static ko_obj_t call(ko_obj_t self, const char *name, const std::vector<ko_obj_t> &args) {
        return call_method(self, name, args.data(), args.size(), {});
    }

    // The text the print entry point writes for o: repr() by default, str() with PRINT_STR.
    static std::string repr(ko_obj_t o, ko_print_kind_t kind = PRINT_REPR) {
        vstr_t vstr;
        ko_print_t print;
        vstr_init_print(&vstr, 16, &print);
        ko_obj_print_helper(&print, o, kind);
        std::string s(vstr.buf, vstr.len);
        vstr_clear(&vstr);
        return s;
    }

    // What f raises as "Type: str(first argument)", only "Type" when it has no arguments, or ""
    // when nothing is raised.
    template <typename F>
    static std::string error_of(F f) {
        ko_obj_t exc = catch_raise(f);
        if (exc == KO_OBJ_NULL) {
            return "";
        }
        std::string text = qstr_str(type_of(exc)->name);
        ko_obj_exception_t *e = ko_obj_exception_get_native(exc);
        if (e->args->len > 0) {
            text += ": " + repr(e->args->items[0], PRINT_STR);
        }
        return text;
    }

    alignas(16) static inline uint8_t heap_[kHeapBytes];
    alignas(8) static inline uint8_t pystack_[kPystackBytes];
};
