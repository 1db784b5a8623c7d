// Packed values by typecode: ints and floats of struct formats and native arrays read and written, and half floats.
#include "py/binary.h"

#include <cstring>

#include "py/objint.h"
#include "py/runtime.h"


// Converts between Python numbers and packed bytes in two ways: the struct-style pair works at a
// moving position in either byte order, the array pair at an item index in native layout.
// Struct-style calls go through aligned_pos first, which places the item, moves the caller's
// position and raises on an unknown code; integer and float codes then part ways. Half floats pass
// through the two converters here in both styles. Integer stores check the range before writing,
// except ko_binary_set_val_array_from_int, which leaves that to its caller.
void ko_binary_raise_bad_typecode(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("bad typecode"));
}

// Reads from the most significant byte down, so a little-endian item starts at its last byte and
// walks back. size must be at least 1, since the sign is taken from the first byte read.
long long ko_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src) {
    int delta = 1;
    if (!big_endian) {
        delta = -1;
        src += size - 1;
    }
    // Starting from all ones extends the sign of items shorter than 8 bytes: fe ff as a signed
    // little-endian pair shifts in ff, then fe, and gives -2.
    unsigned long long val = (is_signed && (*src & 0x80) != 0) ? ~0ULL : 0;
    for (size_t i = 0; i < size; ++i) {
        val = (val << 8) | *src;
        src += delta;
    }
    return static_cast<long long>(val);
}

// Widens exactly, as a float holds every half value. The exponent bias moves from 15 to 127, hence
// the 112: 0x3c00 has e = 15, becomes 127 and reads as 1.0.
float ko_decode_half_float(uint16_t hf) {
    uint32_t m = hf & 0x3ff;
    uint32_t e = (hf >> 10) & 0x1f;
    uint32_t bits = static_cast<uint32_t>(hf >> 15) << 31;
    if (e == 0x1f) {
        bits |= 0xffu << 23 | m << 13;
    } else if (e != 0) {
        bits |= (e + 112) << 23 | m << 13;
    } else if (m != 0) {
        // A half subnormal is a normal float, so its leading one is shifted up to the implicit
        // place, bit 10. For m = 1 that takes ten shifts, exp ends at 103 and the result is 2^-24.
        uint32_t exp = 112;
        while ((m & 0x400) == 0) {
            m <<= 1;
            --exp;
        }
        m &= ~0x400u;
        ++exp;
        bits |= exp << 23 | m << 13;
    }
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

// Round to nearest, ties away from zero, judged by the first dropped bit of the exact value.
uint16_t ko_encode_half_float(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    uint32_t sign = (bits >> 16) & 0x8000;
    int32_t exp = static_cast<int32_t>((bits >> 23) & 0xff);
    uint32_t frac = bits & 0x7fffff;
    // Rounding up can carry m to 0x400, one more than the ten fraction bits hold.
    uint32_t m = (frac >> 13) + ((frac >> 12) & 1);
    uint32_t out;
    if (exp == 0xff) {
        out = 0x7c00 | (frac >> 13);
        if (frac != 0 && (frac >> 13) == 0) {
            out |= 0x200;  // a NaN whose top bits are clear stays a NaN
        }
    } else if (exp == 0) {
        // Zeros and float subnormals lie far below half of 2^-24, the smallest half value, so only
        // the sign is left.
        out = 0;
    } else {
        int32_t e = exp - 112;
        if (e >= 31) {
            out = 0x7c00;
        } else if (e >= 1) {
            // Added rather than or-ed, so that a carry out of m raises the exponent: 65520.0 has e
            // = 30 and m = 0x400, which gives 0x7c00, infinity.
            out = (static_cast<uint32_t>(e) << 10) + m;
            if (out >= 0x7c00) {
                out = 0x7c00;
            }
        } else if (e >= -11) {
            // A subnormal, rounded once from the whole significand: t keeps one bit below the
            // last kept one, so the first dropped bit decides.
            uint32_t t = (frac | 0x800000u) >> (13 - e);
            out = (t >> 1) + (t & 1);
        } else {
            out = 0;
        }
    }
    return static_cast<uint16_t>(sign | out);
}

static ko_obj_t int_from_raw(long long v, bool is_signed) {
    if (is_signed) {
        if (v >= -0x40000000LL && v <= 0x3fffffffLL) {
            return ko_obj_new_small_int(static_cast<ko_int_t>(v));
        }
        return ko_obj_new_int_from_ll(v);
    }
    // Compared as unsigned, since a Q item with its top bit set arrives here as a negative v.
    unsigned long long u = static_cast<unsigned long long>(v);
    if (u <= 0x3fffffffULL) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(u));
    }
    return ko_obj_new_int_from_ull(u);
}

// Alignment counts from p_base, not from the machine address: with align 4, offset 5 becomes 8.
// The mask needs align to be a power of two. *ptr moves before the item is read or stored, so it
// has already advanced if a later conversion raises.
static inline __attribute__((always_inline)) byte *aligned_pos(char struct_type, char val_type, byte *p_base,
                                                               byte **ptr, size_t *psize) {
    size_t align;
    size_t size = ko_binary_get_size(struct_type, val_type, &align);
    byte *p = *ptr;
    if (struct_type == '@') {
        size_t off = static_cast<size_t>(p - p_base);
        p = p_base + ((off + align - 1) & ~(align - 1));
    }
    *ptr = p + size;
    *psize = size;
    return p;
}

ko_obj_t ko_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr) {
    size_t size;
    byte *p = aligned_pos(struct_type, val_type, p_base, ptr, &size);
    // The e and f codes also have at most 4 bytes, but their bits are not integers and must take
    // the longer way below.
    if (size <= 4 && val_type != 'e' && val_type != 'f') {
        return ko_binary_get_word_int(size, ko_binary_typecode_is_signed(val_type), struct_type == '>', p);
    }
    long long v = ko_binary_get_int(size, ko_binary_typecode_is_signed(val_type), struct_type == '>', p);
    if (val_type == 'e') {
        return ko_obj_new_float_from_f(ko_decode_half_float(static_cast<uint16_t>(v)));
    }
    if (val_type == 'f') {
        uint32_t b = static_cast<uint32_t>(v);
        float f;
        std::memcpy(&f, &b, sizeof(f));
        return ko_obj_new_float_from_f(f);
    }
    if (val_type == 'd') {
        uint64_t b = static_cast<uint64_t>(v);
        double d;
        std::memcpy(&d, &b, sizeof(d));
        // Float objects are made from single precision here, so a d item loses the digits a float
        // cannot hold.
        return ko_obj_new_float_from_f(static_cast<float>(d));
    }
    return int_from_raw(v, ko_binary_typecode_is_signed(val_type));
}

// An integer item of size bytes at p, in the byte order given; the range is checked before any
// byte is written.
static void set_int_item(ko_obj_t val_in, size_t size, bool is_signed, bool big_endian, byte *p) {
    if (ko_obj_is_exact_type(val_in, &ko_type_int)) {
        ko_obj_int_buffer_overflow_check(val_in, size, is_signed);
        ko_obj_int_to_bytes_impl(val_in, big_endian, size, p);
        return;
    }
    ko_int_t v = ko_obj_is_small_int(val_in) ? ko_obj_small_int_value(val_in) : ko_obj_get_int(val_in);
    // A value in 0..127 fits every item, and so does one inside the item's range; the others get
    // the full range check, which raises.
    if (static_cast<ko_uint_t>(v) > 127 && !ko_binary_small_int_fits(v, size, is_signed)) {
        ko_small_int_buffer_overflow_check(v, size, is_signed);
    }
    if (size > 4) {
        // The value supplies only the low four bytes, so the rest is filled with its sign first.
        // The low bytes come last in big-endian order: -2 as a big-endian q is seven ff bytes and
        // then fe.
        std::memset(p, (is_signed && v < 0) ? 0xff : 0x00, size);
        if (big_endian) {
            p += size - 4;
        }
        size = 4;
    }
    ko_binary_set_int(size, big_endian, p, static_cast<ko_uint_t>(v));
}

void ko_binary_set_val(char struct_type, char val_type, ko_obj_t val_in, byte *p_base, byte **ptr) {
    size_t size;
    byte *p = aligned_pos(struct_type, val_type, p_base, ptr, &size);
    bool big_endian = struct_type == '>';
    if (val_type == 'f') {
        float f = ko_obj_get_float_to_f(val_in);
        uint32_t b;
        std::memcpy(&b, &f, sizeof(b));
        ko_binary_set_int(4, big_endian, p, b);
    } else if (val_type == 'e') {
        ko_binary_set_int(2, big_endian, p, ko_encode_half_float(ko_obj_get_float_to_f(val_in)));
    } else if (val_type == 'd') {
        double d = ko_obj_get_float_to_d(val_in);
        uint64_t b;
        std::memcpy(&b, &d, sizeof(b));
        // ko_binary_set_int takes a ko_uint_t, so the 64 bits go out as two words, the high one
        // first in big-endian order. For 1.0 hi is 0x3ff00000 and lo is 0.
        uint32_t lo = static_cast<uint32_t>(b);
        uint32_t hi = static_cast<uint32_t>(b >> 32);
        ko_binary_set_int(4, big_endian, p, big_endian ? hi : lo);
        ko_binary_set_int(4, big_endian, p + 4, big_endian ? lo : hi);
    } else {
        set_int_item(val_in, size, ko_binary_typecode_is_signed(val_type), big_endian, p);
    }
}

// Native items are little-endian, in the machine's own layout; "e" items are half floats and "x"
// items read as signed bytes, as the struct-style reader gives them.
ko_obj_t ko_binary_get_val_array(char typecode, void *p, size_t index) {
    switch (typecode) {
        case BYTEARRAY_TYPECODE:
        case 'B': return ko_obj_new_small_int(static_cast<uint8_t *>(p)[index]);
        case 'b':
        case 'x': return ko_obj_new_small_int(static_cast<int8_t *>(p)[index]);
        case 'H': return ko_obj_new_small_int(static_cast<uint16_t *>(p)[index]);
        case 'h': return ko_obj_new_small_int(static_cast<int16_t *>(p)[index]);
        case 'i':
        case 'l': return ko_obj_new_int(static_cast<int32_t *>(p)[index]);
        case 'I':
        case 'L': return ko_obj_new_int_from_uint(static_cast<uint32_t *>(p)[index]);
        // Native alignment stops at 4 bytes, so 8-byte items are copied out instead of being read
        // through a typed pointer.
        case 'q': {
            int64_t v;
            std::memcpy(&v, static_cast<byte *>(p) + index * 8, 8);
            return ko_obj_new_int_from_ll(v);
        }
        case 'Q': {
            uint64_t v;
            std::memcpy(&v, static_cast<byte *>(p) + index * 8, 8);
            return ko_obj_new_int_from_ull(v);
        }
        case 'f': return ko_obj_new_float_from_f(static_cast<float *>(p)[index]);
        case 'd': {
            double v;
            std::memcpy(&v, static_cast<byte *>(p) + index * 8, 8);
            return ko_obj_new_float_from_f(static_cast<float>(v));
        }
        case 'e': return ko_obj_new_float_from_f(ko_decode_half_float(static_cast<uint16_t *>(p)[index]));
        default: ko_binary_raise_bad_typecode();
    }
}

void ko_binary_set_val_array(char typecode, void *p, size_t index, ko_obj_t val_in) {
    if (typecode == 'd') {
        double v = ko_obj_get_float_to_d(val_in);
        std::memcpy(static_cast<byte *>(p) + index * 8, &v, 8);
        return;
    }
    if (typecode == 'f') {
        static_cast<float *>(p)[index] = ko_obj_get_float_to_f(val_in);
        return;
    }
    if (typecode == 'e') {
        static_cast<uint16_t *>(p)[index] = ko_encode_half_float(ko_obj_get_float_to_f(val_in));
        return;
    }
    // The float codes must be handled before this point: they have sizes too, and would otherwise
    // be stored as integers.
    size_t size = ko_binary_get_size('@', typecode, nullptr);
    if (ko_obj_is_exact_type(val_in, &ko_type_int)) {
        bool is_signed = ko_binary_typecode_is_signed(typecode);
        ko_obj_int_buffer_overflow_check(val_in, size, is_signed);
        ko_obj_int_to_bytes_impl(val_in, false, size, static_cast<byte *>(p) + index * size);
        return;
    }
    ko_int_t v = ko_obj_get_int(val_in);
    ko_small_int_buffer_overflow_check(v, size, ko_binary_typecode_is_signed(typecode));
    ko_binary_set_val_array_from_int(typecode, p, index, v);
}

// Stores without a range check and keeps the low bytes in integer items: 300 in a B item becomes
// 44. Signed and unsigned codes share a case because their low bytes are the same. An unknown code
// leaves the array as it was.
void ko_binary_set_val_array_from_int(char typecode, void *p, size_t index, ko_int_t val) {
    switch (typecode) {
        case BYTEARRAY_TYPECODE:
        case 'B':
        case 'b':
        case 'x': static_cast<uint8_t *>(p)[index] = static_cast<uint8_t>(val); break;
        case 'H':
        case 'h': static_cast<uint16_t *>(p)[index] = static_cast<uint16_t>(val); break;
        case 'I':
        case 'L':
        case 'i':
        case 'l': static_cast<uint32_t *>(p)[index] = static_cast<uint32_t>(val); break;
        case 'Q':
        case 'q': {
            // Widening through int64_t carries the sign into the upper bytes.
            int64_t v = val;
            std::memcpy(static_cast<byte *>(p) + index * 8, &v, 8);
            break;
        }
        case 'f': static_cast<float *>(p)[index] = static_cast<float>(val); break;
        case 'd': {
            double v = val;
            std::memcpy(static_cast<byte *>(p) + index * 8, &v, 8);
            break;
        }
        case 'e': static_cast<uint16_t *>(p)[index] = ko_encode_half_float(static_cast<float>(val)); break;
        default: break;
    }
}
