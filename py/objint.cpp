#include "py/objint.h"

#include <cstring>

#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/runtime.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_int, KO_QSTR_int, KO_TYPEFLAG_JSON);

static ko_obj_int_t *ko_obj_int_new_mpz(void) {
    ko_obj_int_t *o = ko_obj_malloc(ko_obj_int_t, &ko_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

ko_obj_t ko_obj_new_int(ko_int_t value) {
    if (KO_SMALL_INT_FITS(value)) {
        return ko_obj_new_small_int(value);
    }
    return ko_obj_new_int_from_ll(value);
}

ko_obj_t ko_obj_new_int_from_uint(ko_uint_t value) {
    if ((value & ~KO_SMALL_INT_POSITIVE_MASK) == 0) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(value));
    }
    return ko_obj_new_int_from_ull(value);
}

ko_obj_t ko_obj_new_int_from_ll(long long val) {
    if (val >= KO_SMALL_INT_MIN && val <= KO_SMALL_INT_MAX) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(val));
    }
    ko_obj_int_t *o = ko_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, val, true);
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_int_from_ull(unsigned long long val) {
    if (val <= static_cast<unsigned long long>(KO_SMALL_INT_MAX)) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(val));
    }
    ko_obj_int_t *o = ko_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, static_cast<long long>(val), false);
    return KO_OBJ_FROM_PTR(o);
}

ko_int_t ko_obj_int_get_checked(ko_const_obj_t self_in) {
    if (ko_obj_is_small_int(self_in)) {
        return ko_obj_small_int_value(self_in);
    }
    const ko_obj_int_t *self = static_cast<const ko_obj_int_t *>(self_in);
    ko_int_t value;
    if (mpz_as_int_checked(&self->mpz, &value)) {
        return value;
    }
    ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("overflow converting long int to machine word"));
}

ko_int_t ko_obj_int_get_truncated(ko_const_obj_t self_in) {
    if (ko_obj_is_small_int(self_in)) {
        return ko_obj_small_int_value(self_in);
    }
    const mpz_t *z = &static_cast<const ko_obj_int_t *>(self_in)->mpz;
    uint32_t mag = 0;
    for (size_t i = z->len; i-- > 0;) {
        mag = (mag << MPZ_DIG_SIZE) | z->dig[i];
    }
    return static_cast<ko_int_t>(z->neg ? 0u - mag : mag);
}

ko_float_t ko_obj_int_as_float_impl(ko_obj_t self_in) {
    return mpz_as_float(&static_cast<ko_obj_int_t *>(self_in)->mpz);
}

int ko_obj_int_sign(ko_obj_t self_in) {
    if (ko_obj_is_small_int(self_in)) {
        ko_int_t v = ko_obj_small_int_value(self_in);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = &static_cast<const ko_obj_int_t *>(KO_OBJ_TO_PTR(self_in))->mpz;
    return z->len == 0 ? 0 : z->neg ? -1 : 1;
}

static const uint8_t log_base2_floor[] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

static size_t ko_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    size_t digits = num_bits / log_base2_floor[base - 1] + 1;
    size_t separators = comma == 0 ? 0 : (base == 10 ? digits / 3 : digits / 4);
    return digits + separators + (prefix == nullptr ? 0 : std::strlen(prefix)) + 2;
}

char *ko_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ko_const_obj_t self_in, int base,
    const char *prefix, char base_char, char comma) {
    bool small = ko_obj_is_small_int(self_in);
    const mpz_t *z = small ? nullptr : &static_cast<const ko_obj_int_t *>(self_in)->mpz;
    size_t needed = ko_int_format_size(small ? 32 : mpz_max_num_bits(z), base, prefix, comma);
    if (*buf_size < needed) {
        *buf = static_cast<char *>(m_malloc(needed));
        *buf_size = needed;
    }
    if (!small) {
        *fmt_size = mpz_as_str_inpl(z, static_cast<unsigned>(base), prefix, base_char, comma, *buf);
        return *buf;
    }
    ko_int_t value = ko_obj_small_int_value(self_in);
    uint32_t mag = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char *start = *buf;
    char *p = start + needed - 1;
    char *end = p;
    *p = '\0';
    int since_sep = 0;
    int group = base == 10 ? 3 : 4;
    do {
        unsigned d = mag % static_cast<unsigned>(base);
        mag /= static_cast<unsigned>(base);
        *--p = static_cast<char>(d < 10 ? '0' + d : base_char + d - 10);
        ++since_sep;
        if (comma != 0 && mag != 0 && p > start && since_sep == group) {
            *--p = comma;
            since_sep = 0;
        }
    } while (mag != 0 && p > start);
    if (prefix != nullptr) {
        size_t plen = std::strlen(prefix);
        if (p - start > static_cast<ptrdiff_t>(plen)) {
            p -= plen;
            std::memcpy(p, prefix, plen);
        }
    }
    if (value < 0 && p > start) {
        *--p = '-';
    }
    *fmt_size = static_cast<size_t>(end - p);
    return p;
}
