// Growable byte strings: set-up, growth, appends, inserts and cuts.
#include "py/vstr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/korinport.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/runtime.h"


// A fixed buffer never grows: asking it to is a RuntimeError with no arguments.
[[noreturn]] static void vstr_fixed_overflow(void) {
    ko_raise_msg(&ko_type_RuntimeError, nullptr);
}

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc == 0) {
        alloc = 1;
    }
    vstr->buf = static_cast<char *>(m_malloc(alloc));
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_t *vstr = static_cast<vstr_t *>(data);
    if (!vstr_add_in_place(vstr, str, len)) {
        vstr_add_strn(vstr, str, len);
    }
}

void vstr_init_print(vstr_t *vstr, size_t alloc, ko_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = static_cast<vstr_t *>(m_malloc(sizeof(vstr_t)));
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr == nullptr) {
        return;
    }
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    m_free(vstr);
}

// Resizes a heap-backed buffer; alloc and buf change only once the heap has answered.
static void vstr_realloc(vstr_t *vstr, size_t new_alloc) {
    char *new_buf = static_cast<char *>(m_realloc(vstr->buf, new_alloc));
    vstr->alloc = new_alloc;
    vstr->buf = new_buf;
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    size_t need;
    bool wraps = __builtin_add_overflow(vstr->len, size, &need);
    if (!wraps && need <= vstr->alloc) {
        return;
    }
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    // Additive growth: need rounded down to a multiple of 8, plus 24 (17 to 24 spare bytes).
    size_t new_alloc;
    if (wraps || __builtin_add_overflow(need & ~static_cast<size_t>(7), 24, &new_alloc)) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr_realloc(vstr, new_alloc);
}

char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    size_t new_alloc;
    if (__builtin_add_overflow(vstr->alloc, size, &new_alloc)) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t old_alloc = vstr->alloc;
    vstr_realloc(vstr, new_alloc);
    return vstr->buf + old_alloc;
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->alloc == vstr->len) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_char(vstr_t *vstr, unichar c) {
    if (!(c < 0x110000)) {
        ko_fatal_error("vstr assertion failed: c < 0x110000");
    }
    if (c < 0x80) {
        vstr_add_byte(vstr, static_cast<byte>(c));
        return;
    }
    // Room for every byte of the character is taken in one step, before any byte is written.
    byte *p;
    if (c < 0x800) {
        p = reinterpret_cast<byte *>(vstr_add_len(vstr, 2));
        p[0] = static_cast<byte>(0xc0 | (c >> 6));
        p[1] = static_cast<byte>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        p = reinterpret_cast<byte *>(vstr_add_len(vstr, 3));
        p[0] = static_cast<byte>(0xe0 | (c >> 12));
        p[1] = static_cast<byte>(0x80 | ((c >> 6) & 0x3f));
        p[2] = static_cast<byte>(0x80 | (c & 0x3f));
    } else {
        p = reinterpret_cast<byte *>(vstr_add_len(vstr, 4));
        p[0] = static_cast<byte>(0xf0 | (c >> 18));
        p[1] = static_cast<byte>(0x80 | ((c >> 12) & 0x3f));
        p[2] = static_cast<byte>(0x80 | ((c >> 6) & 0x3f));
        p[3] = static_cast<byte>(0x80 | (c & 0x3f));
    }
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, std::strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (vstr_add_in_place(vstr, str, len)) {
        return;
    }
    // A source inside our own buffer would dangle if the buffer moved: follow it by offset.
    uintptr_t s = reinterpret_cast<uintptr_t>(str);
    uintptr_t b = reinterpret_cast<uintptr_t>(vstr->buf);
    bool inside = vstr->buf != nullptr && s >= b && s < b + vstr->alloc;
    size_t offset = s - b;
    vstr_ensure_extra(vstr, len);
    if (inside) {
        str = vstr->buf + offset;
    }
    if (len != 0) {
        std::memmove(vstr->buf + vstr->len, str, len);
    }
    vstr->len += len;
}

char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t byte_len) {
    size_t l = vstr->len;
    if (byte_pos > l) {
        byte_pos = l;
    }
    if (byte_len > 0) {
        vstr_ensure_extra(vstr, byte_len);
        std::memmove(vstr->buf + byte_pos + byte_len, vstr->buf + byte_pos, l - byte_pos);
        vstr->len += byte_len;
    }
    return vstr->buf + byte_pos;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b) {
    *vstr_ins_blank_bytes(vstr, byte_pos, 1) = static_cast<char>(b);
}

// One byte, not an encoded character: the line editor hands in the bytes of a multi-byte
// character one call at a time.
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr) {
    vstr_ins_byte(vstr, char_pos, static_cast<byte>(chr));
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t len) {
    vstr->len = len > vstr->len ? 0 : vstr->len - len;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // Compared as a difference, so a huge count cannot wrap past the end.
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    std::memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}
