// Readers and writers of the function-data layout.
#include "py/bc.h"

// Packs and unpacks the variable-length numbers and bit fields of function data. Plain integers go
// in groups of seven bits, highest group first, with the top bit set on every byte but the last.
// The prelude readers chain on one moving pointer: signature, then sizes, then the name and
// argument names, which leaves the pointer at the line table. The line lookup and the jump decoder
// read formats of their own.
void ko_encode_uint(void *env, ko_encode_uint_allocator_t allocator, size_t value) {
    // Five groups of seven bits hold 35 bits, enough for any 32-bit value. The buffer fills from
    // its end because the lowest group comes out first.
    uint8_t buf[5];
    uint8_t *p = buf + sizeof(buf);
    do {
        *--p = value & 0x7f;
        value >>= 7;
    } while (value != 0);
    size_t n = static_cast<size_t>(buf + sizeof(buf) - p);
    uint8_t *dest = allocator(env, n);
    if (dest == nullptr) {
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        // For example 300 splits into groups 2 and 0x2c and is written as 0x82 0x2c.
        dest[i] = p[i] | (i + 1 < n ? 0x80 : 0);
    }
}

int32_t ko_decode_sint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    // Bit 6 of the first byte is the sign. Starting from all ones extends it: the single byte 0x7f
    // gives -1 and 0x40 gives -64.
    uint32_t v = (*p & 0x40) ? 0xffffffffu : 0;
    uint8_t b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ptr = p;
    return static_cast<int32_t>(v);
}


void ko_bytecode_decode_sig_bytes(const uint8_t **ip, ko_bytecode_prelude_sig_t *sig) {
    if (ko_bytecode_decode_sig_short(ip, sig)) {
        return;
    }
    // Six bytes or more: the first five as the short form takes them, then a byte at a time.
    const uint8_t *p = *ip;
    ko_bytecode_sig_fields(p[0], p[1] | (p[2] << 8) | (p[3] << 16) | (static_cast<uint32_t>(p[4]) << 24), sig);
    // n_state is stored less one, so the one is taken off while more bits are merged in and put
    // back at the end.
    size_t S = sig->n_state - 1, E = sig->n_exc_stack, F = sig->scope_flags, A = sig->n_pos_args,
           K = sig->n_kwonly_args, D = sig->n_def_pos_args;
    uint8_t z = p[4];
    p += 5;
    // k is the index of the continuation byte. Bytes 0 to 3 are already in the fields, so the
    // shifts carry on from 4.
    unsigned k = 4;
    // The first bytes, which every compiled signature keeps to, without the width checks below.
    for (; (z & 0x80) && k < 14; ++k) {
        z = *p++;
        S |= static_cast<size_t>(z & 0x30) << (2 * k);
        E |= static_cast<size_t>(z & 2) << k;
        F |= static_cast<size_t>((z >> 6) & 1) << k;
        A |= static_cast<size_t>(z & 4) << k;
        K |= static_cast<size_t>((z >> 3) & 1) << k;
        D |= static_cast<size_t>(z & 1) << k;
    }
    // Bits past the width of a word are dropped (a loaded file keeps to fewer bytes).
    for (; z & 0x80; ++k) {
        z = *p++;
        // The pair at bits 4 and 5 moves up two places per byte and reaches bits 30 and 31 at k =
        // 13.
        if (k < 14) {
            S |= static_cast<size_t>(z & 0x30) << (2 * k);
        }
        if (k < 30) {
            E |= static_cast<size_t>(z & 2) << k;
            F |= static_cast<size_t>((z >> 6) & 1) << k;
            A |= static_cast<size_t>(z & 4) << k;
            K |= static_cast<size_t>((z >> 3) & 1) << k;
            D |= static_cast<size_t>(z & 1) << k;
        }
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = static_cast<uint8_t>(F);
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    *ip = p;
}

void ko_bytecode_decode_size_bytes(const uint8_t **ip, size_t *n_info, size_t *n_cell) {
    const uint8_t *p = *ip;
    size_t I = 0, N = 0;
    uint8_t z;
    unsigned k = 0;
    // Each byte gives its lowest bit to the cell count and the next six to the info size, low
    // groups first: 0x85 0x02 yields 66 and 1.
    do {
        z = *p++;
        if (k < 32) {
            N |= static_cast<size_t>(z & 1) << k;
        }
        if (k < 6) {
            I |= static_cast<size_t>((z >> 1) & 0x3f) << (6 * k);
        }
        ++k;
    } while (z & 0x80);
    *n_info = I;
    *n_cell = N;
    *ip = p;
}

void ko_bytecode_decode_prelude(const uint8_t *fun_data, ko_bytecode_prelude_t *prelude) {
    const uint8_t *ip = fun_data;
    ko_bytecode_decode_sig(&ip, &prelude->sig);
    ko_bytecode_decode_size(&ip, &prelude->n_info, &prelude->n_cell);
    // Taken before the name index is read, because n_info counts from here and covers the names
    // and the line table.
    prelude->code_info = ip;
    prelude->cell_info = ip + prelude->n_info;
    prelude->bytecode = prelude->cell_info + prelude->n_cell;
    prelude->qstr_block_name_idx = ko_decode_uint(&ip);
    for (size_t i = 0; i < prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; ++i) {
        ip = ko_decode_uint_skip(ip);
    }
    prelude->line_info = ip;
}

size_t ko_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset) {
    size_t line = 1;
    while (line_info < line_info_top) {
        size_t b, l;
        // A long entry has 4 bits of bytecode length and 11 of line advance: 0x92 0x05 means 2
        // bytes and 261 lines. A short one has 5 and 2 bits.
        if (*line_info & 0x80) {
            b = line_info[0] & 0x0f;
            l = line_info[1] | ((static_cast<size_t>(line_info[0]) << 4) & 0x700);
            line_info += 2;
        } else {
            b = line_info[0] & 0x1f;
            l = line_info[0] >> 5;
            line_info += 1;
        }
        if (bc_offset < b) {
            break;
        }
        bc_offset -= b;
        line += l;
    }
    return line;
}

int32_t ko_bytecode_decode_jump(const uint8_t **ip, bool is_signed) {
    const uint8_t *p = *ip;
    int32_t v;
    // Unlike the varints, the low seven bits come first here. Signed offsets are stored with a
    // bias, so one byte covers -64 to 63 and two bytes -16384 to 16383.
    if (p[0] & 0x80) {
        v = (p[0] & 0x7f) | (static_cast<int32_t>(p[1]) << 7);
        *ip = p + 2;
        return is_signed ? v - 0x4000 : v;
    }
    v = p[0];
    *ip = p + 1;
    return is_signed ? v - 0x40 : v;
}
