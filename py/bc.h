// The layout of function data: signature, size bytes, code info, cell info and bytecode, and the
// readers that frame set-up, tracebacks and the loader share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc0.h"

// The signature fields of a prelude.
struct ko_bytecode_prelude_sig_t {
    size_t n_state;
    size_t n_exc_stack;
    uint8_t scope_flags;
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
};

// A whole decoded prelude; pointers lead into the function data.
struct ko_bytecode_prelude_t {
    ko_bytecode_prelude_sig_t sig;
    size_t n_info;
    size_t n_cell;
    const uint8_t *code_info;  // the name index starts here
    const uint8_t *line_info;  // after the name and argument names
    const uint8_t *cell_info;
    const uint8_t *bytecode;
    size_t qstr_block_name_idx;
};

// Writes value as an unsigned varint: allocator(env, n) gives the place for the n bytes, or NULL
// to write nothing.
typedef uint8_t *(*ko_encode_uint_allocator_t)(void *env, size_t n);
void ko_encode_uint(void *env, ko_encode_uint_allocator_t allocator, size_t value);

inline size_t ko_decode_uint(const uint8_t **ptr) {
    size_t v = 0;
    uint8_t b;
    do {
        b = *(*ptr)++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return v;
}
int32_t ko_decode_sint(const uint8_t **ptr);
inline const uint8_t *ko_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {}
    return ptr;
}

// Signature and size bytes; each advances *ip past what it read. Most functions need one byte of
// each, which is read inline.
void ko_bytecode_decode_sig_bytes(const uint8_t **ip, ko_bytecode_prelude_sig_t *sig);
void ko_bytecode_decode_size_bytes(const uint8_t **ip, size_t *n_info, size_t *n_cell);

// Bit b of each of the four bytes of w, as a 4-bit number (byte 0 lowest). The multiply moves bit
// 8i to bit 21 + i; its other products land on bits of their own, so nothing carries into those four.
inline size_t ko_bytecode_gather_bit(uint32_t w, unsigned b) {
    return (((w >> b) & 0x01010101u) * 0x00204081u >> 21) & 0x0f;
}

// Bits b and b + 1 of each of the four bytes of w, byte i's pair at bits 2i and 2i + 1: as above,
// with bit 8i moved to 18 + 2i and every other product on bits of its own.
inline size_t ko_bytecode_gather_pair(uint32_t w, unsigned b) {
    return (((w >> b) & 0x03030303u) * 0x00041041u >> 18) & 0xff;
}

// The fields of a signature from its first byte z and its continuation bytes as one word w (byte 0
// lowest, the bytes after the last one zero).
inline void ko_bytecode_sig_fields(uint32_t z, uint32_t w, ko_bytecode_prelude_sig_t *sig) {
    // Bits 2 and 6 of each byte in one multiply: they are four apart, so as in
    // ko_bytecode_gather_bit every product lands on a bit of its own, bit 2 of byte i on 21 + i
    // and bit 6 on 25 + i.
    uint32_t a_f = ((w >> 2) & 0x11111111u) * 0x00204081u;
    sig->n_state = (((z >> 3) & 0x0f) | (ko_bytecode_gather_pair(w, 4) << 4)) + 1;
    sig->n_exc_stack = ((z >> 2) & 1) | (ko_bytecode_gather_bit(w, 1) << 1);
    sig->scope_flags = static_cast<uint8_t>((a_f >> 25) & 0x0f);
    sig->n_pos_args = (z & 3) | (((a_f >> 21) & 0x0f) << 2);
    sig->n_kwonly_args = ko_bytecode_gather_bit(w, 3);
    sig->n_def_pos_args = ko_bytecode_gather_bit(w, 0);
}

// A signature of at most five bytes, read in place; false, with *ip left as it was, for a longer
// one. Every signature the compiler writes for keyword-only parameters or defaults has this form.
inline bool ko_bytecode_decode_sig_short(const uint8_t **ip, ko_bytecode_prelude_sig_t *sig) {
    const uint8_t *p = *ip;
    uint32_t z = p[0];
    uint32_t w = 0;
    p += 1;
    if (z & 0x80) {
        uint32_t b = *p++;
        w = b;
        if (b & 0x80) {
            b = *p++;
            w |= b << 8;
            if (b & 0x80) {
                b = *p++;
                w |= b << 16;
                if (b & 0x80) {
                    b = *p++;
                    w |= b << 24;
                    if (b & 0x80) {
                        return false;
                    }
                }
            }
        }
    }
    ko_bytecode_sig_fields(z, w, sig);
    *ip = p;
    return true;
}

inline void ko_bytecode_decode_sig(const uint8_t **ip, ko_bytecode_prelude_sig_t *sig) {
    uint8_t z = **ip;
    if (z & 0x80) {
        ko_bytecode_decode_sig_bytes(ip, sig);
        return;
    }
    *ip += 1;
    sig->n_state = ((z >> 3) & 0x0f) + 1;
    sig->n_exc_stack = (z >> 2) & 1;
    sig->scope_flags = 0;
    sig->n_pos_args = z & 3;
    sig->n_kwonly_args = 0;
    sig->n_def_pos_args = 0;
}

inline void ko_bytecode_decode_size(const uint8_t **ip, size_t *n_info, size_t *n_cell) {
    uint8_t z = **ip;
    if (z & 0x80) {
        ko_bytecode_decode_size_bytes(ip, n_info, n_cell);
        return;
    }
    *ip += 1;
    *n_info = (z >> 1) & 0x3f;
    *n_cell = z & 1;
}
void ko_bytecode_decode_prelude(const uint8_t *fun_data, ko_bytecode_prelude_t *prelude);

// The source line of the opcode at bytecode offset bc_offset, from a line table of the given
// length.
size_t ko_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset);

// A jump's offset relative to the byte after its offset bytes; *ip moves past them.
int32_t ko_bytecode_decode_jump(const uint8_t **ip, bool is_signed);
