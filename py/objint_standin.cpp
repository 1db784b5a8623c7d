// Stand-in for the big-integer constructor from text of the int type.
#include "py/compile_support.h"
#include "py/malloc.h"
#include "py/objint.h"

ko_obj_t ko_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    // The digits without their underscores, then the value from them.
    const char *p = *str;
    const char *top = p + len;
    char *digits = m_new(char, len + 1);
    size_t n = 0;
    for (; p < top; ++p) {
        if (*p == '_') {
            continue;
        }
        unsigned int dig = static_cast<uint8_t>(*p);
        if (dig >= '0' && dig <= '9') {
            dig -= '0';
        } else {
            dig |= 0x20;
            dig = dig >= 'a' && dig <= 'z' ? dig - 'a' + 10 : base;
        }
        if (dig >= base) {
            break;
        }
        digits[n++] = *p;
    }
    ko_obj_int_t *o = ko_obj_malloc(ko_obj_int_t, &ko_type_int);
    mpz_init_zero(&o->mpz);
    mpz_set_from_str(&o->mpz, digits, n, neg, base);
    m_del(char, digits, len + 1);
    *str = p;
    return KO_OBJ_FROM_PTR(o);
}
