// A fresh interpreter memory for each big-integer test, and records built and read without the
// code under test: digits are written and read directly from hexadecimal text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "interp_fixture.h"
#include "py/gc.h"
#include "py/malloc.h"
#include "py/mpz.h"
#include "py/objexcept.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

// Large enough for big operands; the board's heap is far smaller.
class MpzTest : public InterpTest<8 * 1024 * 1024> {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // Records held in test containers are out of a collection's sight, and every test frees
        // what it makes, so no collection may run.
        KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    }
};

// A record owned by the test; released at scope end. Only for frames no raise crosses.
struct Big {
    mpz_t z;
    Big() { mpz_init_zero(&z); }
    explicit Big(std::string_view hex);
    Big(const Big &) = delete;
    Big &operator=(const Big &) = delete;
    ~Big() { mpz_deinit(&z); }
};

inline unsigned hex_value(char c) {
    return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Sets z, which owns no digits yet, to the signed hexadecimal value, writing its fields directly.
inline void set_hex(mpz_t *z, std::string_view hex) {
    bool neg = !hex.empty() && hex[0] == '-';
    if (neg) {
        hex.remove_prefix(1);
    }
    while (hex.size() > 1 && hex[0] == '0') {
        hex.remove_prefix(1);
    }
    size_t n = (hex.size() + 3) / 4;
    size_t alloc = n < 2 ? 2 : n;
    z->dig = m_new(mpz_dig_t, alloc);
    z->alloc = alloc;
    z->fixed_dig = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned d = 0;
        size_t end = hex.size() - 4 * i;
        size_t start = end >= 4 ? end - 4 : 0;
        for (size_t k = start; k < end; ++k) {
            d = (d << 4) | hex_value(hex[k]);
        }
        z->dig[i] = static_cast<mpz_dig_t>(d);
    }
    z->len = n;
    while (z->len > 0 && z->dig[z->len - 1] == 0) {
        --z->len;
    }
    z->neg = neg && z->len != 0;
}

inline Big::Big(std::string_view hex) {
    mpz_init_zero(&z);
    set_hex(&z, hex);
}

// The value as signed hexadecimal, or a description of the broken invariant.
inline std::string hex_of(const mpz_t *z) {
    if (z->len > z->alloc) {
        return "<len above alloc>";
    }
    if (z->len != 0 && z->dig[z->len - 1] == 0) {
        return "<not normalised>";
    }
    if (z->len == 0) {
        return z->neg ? "<negative zero>" : "0";
    }
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = z->len; i-- > 0;) {
        for (int shift = 12; shift >= 0; shift -= 4) {
            s += digits[(z->dig[i] >> shift) & 0xf];
        }
    }
    s.erase(0, s.find_first_not_of('0'));
    return (z->neg ? "-" : "") + s;
}

inline std::string hex_of(const Big &b) {
    return hex_of(&b.z);
}
