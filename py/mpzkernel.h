// Kernels of the big integers: unsigned magnitudes as digit arrays, least significant first.
// Only py/mpz.cpp calls them. Inputs are normalised (top digit nonzero, zero is length 0); each
// routine returns the normalised length of what it wrote. The caller sizes every output: no
// routine allocates, checks room or raises.
#pragma once

#include <cstddef>

#include "py/korinport.h"
#include "py/mpz.h"

// Multiplication runs the background work (background_callback_run_all) once per digit of its
// second operand.

// Digits of [oidig, idig) up to and including the highest nonzero one.
size_t mpn_remove_trailing_zeros(mpz_dig_t *oidig, mpz_dig_t *idig);
int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen);

// Room of idig in each comment; "in place" means idig may be jdig.
// j << n, n >= 1: jlen + ceil(n / 16); in place.
size_t mpn_shl(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n);
// j >> n: jlen - n / 16; in place.
size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n);
// j + k, jlen >= klen: jlen + 1; in place.
size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);
// j - k, j >= k: jlen; in place.
size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);

// Bitwise operations on the two's-complement values that the magnitudes j and k (jlen >= klen)
// stand for, returning the magnitude of the result. For and/or the carries are 1 for a negative
// operand (carryj, carryk) and a negative result (carryi); for xor, carryj and carryk are 1 for a
// non-negative operand and carryi is 1 when exactly one operand is negative.
// Room: jlen + 1 (and, xor) or jlen (or); in place.
size_t mpn_and_neg(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen,
                   mpz_dbl_dig_t carryi, mpz_dbl_dig_t carryj, mpz_dbl_dig_t carryk);
size_t mpn_or_neg(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen,
                  mpz_dbl_dig_t carryi, mpz_dbl_dig_t carryj, mpz_dbl_dig_t carryk);
size_t mpn_xor_neg(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen,
                   mpz_dbl_dig_t carryi, mpz_dbl_dig_t carryj, mpz_dbl_dig_t carryk);

// i = i * dmul + dadd, over i: ilen + 1.
size_t mpn_mul_dig_add_dig(mpz_dig_t *idig, size_t ilen, mpz_dig_t dmul, mpz_dig_t dadd);
// j * k into idig, which holds jlen + klen zero digits; not in place.
size_t mpn_mul(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);
// The same for long operands, sub-quadratically, with mpn_mul_scratch(jlen, klen) digits of
// scratch (0: mpn_mul is as fast); idig need not be cleared. The background work runs as often
// for each digit of work as in mpn_mul.
size_t mpn_mul_scratch(size_t jlen, size_t klen);
size_t mpn_mul_big(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen,
                   mpz_dig_t *scratch);
// Long division of num by a nonzero den. num (room *num_len + 1) becomes the remainder; the
// quotient (room *num_len + 1 - den_len) goes to quo_dig. A null quo_dig asks for the remainder
// alone; quo_len is then not touched.
void mpn_div(mpz_dig_t *num_dig, size_t *num_len, const mpz_dig_t *den_dig, size_t den_len, mpz_dig_t *quo_dig,
             size_t *quo_len);
// The remainder alone of num by a nonzero den into rem_dig (room num_len + 1), which may be num_dig;
// num is otherwise left as it is. Returns the remainder's length.
size_t mpn_rem(mpz_dig_t *rem_dig, const mpz_dig_t *num_dig, size_t num_len, const mpz_dig_t *den_dig, size_t den_len);
