// Big-integer benchmark: powers, products, long division and text conversion of large values.
#include "bench/bench_support.h"
#include <chrono>
#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/mpz.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// Each benchmark builds its operands with power, times the work and prints a size in bits beside
// the seconds. main brackets the whole run with start_heap and stop_heap, so the benchmarks share
// one interpreter heap. The function that declares an mpz_t also initialises and deinitialises it.
constexpr size_t kHeapBytes = 64 * 1024 * 1024;
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[2048];


void start_heap() {
    bench_start_interp(heap, kHeapBytes, pystack, sizeof(pystack), false);
}

void stop_heap() {
    bench_stop_interp();
}

void report(const char *what, unsigned long n, const mpz_t *result, double secs) {
    std::printf("%-28s n=%-8lu %9zu bits  %9.4f s\n", what, n, mpz_num_bits(result), secs);
}

// base ** n into dest.
void power(mpz_t *dest, ko_int_t base, ko_int_t n) {
    // The operands are temporaries owned here; dest belongs to the caller, which initialises it
    // first and deinitialises it later.
    mpz_t b, e;
    mpz_init_from_int(&b, base);
    mpz_init_from_int(&e, n);
    mpz_pow_inpl(dest, &b, &e);
    mpz_deinit(&b);
    mpz_deinit(&e);
}

void bench_power(ko_int_t base, ko_int_t n) {
    mpz_t r;
    mpz_init_zero(&r);
    auto t0 = Clock::now();
    power(&r, base, n);
    char what[32];
    std::snprintf(what, sizeof(what), "%d ** n", static_cast<int>(base));
    // The clock is read while the arguments are evaluated, so counting bits and printing stay out
    // of the measured time.
    report(what, static_cast<unsigned long>(n), &r, seconds_since(t0));
    mpz_deinit(&r);
}

void bench_multiply(ko_int_t n) {
    mpz_t a, b, p;
    mpz_init_zero(&a);
    mpz_init_zero(&b);
    mpz_init_zero(&p);
    power(&a, 3, n);
    // For n = 10000 the exponent is 5649: about 15,860 bits against 15,850 for 3**10000.
    power(&b, 7, n * 100 / 177);  // about as many bits as a
    auto t0 = Clock::now();
    mpz_mul_inpl(&p, &a, &b);
    report("3**n * 7**(0.56n)", static_cast<unsigned long>(n), &p, seconds_since(t0));
    mpz_deinit(&a);
    mpz_deinit(&b);
    mpz_deinit(&p);
}

// A numerator of about 2n bits by a divisor of about n bits.
void bench_divmod(ko_int_t n) {
    mpz_t num, den, q, r;
    mpz_init_zero(&num);
    mpz_init_zero(&den);
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    power(&num, 3, n * 2);
    // The exponent's parity sets the divisor's sign: n = 10000 gives 3558 and a positive divisor,
    // n = 100000 gives 35587 and a negative one.
    power(&den, -7, n * 100 / 281);
    auto t0 = Clock::now();
    mpz_divmod_inpl(&q, &r, &num, &den);
    report("divmod(3**2n, (-7)**(0.36n))", static_cast<unsigned long>(n), &num, seconds_since(t0));
    mpz_deinit(&num);
    mpz_deinit(&den);
    mpz_deinit(&q);
    mpz_deinit(&r);
}

// 10 ** k to text in base 10 and 16, and the decimal text back.
void bench_text(ko_int_t k) {
    mpz_t x, back;
    mpz_init_zero(&x);
    mpz_init_zero(&back);
    power(&x, 10, k);
    // A byte per bit is ample, as a decimal digit carries over three bits and a hex digit four, so
    // one buffer serves both conversions.
    size_t room = mpz_max_num_bits(&x) + 4;
    char *buf = m_new(char, room);
    auto t0 = Clock::now();
    size_t len = mpz_as_str_inpl(&x, 10, nullptr, 'a', 0, buf);
    report("str(10**k)", static_cast<unsigned long>(k), &x, seconds_since(t0));
    t0 = Clock::now();
    mpz_set_from_str(&back, buf, len, false, 10);
    report("int(str(10**k))", static_cast<unsigned long>(k), &back, seconds_since(t0));
    if (mpz_cmp(&x, &back) != 0) {
        std::printf("  text did not read back\n");
    }
    t0 = Clock::now();
    // This overwrites the decimal text, so it has to come after the read back.
    mpz_as_str_inpl(&x, 16, "0x", 'a', 0, buf);
    report("hex(10**k)", static_cast<unsigned long>(k), &x, seconds_since(t0));
    m_del(char, buf, room);
    mpz_deinit(&x);
    mpz_deinit(&back);
}

}  // namespace

int main() {
    start_heap();
    for (ko_int_t n : {10000, 100000, 1000000}) {
        bench_power(2, n);
    }
    for (ko_int_t n : {10000, 100000}) {
        bench_power(3, n);
    }
    for (ko_int_t n : {10000, 100000}) {
        bench_multiply(n);
    }
    for (ko_int_t n : {10000, 100000}) {
        bench_divmod(n);
    }
    for (ko_int_t k : {1000, 10000, 100000}) {
        bench_text(k);
    }
    stop_heap();
    return 0;
}
