// Growable byte strings: a buffer with a capacity and a used length. A vstr is heap-backed (its
// buffer is a collected-heap block it owns) or fixed (its buffer belongs to the caller and is never
// resized or freed). The content is not kept NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef uint8_t byte;
typedef uint32_t unichar;

struct ko_print_t;

// n bytes as two words of type W that overlap in the middle, both read before either is
// written (sizeof(W) <= n <= 2 * sizeof(W)).
template <typename W>
inline void ko_copy_two_words(byte *d, const byte *s, size_t n) {
    W head;
    W tail;
    std::memcpy(&head, s, sizeof(W));
    std::memcpy(&tail, s + n - sizeof(W), sizeof(W));
    std::memcpy(d, &head, sizeof(W));
    std::memcpy(d + n - sizeof(W), &tail, sizeof(W));
}

// Copies n bytes, also between places that overlap. Growable strings and streams are mostly fed
// a few bytes at a time, where a library call costs more than the copy.
inline void ko_copy_bytes(void *dest, const void *src, size_t n) {
    byte *d = static_cast<byte *>(dest);
    const byte *s = static_cast<const byte *>(src);
    if (n == 1) {
        *d = *s;
    } else if (n >= 4 && n <= 8) {
        ko_copy_two_words<uint32_t>(d, s, n);
    } else if (n >= 2 && n < 4) {
        ko_copy_two_words<uint16_t>(d, s, n);
    } else if (n > 8 && n <= 16) {
        ko_copy_two_words<uint64_t>(d, s, n);
    } else if (n > 16) {
        std::memmove(dest, src, n);
    }
}

struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
};

// ---- Construction and release ---------------------------------------------------------------
void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, ko_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);

// ---- Accessors ------------------------------------------------------------------------------
inline char *vstr_str(vstr_t *vstr) {
    return vstr->buf;
}
inline size_t vstr_len(const vstr_t *vstr) {
    return vstr->len;
}
inline void vstr_reset(vstr_t *vstr) {
    vstr->len = 0;
}

// ---- Growth ---------------------------------------------------------------------------------
void vstr_ensure_extra(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);

// ---- Appending, inserting, removing ---------------------------------------------------------
inline void vstr_add_byte(vstr_t *vstr, byte b) {
    if (vstr->len < vstr->alloc) {
        vstr->buf[vstr->len++] = static_cast<char>(b);
        return;
    }
    *vstr_add_len(vstr, 1) = static_cast<char>(b);
}
// Adds the bytes when they fit, the buffer staying where it is, so a source inside it stays valid;
// false, adding nothing, when they do not.
inline __attribute__((always_inline)) bool vstr_add_in_place(vstr_t *vstr, const char *str, size_t len) {
    if (len > vstr->alloc - vstr->len) {
        return false;
    }
    ko_copy_bytes(vstr->buf + vstr->len, str, len);
    vstr->len += len;
    return true;
}
void vstr_add_char(vstr_t *vstr, unichar c);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);

char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t byte_len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr);

void vstr_cut_tail_bytes(vstr_t *vstr, size_t len);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);

// The printer write function over a vstr: data is the vstr_t, every write appends.
void vstr_print_strn(void *data, const char *str, size_t len);
