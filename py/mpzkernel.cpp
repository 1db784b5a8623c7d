// Kernels of the big integers: schoolbook arithmetic on magnitudes of 16-bit digits.
#include "py/mpzkernel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Two digits read or written as one 32-bit unit (the low digit first, as in memory on this
// machine); the loops below take two digits a step and finish an odd digit alone, with the same
// 0-or-1 carry between the two widths.
static_assert(std::endian::native == std::endian::little, "two digits in memory are one 32-bit unit");
static inline uint32_t load_pair(const mpz_dig_t *d) {
    uint32_t w;
    std::memcpy(&w, d, sizeof w);
    return w;
}
static inline void store_pair(mpz_dig_t *d, uint32_t w) {
    std::memcpy(d, &w, sizeof w);
}

// The top word of (hi:lo) << s and the low word of (hi:lo) >> s, for s below 32.
static inline uint32_t shl_pair(uint32_t hi, uint32_t lo, unsigned s) {
#if defined(__i386__) || defined(__x86_64__)
    __asm__("shldl %%cl, %[lo], %[hi]" : [hi] "+r"(hi) : [lo] "r"(lo), "c"(s) : "cc");
    return hi;
#else
    return static_cast<uint32_t>(((static_cast<uint64_t>(hi) << 32 | lo) << s) >> 32);
#endif
}
static inline uint32_t shr_pair(uint32_t hi, uint32_t lo, unsigned s) {
#if defined(__i386__) || defined(__x86_64__)
    __asm__("shrdl %%cl, %[hi], %[lo]" : [lo] "+r"(lo) : [hi] "r"(hi), "c"(s) : "cc");
    return lo;
#else
    return static_cast<uint32_t>((static_cast<uint64_t>(hi) << 32 | lo) >> s);
#endif
}

size_t mpn_remove_trailing_zeros(mpz_dig_t *oidig, mpz_dig_t *idig) {
    while (idig > oidig && idig[-1] == 0) {
        --idig;
    }
    return static_cast<size_t>(idig - oidig);
}

int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen) {
    if (ilen != jlen) {
        return ilen < jlen ? -1 : 1;
    }
    for (size_t i = ilen; i-- > 0;) {
        if (idig[i] != jdig[i]) {
            return idig[i] < jdig[i] ? -1 : 1;
        }
    }
    return 0;
}

size_t mpn_shl(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    // Rounded up without forming n + 15, which could wrap.
    size_t n_whole = n / MPZ_DIG_SIZE + (n % MPZ_DIG_SIZE != 0);
    unsigned int n_part = n % MPZ_DIG_SIZE;
    if (n_part == 0) {
        n_part = MPZ_DIG_SIZE;
    }
    // From the top down, so that idig may be jdig.
    size_t out = jlen + n_whole - 1;
    mpz_dbl_dig_t d = 0;
    for (size_t in = jlen; in-- > 0; --out) {
        d |= jdig[in];
        idig[out] = (d >> (MPZ_DIG_SIZE - n_part)) & MPZ_DIG_MASK;
        d <<= MPZ_DIG_SIZE;
    }
    idig[out] = (d >> (MPZ_DIG_SIZE - n_part)) & MPZ_DIG_MASK;
    std::memset(idig, 0, (n_whole - 1) * sizeof(mpz_dig_t));
    return mpn_remove_trailing_zeros(idig, idig + jlen + n_whole);
}

size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t n_whole = n / MPZ_DIG_SIZE;
    unsigned int n_part = n % MPZ_DIG_SIZE;
    if (n_whole >= jlen) {
        return 0;
    }
    jdig += n_whole;
    jlen -= n_whole;
    // From the bottom up, so that idig may be the original jdig: each step reads its digits before
    // writing below them.
    size_t i = 0;
#ifdef __SSE2__
    // Eight digits a step as two 64-bit lanes, each with the bits of the lane above it; a step reads
    // four digits past what it writes.
    const __m128i right = _mm_cvtsi32_si128(static_cast<int>(n_part));
    const __m128i left = _mm_cvtsi32_si128(static_cast<int>(64 - n_part));
    for (; i + 12 <= jlen; i += 8) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(jdig + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(jdig + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(idig + i),
                         _mm_or_si128(_mm_srl_epi64(lo, right), _mm_sll_epi64(hi, left)));
    }
#endif
    if (jlen - i >= 4) {
        // Each pair is read once and kept for the step above it.
        uint32_t lo = load_pair(jdig + i);
        for (; i + 6 <= jlen; i += 4) {
            const uint32_t mid = load_pair(jdig + i + 2);
            const uint32_t hi = load_pair(jdig + i + 4);
            store_pair(idig + i, shr_pair(mid, lo, n_part));
            store_pair(idig + i + 2, shr_pair(hi, mid, n_part));
            lo = hi;
        }
        for (; i + 4 <= jlen; i += 2) {
            const uint32_t hi = load_pair(jdig + i + 2);
            store_pair(idig + i, shr_pair(hi, lo, n_part));
            lo = hi;
        }
    }
    for (; i < jlen; ++i) {
        mpz_dbl_dig_t d = jdig[i];
        if (i + 1 < jlen) {
            d |= static_cast<mpz_dbl_dig_t>(jdig[i + 1]) << MPZ_DIG_SIZE;
        }
        idig[i] = static_cast<mpz_dig_t>((d >> n_part) & MPZ_DIG_MASK);
    }
    return idig[jlen - 1] == 0 ? jlen - 1 : jlen;
}

// Adds n >= 1 pairs of k to j into i with the carry flag running through; returns the carry out.
static inline uint32_t add_pairs(mpz_dig_t *idig, const mpz_dig_t *jdig, const mpz_dig_t *kdig, size_t n) {
#if defined(__i386__)
    // Two pairs a step over one index counting up to zero (incl leaves the carry flag alone); an
    // odd pair first, alone.
    uint32_t carry;
    uint32_t scratch;
    intptr_t idx = -static_cast<intptr_t>(n / 2);
    const uint32_t *jw = reinterpret_cast<const uint32_t *>(jdig + 2 * n);
    const uint32_t *kw = reinterpret_cast<const uint32_t *>(kdig + 2 * n);
    uint32_t *iw = reinterpret_cast<uint32_t *>(idig + 2 * n);
    __asm__("xorl %[c], %[c]\n\t"
            "testl $1, %[n]\n\t"
            "jz 2f\n\t"
            "movl -4(%[j],%[x],8), %[s]\n\t"
            "addl -4(%[k],%[x],8), %[s]\n\t"
            "movl %[s], -4(%[i],%[x],8)\n\t"
            "adcl $0, %[c]\n"
            "2:\n\t"
            "testl %[x], %[x]\n\t"
            "jz 3f\n\t"
            "btl $0, %[c]\n"
            "1:\n\t"
            "movl (%[j],%[x],8), %[s]\n\t"
            "adcl (%[k],%[x],8), %[s]\n\t"
            "movl %[s], (%[i],%[x],8)\n\t"
            "movl 4(%[j],%[x],8), %[s]\n\t"
            "adcl 4(%[k],%[x],8), %[s]\n\t"
            "movl %[s], 4(%[i],%[x],8)\n\t"
            "incl %[x]\n\t"
            "jnz 1b\n\t"
            "movl $0, %[c]\n\t"
            "adcl $0, %[c]\n"
            "3:"
            : [x] "+r"(idx), [c] "=&r"(carry), [s] "=&r"(scratch)
            : [j] "r"(jw), [k] "r"(kw), [i] "r"(iw), [n] "rm"(n)
            : "cc", "memory");
    return carry;
#else
    uint32_t carry = 0;
    for (size_t p = 0; p < 2 * n; p += 2) {
        uint64_t sum = static_cast<uint64_t>(load_pair(jdig + p)) + load_pair(kdig + p) + carry;
        store_pair(idig + p, static_cast<uint32_t>(sum));
        carry = static_cast<uint32_t>(sum >> 32);
    }
    return carry;
#endif
}

size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    uint32_t carry = 0;
    size_t i = klen & ~static_cast<size_t>(1);
    if (i != 0) {
        carry = add_pairs(idig, jdig, kdig, i / 2);
    }
    for (; i < klen; ++i) {
        carry += static_cast<mpz_dbl_dig_t>(jdig[i]) + kdig[i];
        idig[i] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i + 2 <= jlen && carry != 0; i += 2) {
        uint64_t sum = static_cast<uint64_t>(load_pair(jdig + i)) + carry;
        store_pair(idig + i, static_cast<uint32_t>(sum));
        carry = static_cast<uint32_t>(sum >> 32);
    }
    if (carry == 0) {
        // With nothing carried the rest of j is the rest of the sum.
        if (idig != jdig) {
            std::memcpy(idig + i, jdig + i, (jlen - i) * sizeof(mpz_dig_t));
        }
        return jlen;
    }
    for (; i < jlen; ++i) {
        carry += jdig[i];
        idig[i] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        idig[i++] = static_cast<mpz_dig_t>(carry);
    }
    return i;
}

size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
    for (; i < klen; ++i) {
        borrow += static_cast<mpz_dbl_dig_signed_t>(jdig[i]) - static_cast<mpz_dbl_dig_signed_t>(kdig[i]);
        idig[i] = static_cast<mpz_dig_t>(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
    for (; i < jlen; ++i) {
        borrow += jdig[i];
        idig[i] = static_cast<mpz_dig_t>(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
    return mpn_remove_trailing_zeros(idig, idig + jlen);
}

// And and or share one walk. Each carry turns a negative magnitude m into ~m + 1 on the way in
// (the operands) or back out (the result); masks of 0 leave non-negative values as they are.
// Both operands non-negative: the plain operation two digits a step. Past k, and gives zeros and
// or and xor give j.
template <typename Op>
static size_t bitwise_plain(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen,
                            bool is_and, Op op) {
    size_t i = 0;
    for (; i + 2 <= klen; i += 2) {
        store_pair(idig + i, op(load_pair(jdig + i), load_pair(kdig + i)));
    }
    for (; i < klen; ++i) {
        idig[i] = static_cast<mpz_dig_t>(op(jdig[i], kdig[i]));
    }
    if (is_and) {
        std::memset(idig + i, 0, (jlen - i) * sizeof(mpz_dig_t));
        return mpn_remove_trailing_zeros(idig, idig + i);
    }
    if (idig != jdig) {
        std::memcpy(idig + i, jdig + i, (jlen - i) * sizeof(mpz_dig_t));
    }
    return mpn_remove_trailing_zeros(idig, idig + jlen);
}

template <bool is_and>
static size_t mpn_and_or_neg(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen,
                             mpz_dbl_dig_t carryi, mpz_dbl_dig_t carryj, mpz_dbl_dig_t carryk) {
    if ((carryi | carryj | carryk) == 0) {
        return is_and
                   ? bitwise_plain(idig, jdig, jlen, kdig, klen, true, [](uint32_t a, uint32_t b) { return a & b; })
                   : bitwise_plain(idig, jdig, jlen, kdig, klen, false, [](uint32_t a, uint32_t b) { return a | b; });
    }
    const mpz_dbl_dig_t imask = (0 - carryi) & MPZ_DIG_MASK;
    const mpz_dbl_dig_t jmask = (0 - carryj) & MPZ_DIG_MASK;
    const mpz_dbl_dig_t kmask = (0 - carryk) & MPZ_DIG_MASK;
    for (size_t i = 0; i < jlen; ++i) {
        carryj += jdig[i] ^ jmask;
        carryk += i < klen ? (kdig[i] ^ kmask) : kmask;
        mpz_dbl_dig_t r = is_and ? (carryj & carryk) : (carryj | carryk);
        carryi += (r ^ imask) & MPZ_DIG_MASK;
        idig[i] = static_cast<mpz_dig_t>(carryi & MPZ_DIG_MASK);
        carryi >>= MPZ_DIG_SIZE;
        carryj >>= MPZ_DIG_SIZE;
        carryk >>= MPZ_DIG_SIZE;
    }
    size_t ilen = jlen;
    if (is_and && carryi != 0) {
        idig[ilen++] = static_cast<mpz_dig_t>(carryi);
    }
    return mpn_remove_trailing_zeros(idig, idig + ilen);
}

size_t mpn_and_neg(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen,
                   mpz_dbl_dig_t carryi, mpz_dbl_dig_t carryj, mpz_dbl_dig_t carryk) {
    return mpn_and_or_neg<true>(idig, jdig, jlen, kdig, klen, carryi, carryj, carryk);
}

size_t mpn_or_neg(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen,
                  mpz_dbl_dig_t carryi, mpz_dbl_dig_t carryj, mpz_dbl_dig_t carryk) {
    return mpn_and_or_neg<false>(idig, jdig, jlen, kdig, klen, carryi, carryj, carryk);
}

// (~a) ^ (~b) == a ^ b: a negative operand (carry 0) enters as m - 1, the complement of its two's
// complement, a non-negative one (carry 1) as m itself.
size_t mpn_xor_neg(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen,
                   mpz_dbl_dig_t carryi, mpz_dbl_dig_t carryj, mpz_dbl_dig_t carryk) {
    if (carryi == 0 && carryj == 1 && carryk == 1) {
        return bitwise_plain(idig, jdig, jlen, kdig, klen, false, [](uint32_t a, uint32_t b) { return a ^ b; });
    }
    for (size_t i = 0; i < jlen; ++i) {
        carryj += static_cast<mpz_dbl_dig_t>(jdig[i]) + MPZ_DIG_MASK;
        carryk += (i < klen ? static_cast<mpz_dbl_dig_t>(kdig[i]) : 0) + MPZ_DIG_MASK;
        carryi += (carryj ^ carryk) & MPZ_DIG_MASK;
        idig[i] = static_cast<mpz_dig_t>(carryi & MPZ_DIG_MASK);
        carryi >>= MPZ_DIG_SIZE;
        carryj >>= MPZ_DIG_SIZE;
        carryk >>= MPZ_DIG_SIZE;
    }
    size_t ilen = jlen;
    if (carryi != 0) {
        idig[ilen++] = static_cast<mpz_dig_t>(carryi);
    }
    return mpn_remove_trailing_zeros(idig, idig + ilen);
}

size_t mpn_mul_dig_add_dig(mpz_dig_t *idig, size_t ilen, mpz_dig_t dmul, mpz_dig_t dadd) {
    mpz_dbl_dig_t carry = dadd;
    for (size_t i = 0; i < ilen; ++i) {
        carry += static_cast<mpz_dbl_dig_t>(idig[i]) * dmul;
        idig[i] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        idig[ilen++] = static_cast<mpz_dig_t>(carry);
    }
    return ilen;
}

// One row of the product: out += j * kd, for a multiplier kd of one digit or of two (a word). The
// row's output beyond jlen digits is still the cleared room, so the carry out is stored there, not
// added; the first row's output digits are all cleared room, so it does not read them.
static void mul_row(mpz_dig_t *out, const mpz_dig_t *jdig, size_t jlen, uint32_t kd, bool first, bool wide) {
    // An output word, a word product and a word carry together stay within 64 bits, and the
    // carry out stays a word.
    uint64_t carry = 0;
    size_t i = 0;
    const size_t pairs = jlen / 2;
#if defined(__i386__)
    // Pairs over one index counting up to zero.
    if (pairs != 0) {
        uint32_t lo;
        uint32_t hi;
        uint32_t c = 0;
        intptr_t idx = -static_cast<intptr_t>(pairs);
#define KO_MUL_ROW(add_out)                                                                                            \
    "1:\n\t"                                                                                                           \
    "movl (%[j],%[x],4), %%eax\n\t"                                                                                    \
    "mull %[kd]\n\t" add_out "addl %[c], %%eax\n\t"                                                                    \
    "adcl $0, %%edx\n\t"                                                                                               \
    "movl %%eax, (%[o],%[x],4)\n\t"                                                                                    \
    "movl %%edx, %[c]\n\t"                                                                                             \
    "incl %[x]\n\t"                                                                                                    \
    "jnz 1b"
        if (first) {
            __asm__(KO_MUL_ROW("")
                    : "=&a"(lo), "=&d"(hi), [c] "+&r"(c), [x] "+&r"(idx)
                    : [kd] "m"(kd), [j] "r"(jdig + 2 * pairs), [o] "r"(out + 2 * pairs)
                    : "cc", "memory");
        } else {
            __asm__(KO_MUL_ROW("addl (%[o],%[x],4), %%eax\n\tadcl $0, %%edx\n\t")
                    : "=&a"(lo), "=&d"(hi), [c] "+&r"(c), [x] "+&r"(idx)
                    : [kd] "m"(kd), [j] "r"(jdig + 2 * pairs), [o] "r"(out + 2 * pairs)
                    : "cc", "memory");
        }
#undef KO_MUL_ROW
        carry = c;
        i = 2 * pairs;
    }
#else
    (void)first;
    (void)pairs;
#endif
    for (; i < jlen; ++i) {
        carry += out[i] + static_cast<uint64_t>(jdig[i]) * kd;
        out[i] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    out[jlen] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
    if (wide) {
        out[jlen + 1] = static_cast<mpz_dig_t>(carry >> MPZ_DIG_SIZE);
    }
}

// The rows take the multiplier two digits at a time, a half of the rows of one digit each. The
// background work still runs once per multiplier digit, as often as rows of one digit would run it.
size_t mpn_mul(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    if (jlen == 0 || klen == 0) {
        return 0;
    }
    size_t p = 0;
    for (; p + 1 < klen; p += 2) {
        const uint32_t kd = kdig[p] | static_cast<uint32_t>(kdig[p + 1]) << MPZ_DIG_SIZE;
        if (kd != 0) {
            mul_row(idig + p, jdig, jlen, kd, p == 0, true);
        }
        background_callback_run_all();
        background_callback_run_all();
    }
    if (p < klen) {
        if (kdig[p] != 0) {
            mul_row(idig + p, jdig, jlen, kdig[p], p == 0, false);
        }
        background_callback_run_all();
    }
    // Only the top row's carry reaches the top digit.
    return jlen + klen - (idig[jlen + klen - 1] == 0);
}

// ---- Karatsuba ------------------------------------------------------------------------------
// A product of two numbers of at least this many digits each is made of three products of about
// half their size: a*b with a = a1 B^m + a0 and b = b1 B^m + b0 is z2 B^2m + z1 B^m + z0 for
// z0 = a0 b0, z2 = a1 b1 and z1 = (a0 + a1)(b0 + b1) - z0 - z2. The parts may have zero digits on
// top. Smaller products are made by rows, which run the background work as mpn_mul does.
constexpr size_t kKaratsubaDigits = 48;

// out[0, n) += x[0, xlen), xlen <= n; the carry out of the top digit is dropped (none arises where
// this is used: the sums fit).
static void add_at(mpz_dig_t *out, size_t n, const mpz_dig_t *x, size_t xlen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
    for (; i < xlen; ++i) {
        carry += static_cast<mpz_dbl_dig_t>(out[i]) + x[i];
        out[i] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    for (; carry != 0 && i < n; ++i) {
        carry += out[i];
        out[i] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
}

// out[0, n) -= x[0, xlen), xlen <= n, where out holds at least x.
static void sub_at(mpz_dig_t *out, size_t n, const mpz_dig_t *x, size_t xlen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
    for (; i < xlen; ++i) {
        borrow += static_cast<mpz_dbl_dig_signed_t>(out[i]) - static_cast<mpz_dbl_dig_signed_t>(x[i]);
        out[i] = static_cast<mpz_dig_t>(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
    for (; borrow != 0 && i < n; ++i) {
        borrow += out[i];
        out[i] = static_cast<mpz_dig_t>(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
}

// out[0, xlen + 1) = x + y, xlen >= ylen.
static void sum_of(mpz_dig_t *out, const mpz_dig_t *x, size_t xlen, const mpz_dig_t *y, size_t ylen) {
    std::memcpy(out, x, xlen * sizeof(mpz_dig_t));
    out[xlen] = 0;
    add_at(out, xlen + 1, y, ylen);
}

// The digits below the top zero ones.
static size_t trimmed(const mpz_dig_t *x, size_t len) {
    while (len > 0 && x[len - 1] == 0) {
        --len;
    }
    return len;
}

static void kmul(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen, mpz_dig_t *scratch);

// out[0, alen + blen) = a * b, for any lengths and zero digits on top.
static void kmul_any(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen,
                     mpz_dig_t *scratch) {
    size_t n = alen + blen;
    size_t at = trimmed(a, alen), bt = trimmed(b, blen);
    if (at == 0 || bt == 0) {
        std::memset(out, 0, n * sizeof(mpz_dig_t));
        return;
    }
    if (at < bt) {
        std::swap(a, b);
        std::swap(at, bt);
    }
    kmul(out, a, at, b, bt, scratch);
    std::memset(out + at + bt, 0, (n - at - bt) * sizeof(mpz_dig_t));
}

// out[0, alen + blen) = a * b, alen >= blen >= 1, both top digits nonzero.
static void kmul(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen, mpz_dig_t *scratch) {
    if (blen < kKaratsubaDigits) {
        std::memset(out, 0, (alen + blen) * sizeof(mpz_dig_t));
        mpn_mul(out, a, alen, b, blen);
        return;
    }
    if (alen >= 2 * blen) {
        // Pieces of a as long as b, their products added in.
        std::memset(out, 0, (alen + blen) * sizeof(mpz_dig_t));
        mpz_dig_t *piece = scratch;
        for (size_t off = 0; off < alen; off += blen) {
            size_t n = std::min(blen, alen - off);
            kmul_any(piece, a + off, n, b, blen, scratch + 2 * blen);
            add_at(out + off, alen + blen - off, piece, n + blen);
        }
        return;
    }
    size_t m = alen / 2;  // below blen, since alen < 2 blen
    const mpz_dig_t *a0 = a, *a1 = a + m, *b0 = b, *b1 = b + m;
    size_t a1len = alen - m, b1len = blen - m;
    kmul_any(out, a0, m, b0, m, scratch);
    kmul_any(out + 2 * m, a1, a1len, b1, b1len, scratch);
    size_t salen = a1len + 1, sblen = std::max(m, b1len) + 1, zlen = salen + sblen;
    mpz_dig_t *sa = scratch, *sb = sa + salen, *z1 = sb + sblen;
    sum_of(sa, a1, a1len, a0, m);
    if (b1len >= m) {
        sum_of(sb, b1, b1len, b0, m);
    } else {
        sum_of(sb, b0, m, b1, b1len);
    }
    kmul_any(z1, sa, salen, sb, sblen, z1 + zlen);
    sub_at(z1, zlen, out, 2 * m);
    sub_at(z1, zlen, out + 2 * m, a1len + b1len);
    add_at(out + m, alen + blen - m, z1, std::min(trimmed(z1, zlen), alen + blen - m));
}

// The scratch kmul needs for a product of those lengths (alen >= blen).
static size_t kmul_need(size_t alen, size_t blen) {
    if (blen < kKaratsubaDigits) {
        return 0;
    }
    if (alen >= 2 * blen) {
        size_t rest = alen % blen;
        size_t most = kmul_need(blen, blen);
        if (rest != 0) {
            most = std::max(most, rest >= blen ? kmul_need(rest, blen) : kmul_need(blen, rest));
        }
        return 2 * blen + most;
    }
    size_t m = alen / 2, a1len = alen - m, b1len = blen - m;
    size_t salen = a1len + 1, sblen = std::max(m, b1len) + 1;
    size_t most = std::max({kmul_need(m, m), kmul_need(std::max(a1len, b1len), std::min(a1len, b1len)),
                            kmul_need(std::max(salen, sblen), std::min(salen, sblen))});
    return 2 * (salen + sblen) + most;
}

size_t mpn_mul_scratch(size_t jlen, size_t klen) {
    return kmul_need(std::max(jlen, klen), std::min(jlen, klen));
}

size_t mpn_mul_big(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen,
                   mpz_dig_t *scratch) {
    if (jlen == 0 || klen == 0) {
        return 0;
    }
    if (jlen < klen) {
        std::swap(jdig, kdig);
        std::swap(jlen, klen);
    }
    kmul(idig, jdig, jlen, kdig, klen, scratch);
    return jlen + klen - (idig[jlen + klen - 1] == 0);
}

// Long division over 32-bit limbs, each two digits, in buffers on the stack: a quarter of the
// digit-by-digit work. Numbers too long for the buffers, or met where the stack is nearly used
// up, are left to the digit-by-digit division. num > den here.
constexpr size_t kMaxDivLimbs = 128;
static_assert(std::endian::native == std::endian::little, "two digits in memory are one limb");

// Limbs from digits: a copy, with the top half of a last odd limb cleared.
static void load_limbs(uint32_t *limbs, size_t n_limbs, const mpz_dig_t *dig, size_t len) {
    limbs[n_limbs - 1] = 0;
    std::memcpy(limbs, dig, len * sizeof(mpz_dig_t));
}

// Stores the first len digits of the limbs; the digits past them are zero.
static size_t store_limbs(mpz_dig_t *dig, size_t len, const uint32_t *limbs) {
    std::memcpy(dig, limbs, len * sizeof(mpz_dig_t));
    return mpn_remove_trailing_zeros(dig, dig + len);
}

// (hi:lo) / d for hi < d, the quotient fitting 32 bits.
static inline uint32_t div_2by1(uint32_t hi, uint32_t lo, uint32_t d, uint32_t *rem) {
#if defined(__i386__) || defined(__x86_64__)
    uint32_t q;
    uint32_t r;
    __asm__("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
    *rem = r;
    return q;
#else
    uint64_t top = (static_cast<uint64_t>(hi) << 32) | lo;
    *rem = static_cast<uint32_t>(top % d);
    return static_cast<uint32_t>(top / d);
#endif
}

// Shifts n limbs left by s in place, from the top down; returns the bits shifted out.
static uint32_t shl_limbs(uint32_t *limbs, size_t n, unsigned s) {
    uint32_t hi = limbs[n - 1];
    const uint32_t out = shl_pair(0, hi, s);
    // Each limb is read once and kept for the step below it.
    size_t i = n - 1;
    for (; i > 1; i -= 2) {
        const uint32_t mid = limbs[i - 1];
        const uint32_t lo = limbs[i - 2];
        limbs[i] = shl_pair(hi, mid, s);
        limbs[i - 1] = shl_pair(mid, lo, s);
        hi = lo;
    }
    if (i == 1) {
        const uint32_t lo = limbs[0];
        limbs[1] = shl_pair(hi, lo, s);
        hi = lo;
    }
    limbs[0] = shl_pair(hi, 0, s);
    return out;
}

// w -= q * v over n limbs; returns what is owed past the top one. A carry, a limb and a limb
// product never exceed 64 bits.
static inline uint32_t submul_limbs(uint32_t *w, const uint32_t *v, size_t n, uint32_t q) {
    uint32_t owed = 0;
#if defined(__i386__)
    // Four limbs a step over one index counting up to zero; an odd number of pairs enters the loop
    // at its second half, and an odd last limb is taken alone.
    const size_t pairs = n / 2;
    if (pairs != 0) {
        uint32_t lo;
        uint32_t hi;
        intptr_t idx = -static_cast<intptr_t>(2 * pairs);
        const uint32_t *vp = v + 2 * pairs;
        uint32_t *wp = w + 2 * pairs;
// The product's low word and what is owed are subtracted one after the other, so that what is
// owed waits on no multiply.
#define KO_SUBMUL_LIMB(off)                                                                                            \
    "movl %[q], %%eax\n\t"                                                                                             \
    "mull " off "(%[vp],%[idx],4)\n\t"                                                                                 \
    "subl %%eax, " off "(%[wp],%[idx],4)\n\t"                                                                          \
    "adcl $0, %%edx\n\t"                                                                                               \
    "subl %[owed], " off "(%[wp],%[idx],4)\n\t"                                                                        \
    "adcl $0, %%edx\n\t"                                                                                               \
    "movl %%edx, %[owed]\n\t"
        __asm__("testl $2, %[idx]\n\t"
                "jz 1f\n\t"
                "subl $2, %[idx]\n\t"
                "jmp 2f\n"
                "1:\n\t" KO_SUBMUL_LIMB("0") KO_SUBMUL_LIMB("4") "2:\n\t" KO_SUBMUL_LIMB("8")
                    KO_SUBMUL_LIMB("12") "addl $4, %[idx]\n\t"
                                         "jnz 1b"
                : "=&a"(lo), "=&d"(hi), [owed] "+&r"(owed), [idx] "+&r"(idx)
                : [q] "rm"(q), [vp] "r"(vp), [wp] "r"(wp)
                : "cc", "memory");
#undef KO_SUBMUL_LIMB
    }
    if ((n & 1) != 0) {
        uint32_t lo;
        uint32_t hi;
        __asm__("movl %[q], %%eax\n\t"
                "mull (%[vp])\n\t"
                "subl %%eax, (%[wp])\n\t"
                "adcl $0, %%edx\n\t"
                "subl %[owed], (%[wp])\n\t"
                "adcl $0, %%edx\n\t"
                "movl %%edx, %[owed]"
                : "=&a"(lo), "=&d"(hi), [owed] "+&r"(owed)
                : [q] "rm"(q), [vp] "r"(v + n - 1), [wp] "r"(w + n - 1)
                : "cc", "memory");
    }
#else
    for (size_t i = 0; i < n; ++i) {
        uint64_t p = static_cast<uint64_t>(q) * v[i] + owed;
        uint32_t lo = static_cast<uint32_t>(p);
        owed = static_cast<uint32_t>(p >> 32);
        uint32_t wi = w[i];
        w[i] = wi - lo;
        owed += wi < lo;
    }
#endif
    return owed;
}

// kWantQuo false: only the remainder is made, and quo_dig is not touched.
template <bool kWantQuo>
[[gnu::noinline]] static void div_by_limbs(mpz_dig_t *num_dig, size_t *num_len, const mpz_dig_t *den_dig,
                                           size_t den_len, mpz_dig_t *quo_dig, size_t *quo_len) {
    size_t m = (*num_len + 1) / 2;
    size_t n = (den_len + 1) / 2;
    uint32_t u[kMaxDivLimbs], v[kMaxDivLimbs];
    load_limbs(u, m, num_dig, *num_len);
    load_limbs(v, n, den_dig, den_len);

    // Normalised so that the divisor's top bit is set; the dividend gains a limb.
    const unsigned s = static_cast<unsigned>(std::countl_zero(v[n - 1]));
    shl_limbs(v, n, s);
    u[m] = shl_limbs(u, m, s);

    // Quotient limbs go straight to the digits that have room; the ones past it are zero.
    const size_t quo_room = *num_len + 1 - den_len;
    if constexpr (kWantQuo) {
        std::memset(quo_dig, 0, quo_room * sizeof(mpz_dig_t));
    }
    auto put_quo = [quo_dig, quo_room](size_t j, uint32_t limb) {
        if constexpr (!kWantQuo) {
            return;
        }
        if (2 * j + 1 < quo_room) {
            std::memcpy(quo_dig + 2 * j, &limb, sizeof limb);
        } else if (2 * j < quo_room) {
            quo_dig[2 * j] = static_cast<mpz_dig_t>(limb);
        }
    };
    if (n == 1) {
        uint32_t r = 0;
        for (size_t j = m + 1; j-- > 0;) {
            put_quo(j, div_2by1(r, u[j], v[0], &r));
        }
        u[0] = r;
    } else {
        const uint32_t v_top = v[n - 1];
        const uint32_t v_next = v[n - 2];
        for (size_t j = m - n + 1; j-- > 0;) {
            // The trial limb from the top two limbs, capped at the largest limb and corrected with
            // the divisor's second limb: at most one too large afterwards. The window's top limb
            // never exceeds the divisor's.
            uint32_t *w = u + j;
            const uint32_t below = w[n - 2];
            uint32_t qhat;
            uint32_t rhat;
            bool rhat_fits;
            if (w[n] >= v_top) {
                qhat = 0xffffffffu;
                rhat = w[n - 1] + v_top;
                rhat_fits = rhat >= v_top;
            } else {
                qhat = div_2by1(w[n], w[n - 1], v_top, &rhat);
                rhat_fits = true;
            }
            while (rhat_fits) {
                const uint64_t p = static_cast<uint64_t>(qhat) * v_next;
                const uint32_t p_hi = static_cast<uint32_t>(p >> 32);
                if (p_hi < rhat || (p_hi == rhat && static_cast<uint32_t>(p) <= below)) {
                    break;
                }
                --qhat;
                rhat += v_top;
                rhat_fits = rhat >= v_top;
            }
            uint32_t owed = submul_limbs(w, v, n, qhat);
            uint32_t top_limb = w[n];
            w[n] = top_limb - owed;
            if (top_limb < owed) {
                --qhat;
                uint32_t carry = 0;
                for (size_t i = 0; i < n; ++i) {
                    uint64_t sum = static_cast<uint64_t>(w[i]) + v[i] + carry;
                    w[i] = static_cast<uint32_t>(sum);
                    carry = static_cast<uint32_t>(sum >> 32);
                }
                w[n] += carry;
            }
            put_quo(j, qhat);
        }
    }

    // The remainder, normalisation undone, is below the divisor: n limbs, den_len digits.
    uint32_t lo = u[0];
    for (size_t i = 0; i + 1 < n; ++i) {
        const uint32_t hi = u[i + 1];
        u[i] = shr_pair(hi, lo, s);
        lo = hi;
    }
    u[n - 1] = shr_pair(0, lo, s);
    if constexpr (kWantQuo) {
        *quo_len = mpn_remove_trailing_zeros(quo_dig, quo_dig + quo_room);
    }
    *num_len = store_limbs(num_dig, den_len, u);
}

// The remainder alone, over 28-bit limbs held in 64-bit signed sums whose carries wait: each step
// subtracts q * v from the window with no carry chain at all (two products at once with SSE2, two
// steps a pass), and q comes from an estimate of the window's top limbs that never passes the true
// quotient: in floating point, at most one short, so that the window stays in [0, 2v), or, with the
// window's top in registers, an integer one at most three short, so that it stays in [0, 4v) (the
// end takes v off up to three times). What a step leaves in a limb is read back only from the top
// three, the folded top and the carry passes, and those are bounded: a product is below 2^58
// (q < 2^30), a limb takes at most kLazyRun + 1 of them between carry passes, so every limb below
// the top stays within 2^28 + 25 * 2^58, short of 2^63, and the folded top below 2^59, as the window
// is below 4v; the terms the estimate leaves out (with the first step's row not yet taken off below
// the limbs in hand) are then below 2^36 in units where the divisor's top is at least 2^56, far
// inside the margin. Both operands are shifted up first so that the
// divisor's top limb has its top bit set (its top three limbs are then at least 2^83), and the
// remainder is shifted back at the end. Sums wrap like the machine's, so no other value needs to
// fit.
constexpr unsigned kLazyBits = 28;
constexpr uint64_t kLazyMask = (uint64_t{1} << kLazyBits) - 1;
constexpr size_t kLazyRun = 24;
// Divisors of this many limbs and more take two steps a pass.
constexpr size_t kLazyPairFrom = 4;
// Limbs of the longest numerator the limb buffers take, plus the folded top and the pad of a run of
// four limbs.
constexpr size_t kLazyRoom = (2 * kMaxDivLimbs * 16 + kLazyBits - 1) / kLazyBits + 4;

static size_t lazy_bit_count(const mpz_dig_t *dig, size_t len) {
    return MPZ_DIG_SIZE * len - static_cast<size_t>(std::countl_zero(dig[len - 1]));
}

static size_t lazy_limb_count(size_t bits) {
    return (bits + kLazyBits - 1) / kLazyBits;
}

// Bits [56p - s, 56p - s + 56) of the digits' bytes (at least 8 of them), zero outside them, read
// as the 8 bytes at the start, at the end or from byte 7p - ceil(s / 8), whichever lies inside.
static inline uint64_t lazy_pair_bits(const unsigned char *bytes, size_t used, size_t p, unsigned s) {
    const size_t skip = (s + 7) / 8;
    uint64_t x;
    if (7 * p < skip) {
        std::memcpy(&x, bytes, sizeof x);
        return x << s;
    }
    const size_t start = 7 * p - skip;
    if (start >= used) {
        return 0;
    }
    if (start + 8 > used) {
        std::memcpy(&x, bytes + used - 8, sizeof x);
        x >>= 8 * (start + 8 - used);
    } else {
        std::memcpy(&x, bytes + start, sizeof x);
    }
    return x >> (8 * skip - s);
}

// Digits shifted up by s (below 28) to n limbs of 28 bits: the 56 bits of limbs 2p and 2p + 1 are
// those from bit 56p - s, read as the 8 bytes from byte 7p - ceil(s / 8) moved down by the same
// count of bits for every pair, while those bytes lie inside the digits; the first pair (which
// starts below them when s > 0) and the last ones are put together byte by byte.
static void load_lazy_limbs(uint64_t *limbs, size_t n, const mpz_dig_t *dig, size_t len, unsigned s) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(dig);
    const size_t used = len * sizeof(mpz_dig_t);
    const size_t skip = (s + 7) / 8;
    auto put = [limbs, n](size_t p, uint64_t x) {
        limbs[2 * p] = x & kLazyMask;
        if (2 * p + 1 < n) {
            limbs[2 * p + 1] = (x >> kLazyBits) & kLazyMask;
        }
    };
    put(0, lazy_pair_bits(bytes, used, 0, s));
    size_t p = 1;
#ifdef __SSE2__
    const __m128i mask = _mm_set1_epi64x(static_cast<int64_t>(kLazyMask));
    const __m128i down = _mm_cvtsi32_si128(static_cast<int>(8 * skip - s));
    // Two pairs a step: the low limbs of both masked at once, then the high ones. Pair p + 1 ends at
    // byte 7p + 15 - ceil(s / 8); both pairs' limbs are below n.
    const size_t by_bytes = used + skip >= 15 ? (used + skip - 15) / 7 + 1 : 0;
    const size_t p_end = std::min(n / 2 >= 1 ? n / 2 - 1 : 0, by_bytes);
    for (; p < p_end; p += 2) {
        const unsigned char *at = bytes + (7 * p - skip);
        const __m128i x = _mm_srl_epi64(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)),
                                                           _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at + 7))),
                                        down);
        const __m128i lo = _mm_and_si128(x, mask);
        const __m128i hi = _mm_and_si128(_mm_srli_epi64(x, kLazyBits), mask);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(limbs + 2 * p), _mm_unpacklo_epi64(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(limbs + 2 * p + 2), _mm_unpackhi_epi64(lo, hi));
    }
#endif
    for (; 2 * p < n; ++p) {
        put(p, lazy_pair_bits(bytes, used, p, s));
    }
}

// Carries every limb of w[0, n) but the top into the next one: all but the top in [0, 2^28).
static void carry_lazy_limbs(uint64_t *w, size_t n) {
    // The carry runs in registers, not through the next limb in memory.
    uint64_t carry = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        const int64_t x = static_cast<int64_t>(w[i] + carry);
        w[i] = static_cast<uint64_t>(x) & kLazyMask;
        carry = static_cast<uint64_t>(x >> kLazyBits);
    }
    w[n - 1] += carry;
}

#ifdef __SSE2__
// A quotient limb in both 32-bit lanes the products read.
using lazy_q_t = __m128i;
#else
using lazy_q_t = uint32_t;
#endif

// Two steps in one pass: w -= q1 * vs + q2 * v over n limbs, rounded up to two (the pad limb is
// zero), where vs is v one limb up with its top four limbs cleared (the first step's row below the
// top four, which the second step's estimate needed first).
static inline void submul2_lazy_limbs(uint64_t *w, const uint64_t *v, const uint64_t *vs, size_t n, lazy_q_t qq1,
                                      lazy_q_t qq2) {
#if defined(__i386__) && defined(__SSE2__)
    // Pairs of limbs, four limbs a loop step; an odd number of pairs enters at the second half.
    const size_t end = (n + 1) & ~static_cast<size_t>(1);
    intptr_t idx = -static_cast<intptr_t>(end);
    // Two scratch registers only, so that a caller's values stay in the others.
#define KO_SUBMUL2_PAIR(off)                                                                                           \
    "movdqa " off "(%[v],%[x],8), %%xmm0\n\t"                                                                          \
    "pmuludq %[q2], %%xmm0\n\t"                                                                                        \
    "movdqa " off "(%[vs],%[x],8), %%xmm1\n\t"                                                                         \
    "pmuludq %[q1], %%xmm1\n\t"                                                                                        \
    "paddq %%xmm1, %%xmm0\n\t"                                                                                         \
    "movdqu " off "(%[w],%[x],8), %%xmm1\n\t"                                                                          \
    "psubq %%xmm0, %%xmm1\n\t"                                                                                         \
    "movdqu %%xmm1, " off "(%[w],%[x],8)\n\t"
    __asm__ volatile("testl $2, %[x]\n\t"
                     "jz 1f\n\t"
                     "subl $2, %[x]\n\t"
                     "jmp 2f\n"
                     "1:\n\t" KO_SUBMUL2_PAIR("0") "2:\n\t" KO_SUBMUL2_PAIR("16") "addl $4, %[x]\n\t"
                                                                                  "jnz 1b"
                     : [x] "+r"(idx)
                     : [v] "r"(v + end), [vs] "r"(vs + end), [w] "r"(w + end), [q1] "x"(qq1), [q2] "x"(qq2)
                     : "xmm0", "xmm1", "cc", "memory");
#undef KO_SUBMUL2_PAIR
#else
    for (size_t i = 0; i < n; ++i) {
        w[i] -= static_cast<uint64_t>(qq1) * static_cast<uint32_t>(vs[i]) +
                static_cast<uint64_t>(qq2) * static_cast<uint32_t>(v[i]);
    }
#endif
}

#ifdef __SSE2__
// Two 64-bit signed lanes as doubles: the high halves converted as signed words, the low halves
// through the exponent of 2^52.
static inline __m128d lazy_to_double(__m128i x) {
    const __m128d hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i lo_bits =
        _mm_or_si128(_mm_and_si128(x, _mm_set1_epi64x(0xffffffff)), _mm_set1_epi64x(0x4330000000000000));
    const __m128d lo = _mm_sub_pd(_mm_castsi128_pd(lo_bits), _mm_set1_pd(0x1p52));
    return _mm_add_pd(_mm_mul_pd(hi, _mm_set1_pd(0x1p32)), lo);
}
#endif

#ifdef __SSE2__
// The quotient limb from the folded top limb and the two below it (each in the low lane), from
// inv = 1 / (the divisor's top three limbs), in both 32-bit lanes the products use.
static inline __m128i lazy_estimate(__m128i top, __m128i next, __m128i low, double inv) {
    const __m128d d = _mm_mul_pd(lazy_to_double(_mm_unpacklo_epi64(top, next)), _mm_set_pd(inv * 0x1p28, inv * 0x1p56));
    const __m128d c = _mm_mul_sd(lazy_to_double(low), _mm_set_sd(inv));
    __m128d qf = _mm_add_sd(_mm_add_sd(d, _mm_unpackhi_pd(d, d)), c);
    qf = _mm_max_sd(_mm_sub_sd(qf, _mm_set_sd(0x1p-10)), _mm_setzero_pd());
    return _mm_shuffle_epi32(_mm_cvttpd_epi32(qf), 0);
}
#endif

// The step's quotient limb for the window w[0, n] once its top limb w[n] is folded into w[n - 1].
static inline lazy_q_t lazy_quotient(uint64_t *w, size_t n, double inv) {
#ifdef __SSE2__
    const __m128i top =
        _mm_add_epi64(_mm_slli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(w + n)), kLazyBits),
                      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w + n - 1)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w + n - 1), top);
    return lazy_estimate(top, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w + n - 2)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w + n - 3)), inv);
#else
    w[n - 1] += w[n] << kLazyBits;
    const double top = static_cast<double>(static_cast<int64_t>(w[n - 1])) * 0x1p56 +
                       static_cast<double>(static_cast<int64_t>(w[n - 2])) * 0x1p28 +
                       static_cast<double>(static_cast<int64_t>(w[n - 3]));
    const double qf = top * inv - 0x1p-10;
    return static_cast<uint32_t>(static_cast<int32_t>(qf > 0.0 ? qf : 0.0));
#endif
}

// The first of two steps on the window w[0, n]: q * v off its top four limbs, then the second
// step's quotient limb for w[-1, n - 1], from the four limbs as they stand in registers.
static inline lazy_q_t lazy_top4_then_quotient(uint64_t *w, const uint64_t *v, size_t n, lazy_q_t q, double inv) {
#ifdef __SSE2__
    __m128i *wp = reinterpret_cast<__m128i *>(w + n - 4);
    const __m128i *vp = reinterpret_cast<const __m128i *>(v + n - 4);
    const __m128i low = _mm_sub_epi64(_mm_loadu_si128(wp), _mm_mul_epu32(_mm_loadu_si128(vp), q));
    const __m128i high = _mm_sub_epi64(_mm_loadu_si128(wp + 1), _mm_mul_epu32(_mm_loadu_si128(vp + 1), q));
    _mm_storeu_si128(wp, low);
    const __m128i top = _mm_add_epi64(_mm_slli_epi64(_mm_unpackhi_epi64(high, high), kLazyBits), high);
    _mm_storeu_si128(wp + 1, _mm_unpacklo_epi64(top, _mm_setzero_si128()));
    return lazy_estimate(top, _mm_unpackhi_epi64(low, low), low, inv);
#else
    for (size_t i = n - 4; i < n; ++i) {
        w[i] -= static_cast<uint64_t>(q) * static_cast<uint32_t>(v[i]);
    }
    return lazy_quotient(w - 1, n, inv);
#endif
}

// The remainder's n limbs (room n + 4), shifted up by s, back to its den_len digits in place, shifted
// down again, 7 bytes a step from the bottom up: each step's two limbs with the low bits of the two
// above them, read before the bytes reach them. The remainder is below the divisor, so its digits
// are the first den_len.
[[gnu::noinline]] static size_t store_lazy_limbs(mpz_dig_t *rem_dig, size_t den_len, uint64_t *u, size_t n,
                                                 unsigned s) {
    std::memset(u + n, 0, 4 * sizeof(uint64_t));
    unsigned char *bytes = reinterpret_cast<unsigned char *>(u);
#ifdef __SSE2__
    auto pair_at = [u](size_t k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + k));
        return _mm_add_epi64(x, _mm_slli_epi64(_mm_unpackhi_epi64(x, x), kLazyBits));
    };
    const __m128i down = _mm_cvtsi32_si128(static_cast<int>(s));
    const __m128i up = _mm_cvtsi32_si128(static_cast<int>(2 * kLazyBits - s));
    __m128i pair = pair_at(0);
    // A step's eighth byte takes the next step's first bits, which that step writes again.
    for (size_t j = 0; 7 * j < den_len * sizeof(mpz_dig_t); ++j) {
        const __m128i next = pair_at(2 * j + 2);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(bytes + 7 * j),
                         _mm_or_si128(_mm_srl_epi64(pair, down), _mm_sll_epi64(next, up)));
        pair = next;
    }
#else
    uint64_t pair = u[0] | (u[1] << kLazyBits);
    for (size_t j = 0; 7 * j < den_len * sizeof(mpz_dig_t); ++j) {
        const uint64_t next = u[2 * j + 2] | (u[2 * j + 3] << kLazyBits);
        const uint64_t bits = ((pair >> s) | (next << (2 * kLazyBits - s))) & ((uint64_t{1} << (2 * kLazyBits)) - 1);
        std::memcpy(bytes + 7 * j, &bits, sizeof bits);
        pair = next;
    }
#endif
    std::memcpy(rem_dig, bytes, den_len * sizeof(mpz_dig_t));
    return mpn_remove_trailing_zeros(rem_dig, rem_dig + den_len);
}

#ifdef __SSE2__
// Divisors of this many limbs and more keep the window's top six limbs in registers across the
// pairs of steps (below).
constexpr size_t kLazyHeadFrom = 7;

// The quotient limb of a step with the window's top in registers, in both 32-bit lanes the
// products use: an integer estimate, so that no step waits on a conversion to floating point.
// The divisor's top limb has its top bit set, so its top three limbs V3 are at least 2^83 and a
// unit of the window's folded top T is worth at most 2^-27 of a quotient unit. The next limb N
// is carried into T first (T' = T + floor(N / 2^28), at least 0, since every limb below it is
// below 2^28 and the window is not negative, and below 2^59 while the window stays below 4v),
// which leaves it below 2^28 and worth below 2^-27 in all; the third limb and those below come
// to below 2^-20 either way. T' >> 27 (below 2^32) times recip = floor(2^115 / V3) a little
// short, less the margin of 2^13 in units of 2^-32 (2^-19 of a quotient unit), gives the
// estimate in its high word. It never passes the true quotient, and each of the three floors
// (T' >> 27, recip and the high word) takes off below one unit, so it falls short by at most
// three: the window stays in [0, 4v) and q below 2^30. An estimate short of zero (only where the
// true quotient is at most 2) becomes zero.
static inline __m128i lazy_estimate_int(__m128i top_b, __m128i next, __m128i recip) {
    // top_b holds T - 2^35 and next N, in the low lanes; N + 2^63 is never negative.
    const __m128i carried =
        _mm_add_epi64(top_b, _mm_srli_epi64(_mm_add_epi64(next, _mm_set1_epi64x(INT64_MIN)), kLazyBits));
    const __m128i p = _mm_sub_epi64(_mm_mul_epu32(_mm_srli_epi64(carried, 27), recip), _mm_cvtsi32_si128(1 << 13));
    const __m128i q = _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 1, 1, 1));
    return _mm_andnot_si128(_mm_srai_epi32(q, 31), q);
}

// recip for lazy_estimate_int, from inv = 1 / V3 (within 2^-51 of it): 2^115 * inv, below 2^32,
// taken 2^-10 lower before its floor so that it never passes the exact one.
static inline __m128i lazy_recip_make(double inv) {
    return _mm_cvtsi32_si128(static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(inv * 0x1p115 - 0x1p-10))));
}

// The window's top six limbs, fully up to date: h0 holds limbs n - 5 and n - 4, h1s limbs n - 2
// and n - 3 (in this order, so that the next limb is in the low lane), and the low lane of t the
// top two folded into one, w[n] * 2^28 + w[n - 1], less 2^35 (the bias the estimate takes off N).
struct lazy_head_t {
    __m128i h0, h1s, t;
};

constexpr int64_t kLazyTopBias = int64_t{1} << 35;

// From and to memory, at the head's lowest limb; the folded top goes back as limb n - 1 over a
// zero limb n.
static inline lazy_head_t lazy_head_load(const uint64_t *at) {
    const __m128i *p = reinterpret_cast<const __m128i *>(at);
    const __m128i h2 = _mm_loadu_si128(p + 2);
    const __m128i top = _mm_add_epi64(h2, _mm_slli_epi64(_mm_unpackhi_epi64(h2, h2), kLazyBits));
    return {_mm_loadu_si128(p), _mm_shuffle_epi32(_mm_loadu_si128(p + 1), _MM_SHUFFLE(1, 0, 3, 2)),
            _mm_sub_epi64(top, _mm_set1_epi64x(kLazyTopBias))};
}

static inline void lazy_head_store(uint64_t *at, const lazy_head_t &h) {
    __m128i *p = reinterpret_cast<__m128i *>(at);
    _mm_storeu_si128(p, h.h0);
    _mm_storeu_si128(p + 1, _mm_shuffle_epi32(h.h1s, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_si128(p + 2, _mm_move_epi64(_mm_add_epi64(h.t, _mm_set1_epi64x(kLazyTopBias))));
}

// What the head reads of the divisor: recip, and its top two limbs as one, v[n - 1] * 2^28 +
// v[n - 2] (below 2^56), split into its low and high 32-bit words, each in the low lane.
struct lazy_top2_t {
    __m128i recip, lo, hi;
};

// The next step's folded top, less the bias, from a step's biased folded top tb, the limb below
// it and the step's quotient limb q: (T * 2^28 + that limb) - q * (the divisor's top two limbs).
// The folded tops are below 2^59, so sums that wrap past 64 bits on the way still end exact.
static inline __m128i lazy_fold_step(__m128i tb, __m128i below, __m128i q, const lazy_top2_t &v2) {
    // (T - 2^35) * 2^28 is T * 2^28 - 2^63: the bias is put back for the next top.
    __m128i x = _mm_add_epi64(_mm_add_epi64(_mm_slli_epi64(tb, kLazyBits), below),
                              _mm_set1_epi64x(static_cast<int64_t>((uint64_t{1} << 63) - (uint64_t{1} << 35))));
    // Kept in this order, so that only one product and two subtractions follow q.
    __asm__("" : "+x"(x));
    __m128i low_off = _mm_sub_epi64(x, _mm_mul_epu32(q, v2.lo));
    __asm__("" : "+x"(low_off));
    return _mm_sub_epi64(low_off, _mm_slli_epi64(_mm_mul_epu32(q, v2.hi), 32));
}

// Two steps on the window w[0, n], with its top in h: both quotient limbs come from the registers,
// the head moves down two limbs (its two new limbs read from w[n - 7, n - 6], which earlier passes
// have brought up to date, with both steps' products taken off), and only then the rest of both
// steps' rows is taken off below, where nothing the next pass estimates from waits on it. vt holds
// the divisor's limbs n - 7 to n (v[n] = 0) and vt3s its limbs n - 3 and n - 4 in this order; vz and
// vsz are the rows of v and of v one limb up without the limbs from n - 6 on, so the bulk leaves the
// head's limbs as they are.
static inline void lazy_pair_with_head(uint64_t *w, const uint64_t *vz, const uint64_t *vsz, const uint64_t *vt,
                                       __m128i vt3s, const lazy_top2_t &v2, size_t n, lazy_head_t &h) {
    auto vpair = [vt](size_t first) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(vt + first)); };
    const __m128i q1 = lazy_estimate_int(h.t, h.h1s, v2.recip);
    // Limb n - 3 after the first step, the next limb of the second.
    const __m128i n3 = _mm_sub_epi64(_mm_unpackhi_epi64(h.h1s, h.h1s), _mm_mul_epu32(vpair(4), q1));
    const __m128i h0 = _mm_sub_epi64(h.h0, _mm_mul_epu32(vpair(2), q1));
    // Second step on w[-1, n - 1], whose folded top is limbs n - 1 and n - 2.
    const __m128i top2 = lazy_fold_step(h.t, h.h1s, q1, v2);
    const __m128i q2 = lazy_estimate_int(top2, n3, v2.recip);
    h.t = lazy_fold_step(top2, n3, q2, v2);
    h.h1s = _mm_sub_epi64(_mm_shuffle_epi32(h0, _MM_SHUFFLE(1, 0, 3, 2)), _mm_mul_epu32(vt3s, q2));
    h.h0 = _mm_sub_epi64(
        _mm_sub_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + n - 7)), _mm_mul_epu32(vpair(0), q1)),
        _mm_mul_epu32(vpair(1), q2));
    submul2_lazy_limbs(w - 1, vz, vsz, n - 6, q1, q2);
}
#endif

[[gnu::noinline]] static size_t rem_by_lazy_limbs(mpz_dig_t *rem_dig, const mpz_dig_t *num_dig, size_t num_len,
                                                  const mpz_dig_t *den_dig, size_t den_len) {
    alignas(16) uint64_t u[kLazyRoom];
    alignas(16) uint64_t v[kLazyRoom];
    alignas(16) uint64_t vs[kLazyRoom];
    // Both operands shifted up so that the divisor's top limb has its top bit set.
    const size_t den_bits = lazy_bit_count(den_dig, den_len);
    const unsigned s = static_cast<unsigned>((kLazyBits - den_bits % kLazyBits) % kLazyBits);
    const size_t m = lazy_limb_count(lazy_bit_count(num_dig, num_len) + s);
    const size_t n = lazy_limb_count(den_bits + s);
    load_lazy_limbs(u, m, num_dig, num_len, s);
    load_lazy_limbs(v, n, den_dig, den_len, s);
    std::memset(u + m, 0, 4 * sizeof(uint64_t));
    std::memset(v + n, 0, 4 * sizeof(uint64_t));

    const double inv = 1.0 / (static_cast<double>(v[n - 1]) * 0x1p56 + static_cast<double>(v[n - 2]) * 0x1p28 +
                              static_cast<double>(v[n - 3]));
    size_t run = 0;
    size_t steps = m - n + 1;
#ifdef __SSE2__
    if (n >= kLazyHeadFrom && steps >= 2) {
        // The bulk rows lose their limbs from n - 6 on, which the head takes; v gets them back after.
        alignas(16) uint64_t vt[8];
        std::memcpy(vt, v + n - 7, sizeof vt);
        vs[0] = 0;
        std::memcpy(vs + 1, v, (n - 7) * sizeof(uint64_t));
        std::memset(vs + n - 6, 0, 4 * sizeof(uint64_t));
        std::memset(v + n - 6, 0, 6 * sizeof(uint64_t));
        const uint64_t top2_limbs = (vt[6] << kLazyBits) | vt[5];
        const lazy_top2_t v2 = {lazy_recip_make(inv),
                                _mm_cvtsi32_si128(static_cast<int>(static_cast<uint32_t>(top2_limbs))),
                                _mm_cvtsi32_si128(static_cast<int>(top2_limbs >> 32))};
        const __m128i vt3s = _mm_set_epi64x(static_cast<int64_t>(vt[3]), static_cast<int64_t>(vt[4]));
        lazy_head_t h = lazy_head_load(u + steps + n - 6);
        for (; steps >= 2; steps -= 2) {
            uint64_t *w = u + steps - 1;
            lazy_pair_with_head(w, v, vs, vt, vt3s, v2, n, h);
            if (n > kLazyRun && (run += 2) >= kLazyRun) {
                lazy_head_store(w + n - 7, h);
                carry_lazy_limbs(w - 1, n);
                h = lazy_head_load(w + n - 7);
                run = 0;
            }
        }
        lazy_head_store(u + steps + n - 6, h);
        std::memcpy(v + n - 6, vt + 1, 6 * sizeof(uint64_t));
    }
#endif
    if (n >= kLazyPairFrom && steps >= 2) {
        vs[0] = 0;
        std::memcpy(vs + 1, v, (n - 4) * sizeof(uint64_t));
        std::memset(vs + n - 3, 0, 7 * sizeof(uint64_t));
        for (; steps >= 2; steps -= 2) {
            uint64_t *w = u + steps - 1;
            const lazy_q_t q1 = lazy_quotient(w, n, inv);
            const lazy_q_t q2 = lazy_top4_then_quotient(w, v, n, q1, inv);
            submul2_lazy_limbs(w - 1, v, vs, n, q1, q2);
            if (n > kLazyRun && (run += 2) >= kLazyRun) {
                carry_lazy_limbs(w - 1, n);
                run = 0;
            }
        }
    }
    for (; steps-- > 0;) {
        uint64_t *w = u + steps;
        // One step alone: the first row is multiplied by zero.
        submul2_lazy_limbs(w, v, v, n, lazy_q_t{}, lazy_quotient(w, n, inv));
        if (n > kLazyRun && ++run >= kLazyRun) {
            carry_lazy_limbs(w, n);
            run = 0;
        }
    }

    // In [0, 4v): carried, then v taken off while it is not below v (at most three times). The top
    // limb keeps what is carried into it.
    carry_lazy_limbs(u, n);
    for (int pass = 0; pass < 3; ++pass) {
        size_t i = n;
        while (i-- > 0 && u[i] == v[i]) {}
        if (i != SIZE_MAX && u[i] < v[i]) {
            break;
        }
        int64_t borrow = 0;
        for (size_t k = 0; k + 1 < n; ++k) {
            borrow += static_cast<int64_t>(u[k]) - static_cast<int64_t>(v[k]);
            u[k] = static_cast<uint64_t>(borrow) & kLazyMask;
            borrow >>= kLazyBits;
        }
        u[n - 1] += static_cast<uint64_t>(borrow) - v[n - 1];
    }

    return store_lazy_limbs(rem_dig, den_len, u, n, s);
}

void mpn_div(mpz_dig_t *num_dig, size_t *num_len, const mpz_dig_t *den_dig, size_t den_len, mpz_dig_t *quo_dig,
             size_t *quo_len) {
    int cmp = mpn_cmp(num_dig, *num_len, den_dig, den_len);
    if (cmp == 0) {
        *num_len = 0;
        if (quo_dig != nullptr) {
            quo_dig[0] = 1;
            *quo_len = 1;
        }
        return;
    }
    if (cmp < 0) {
        if (quo_dig != nullptr) {
            *quo_len = 0;
        }
        return;
    }
    // The limb buffers' frame is entered only when the stack has room for it.
    if ((*num_len + 1) / 2 + 1 <= kMaxDivLimbs && mpz_stack_has_room(2 * sizeof(uint32_t) * kMaxDivLimbs + 256)) {
        if (quo_dig != nullptr) {
            div_by_limbs<true>(num_dig, num_len, den_dig, den_len, quo_dig, quo_len);
        } else {
            div_by_limbs<false>(num_dig, num_len, den_dig, den_len, quo_dig, quo_len);
        }
        return;
    }

    // Normalise so that the denominator's top digit has its top bit set. The numerator is shifted
    // in place, one digit longer; the denominator is shifted on the fly wherever it is read.
    const unsigned int norm_shift = static_cast<unsigned int>(std::countl_zero(den_dig[den_len - 1]));
    num_dig[(*num_len)++] = 0;
    {
        mpz_dbl_dig_t carry = 0;
        for (size_t i = 0; i < *num_len; ++i) {
            mpz_dbl_dig_t n = num_dig[i];
            num_dig[i] = static_cast<mpz_dig_t>(((n << norm_shift) | carry) & MPZ_DIG_MASK);
            carry = n >> (MPZ_DIG_SIZE - norm_shift);
        }
    }
    mpz_dbl_dig_t lead_den_digit = static_cast<mpz_dbl_dig_t>(den_dig[den_len - 1]) << norm_shift;
    if (den_len >= 2) {
        lead_den_digit |= static_cast<mpz_dbl_dig_t>(den_dig[den_len - 2]) >> (MPZ_DIG_SIZE - norm_shift);
    }

    const size_t quo_room = *num_len - den_len;
    size_t t = *num_len - 1;
    size_t q = quo_room;
    while (*num_len > den_len) {
        // The trial digit may be up to two too large (never too small); it is not clamped, so it
        // can reach 0x10001, and quo * 0xffff still fits 32 bits.
        mpz_dbl_dig_t quo = (static_cast<mpz_dbl_dig_t>(num_dig[t]) << MPZ_DIG_SIZE) | num_dig[t - 1];
        quo /= lead_den_digit;

        // Subtract quo * den from the window below t. Each term is shifted before it is summed, so
        // no step overflows 32 bits.
        mpz_dig_t *n = num_dig + (t - den_len);
        mpz_dbl_dig_t d_norm = 0;
        mpz_dbl_dig_signed_t borrow = 0;
        for (size_t i = 0; i < den_len; ++i) {
            d_norm = (static_cast<mpz_dbl_dig_t>(den_dig[i]) << norm_shift) | (d_norm >> MPZ_DIG_SIZE);
            mpz_dbl_dig_t x = quo * (d_norm & MPZ_DIG_MASK);
            mpz_dbl_dig_signed_t low_digs = (borrow & static_cast<mpz_dbl_dig_signed_t>(MPZ_DIG_MASK)) +
                                            static_cast<mpz_dbl_dig_signed_t>(n[i]) -
                                            static_cast<mpz_dbl_dig_signed_t>(x & MPZ_DIG_MASK);
            n[i] = static_cast<mpz_dig_t>(low_digs & static_cast<mpz_dbl_dig_signed_t>(MPZ_DIG_MASK));
            borrow = (borrow >> MPZ_DIG_SIZE) - static_cast<mpz_dbl_dig_signed_t>(x >> MPZ_DIG_SIZE) +
                     (low_digs >> MPZ_DIG_SIZE);
        }
        borrow += num_dig[t];

        // A negative borrow means quo was too large: add the denominator back.
        while (borrow != 0) {
            mpz_dbl_dig_t carry = 0;
            d_norm = 0;
            for (size_t i = 0; i < den_len; ++i) {
                d_norm = (static_cast<mpz_dbl_dig_t>(den_dig[i]) << norm_shift) | (d_norm >> MPZ_DIG_SIZE);
                carry += static_cast<mpz_dbl_dig_t>(n[i]) + (d_norm & MPZ_DIG_MASK);
                n[i] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
                carry >>= MPZ_DIG_SIZE;
            }
            borrow += static_cast<mpz_dbl_dig_signed_t>(carry);
            --quo;
        }

        --q;
        if (quo_dig != nullptr) {
            quo_dig[q] = static_cast<mpz_dig_t>(quo & MPZ_DIG_MASK);
        }
        --t;
        --*num_len;
    }

    // Undo the normalisation of the remainder.
    {
        mpz_dbl_dig_t carry = 0;
        for (size_t i = den_len; i-- > 0;) {
            mpz_dbl_dig_t n = num_dig[i];
            num_dig[i] = static_cast<mpz_dig_t>((n >> norm_shift) | carry);
            carry = (n << (MPZ_DIG_SIZE - norm_shift)) & MPZ_DIG_MASK;
        }
    }

    if (quo_dig != nullptr) {
        *quo_len = mpn_remove_trailing_zeros(quo_dig, quo_dig + quo_room);
    }
    *num_len = mpn_remove_trailing_zeros(num_dig, num_dig + *num_len);
}

size_t mpn_rem(mpz_dig_t *rem_dig, const mpz_dig_t *num_dig, size_t num_len, const mpz_dig_t *den_dig, size_t den_len) {
    // The limb buffers' frame is entered only when the stack has room for it.
    if ((num_len + 1) / 2 + 1 <= kMaxDivLimbs && lazy_limb_count(lazy_bit_count(den_dig, den_len)) >= 3 &&
        mpn_cmp(num_dig, num_len, den_dig, den_len) > 0 &&
        mpz_stack_has_room(sizeof(uint64_t) * (3 * kLazyRoom + 8) + 256)) {
        return rem_by_lazy_limbs(rem_dig, num_dig, num_len, den_dig, den_len);
    }
    if (rem_dig != num_dig) {
        std::memcpy(rem_dig, num_dig, num_len * sizeof(mpz_dig_t));
    }
    size_t rem_len = num_len;
    mpn_div(rem_dig, &rem_len, den_dig, den_len, nullptr, nullptr);
    return rem_len;
}
