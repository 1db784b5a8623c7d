// String benchmark: find in a 64 KB text, split and join of 1,000 pieces, str.format and % on
// typical templates.
#include "bench/bench_support.h"
#include <chrono>
#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// Times string operations on one small heap, reaching methods by name through call and the
// formatters directly. main installs an exception handler before the first benchmark, so anything
// raised in one lands there, is printed and ends the program with status 1. The loops that produce
// much garbage collect at fixed intervals, inside the timed span.
constexpr size_t kHeapBytes = 512 * 1024;
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[2048];


void report(const char *what, double ops, double secs) {
    std::printf("%-44s %12.0f ops/s  (%.0f ops in %.3f s)\n", what, ops / secs, ops, secs);
}

ko_obj_t call(ko_obj_t self, const char *name, size_t n, const ko_obj_t *args) {
    ko_obj_t v[8];
    // The lookup fills the first two slots and arguments follow from v[2], so n can be at most 6.
    // Interning the name and finding the method are part of each timed operation.
    ko_load_method(self, qstr_from_str(name), v);
    for (size_t i = 0; i < n; ++i) {
        v[2 + i] = args[i];
    }
    return ko_call_method_n_kw(n, 0, v);
}

void bench_find() {
    static char text[64 * 1024];
    for (size_t i = 0; i < sizeof(text); ++i) {
        // The filler is lower-case letters only, so the upper-case needle cannot match before the
        // tail, at offset 65528.
        text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    }
    std::memcpy(text + sizeof(text) - 8, "NEEDLE!!", 8);
    ko_obj_t hay = ko_obj_new_str(text, sizeof(text));
    ko_obj_t needle = ko_obj_new_str("NEEDLE", 6);
    const int n = 2000;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        (void)call(hay, "find", 1, &needle);
    }
    report("find at the end of a 64 KB str", n, seconds_since(t0));
}

void bench_split_join() {
    char buf[8 * 1000];
    size_t len = 0;
    for (int i = 0; i < 1000; ++i) {
        // Each piece takes five characters, 5000 in all. The trailing blank adds no empty piece,
        // because split without arguments drops blanks at the ends.
        len += static_cast<size_t>(std::snprintf(buf + len, sizeof(buf) - len, "w%03d ", i));
    }
    ko_obj_t text = ko_obj_new_str(buf, len);
    ko_obj_t comma = ko_obj_new_str(",", 1);
    const int n = 300;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        ko_obj_t pieces = call(text, "split", 0, nullptr);
        (void)call(comma, "join", 1, &pieces);
        // Each round leaves a list, its pieces and the joined string as garbage; collecting at i =
        // 0, 8, 16 and so on makes 38 collections in 300 rounds.
        if (i % 8 == 0) {
            gc_collect();
        }
    }
    report("split then join of 1,000 pieces", n, seconds_since(t0));
}

void bench_formatting() {
    ko_obj_t tmpl = ko_obj_new_str("{}: {:>8d} items at {:.2f} ({:#x})", 33);
    ko_obj_t pattern = ko_obj_new_str("%s: %8d items at %.2f (%#x)", 27);
    ko_obj_t name = ko_obj_new_str("sensor", 6);
    const int n = 20000;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        // The template itself is the first argument, hence a count of five for four fields.
        ko_obj_t args[5] = {tmpl, name, ko_obj_new_small_int(i), ko_obj_new_float(i * 0.5f), ko_obj_new_small_int(i)};
        (void)ko_obj_str_format(5, args, nullptr);
        if (i % 256 == 0) {
            gc_collect();
        }
    }
    report("str.format, four fields", n, seconds_since(t0));
    t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        // With i = 3 the result has sensor, then 3 right-aligned in eight columns, 1.50 and 0x3.
        ko_obj_t items[4] = {name, ko_obj_new_small_int(i), ko_obj_new_float(i * 0.5f), ko_obj_new_small_int(i)};
        (void)ko_binary_op(KO_BINARY_OP_MODULO, pattern, ko_obj_new_tuple(4, items));
        if (i % 256 == 0) {
            gc_collect();
        }
    }
    report("% formatting, four conversions", n, seconds_since(t0));
}

}  // namespace

int main() {
    bench_start_interp(heap, kHeapBytes, pystack, sizeof(pystack), true);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        std::printf("benchmark raised: ");
        vstr_t vstr;
        ko_print_t print;
        vstr_init_print(&vstr, 16, &print);
        ko_obj_print_helper(&print, KO_OBJ_FROM_PTR(nlr.ret_val), PRINT_EXC);
        std::printf("%s ", ko_obj_get_type_str(KO_OBJ_FROM_PTR(nlr.ret_val)));
        std::printf("%.*s\n", static_cast<int>(vstr.len), vstr.buf);
        return 1;
    }
    bench_find();
    bench_split_join();
    bench_formatting();
    // The handler's record lives in this frame, so it is unlinked before main tears down and
    // returns.
    nlr_pop();
    qstr_reset();
    gc_deinit();
    return 0;
}
