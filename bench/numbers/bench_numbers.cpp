// Number benchmark through the int and float types: big powers, decimal text of big ints, big
// division, and the shortest text and parse of many floats.
#include "bench/bench_support.h"
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// Times int and float work done through runtime objects, with operands built before the clock
// starts where they are not themselves the thing measured. Each benchmark runs between its own
// start_heap and stop_heap over the same static arrays, so no object may be carried from one
// benchmark to the next, and printed figures are taken from objects before the heap stops.
constexpr size_t kHeapBytes = 64 * 1024 * 1024;
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[2048];


void start_heap() {
    bench_start_interp(heap, kHeapBytes, pystack, sizeof(pystack), false);
}

void stop_heap() {
    bench_stop_interp();
}

ko_obj_t pow_of(ko_int_t base, ko_int_t n) {
    return ko_binary_op(KO_BINARY_OP_POWER, ko_obj_new_small_int(base), ko_obj_new_small_int(n));
}

size_t decimal_length(ko_obj_t o) {
    char stack_buf[16];
    char *buf = stack_buf;
    size_t size = sizeof(stack_buf);
    size_t len;
    ko_obj_int_formatted(&buf, &size, &len, o, 10, nullptr, 'a', 0);
    // The formatter may point buf at a larger allocation when 16 bytes are too few; only then is
    // there heap memory to free.
    if (buf != stack_buf) {
        m_free(buf);
    }
    return len;
}

void bench_power(ko_int_t n) {
    start_heap();
    auto t0 = Clock::now();
    ko_obj_t r = pow_of(2, n);
    double secs = seconds_since(t0);
    // 2 ** n has n + 1 bits, so n = 10000 prints 10001.
    std::printf("%-24s n=%-8d %9d bits  %9.4f s\n", "2 ** n", static_cast<int>(n),
                static_cast<int>(ko_obj_small_int_value(ko_obj_int_bit_length_impl(r))), secs);
    stop_heap();
}

void bench_str(ko_int_t k) {
    start_heap();
    ko_obj_t r = pow_of(10, k);
    auto t0 = Clock::now();
    size_t len = decimal_length(r);
    double secs = seconds_since(t0);
    std::printf("%-24s k=%-8d %9zu chars %9.4f s\n", "str(10 ** k)", static_cast<int>(k), len, secs);
    stop_heap();
}

void bench_divmod(ko_int_t num_bits, ko_int_t den_bits) {
    start_heap();
    // The ratio 631/1000 approximates 1 / log2(3): 20000 bits give 3**12620, about 20,003 bits.
    // Likewise 356/1000 stands for 1 / log2(7) in the divisor.
    ko_obj_t num = ko_binary_op(KO_BINARY_OP_SUBTRACT, pow_of(3, num_bits * 631 / 1000), ko_obj_new_small_int(1));
    ko_obj_t den = ko_binary_op(KO_BINARY_OP_ADD, pow_of(7, den_bits * 356 / 1000), ko_obj_new_small_int(5));
    auto t0 = Clock::now();
    ko_binary_op(KO_BINARY_OP_DIVMOD, num, den);
    double secs = seconds_since(t0);
    std::printf("%-24s %6d / %-6d bits      %9.4f s\n", "divmod(big, big)", static_cast<int>(num_bits),
                static_cast<int>(den_bits), secs);
    stop_heap();
}

// n must not exceed 10000, the length of the arrays below.
void bench_floats(int n) {
    start_heap();
    // The fixed seed gives every run the same floats.
    std::mt19937 rng(7);
    static char texts[10000][40];
    static size_t lens[10000];
    ko_float_t values[10000];
    for (int i = 0; i < n; ++i) {
        uint32_t bits;
        do {
            bits = rng();
        } while (((bits >> 23) & 0xff) == 0xff);
        // Going through a float object first means any rounding by the object form is already in
        // the value compared later.
        values[i] = ko_obj_float_get(ko_obj_new_float(std::bit_cast<ko_float_t>(bits)));
    }
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        lens[i] = static_cast<size_t>(ko_format_float(values[i], texts[i], 33, 'g', 99, 0));
    }
    double repr_secs = seconds_since(t0);
    t0 = Clock::now();
    int mismatches = 0;
    for (int i = 0; i < n; ++i) {
        ko_obj_t f = ko_parse_num_float(texts[i], lens[i], false, nullptr);
        // This compares object words, not float values, so boxing equal floats must give equal
        // words for a match.
        mismatches += f != ko_obj_new_float(values[i]);
    }
    double parse_secs = seconds_since(t0);
    std::printf("%-24s n=%-8d                 %9.4f s\n", "repr(float)", n, repr_secs);
    std::printf("%-24s n=%-8d %9d wrong %9.4f s\n", "float(text)", n, mismatches, parse_secs);
    stop_heap();
}

}  // namespace

int main() {
    for (ko_int_t n : {10000, 1000000, 10000000}) {
        bench_power(n);
    }
    for (ko_int_t k : {1000, 10000, 50000}) {
        bench_str(k);
    }
    bench_divmod(20000, 10000);
    bench_divmod(100000, 30000);
    bench_floats(10000);
    return 0;
}
