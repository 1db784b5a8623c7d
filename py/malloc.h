// Allocation interfaces of the interpreter: the m_ family over the collected heap, and the
// last-in-first-out Python frame stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/state.h"

// ---- Collected heap -------------------------------------------------------------------------

#define M_MALLOC_FLAG_ZERO (1)
#define M_MALLOC_FLAG_RAISE (2)
#define M_MALLOC_FLAG_COLLECT (4)
#define M_MALLOC_FLAG_FINALISER (8)

void *m_malloc_helper(size_t num_bytes, uint8_t flags);

// The most frequent kinds call the heap directly, as m_malloc_helper would with their flags.
// Chunks come zeroed, so a null first word changes nothing.
inline void *m_malloc(size_t num_bytes) {
    return gc_alloc_object(num_bytes, nullptr);
}
inline void *m_malloc0(size_t num_bytes) {
    return gc_alloc_object(num_bytes, nullptr);
}
inline void *m_malloc_maybe(size_t num_bytes) {
    return gc_alloc(num_bytes, 0);
}
inline void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_FLAG_RAISE);
}
inline void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
inline void m_free(void *ptr) {
    gc_free(ptr);
}

// Bytes of n elements of elem_size each. A product that would wrap gives SIZE_MAX, which no
// allocation can satisfy, so the request fails instead of returning a small block.
constexpr size_t m_array_bytes(size_t elem_size, size_t n) {
    size_t bytes = 0;
    return __builtin_mul_overflow(elem_size, n, &bytes) ? SIZE_MAX : bytes;
}

// Typed helpers. The element counts of m_renew and m_del are for the reader; the heap knows each
// chunk's size.
#define m_new(type, num) (static_cast<type *>(m_malloc(m_array_bytes(sizeof(type), (num)))))
#define m_new0(type, num) (static_cast<type *>(m_malloc0(m_array_bytes(sizeof(type), (num)))))
#define m_new_maybe(type, num) (static_cast<type *>(m_malloc_maybe(m_array_bytes(sizeof(type), (num)))))
#define m_new_without_collect(type, num)                                                                               \
    (static_cast<type *>(m_malloc_without_collect(m_array_bytes(sizeof(type), (num)))))
#define m_new_maybe_without_collect(type, num)                                                                         \
    (static_cast<type *>(m_malloc_maybe_without_collect(m_array_bytes(sizeof(type), (num)))))
#define m_renew(type, ptr, old_num, new_num)                                                                           \
    ((void)(old_num), static_cast<type *>(m_realloc((ptr), m_array_bytes(sizeof(type), (new_num)))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move)                                                         \
    ((void)(old_num), static_cast<type *>(m_realloc_maybe((ptr), m_array_bytes(sizeof(type), (new_num)), (allow_move))))
#define m_del(type, ptr, num) ((void)sizeof(type), (void)(num), m_free(ptr))

// ---- Frame stack ----------------------------------------------------------------------------

void ko_pystack_init(void *start, void *end);
[[noreturn]] void ko_pystack_exhausted(void);

// A bounds test and a bump: every call of a bytecode function takes its frame here.
inline void *ko_pystack_alloc(size_t n_bytes) {
    // Rounded without wrapping, and compared with the room left rather than by forming cur + n.
    size_t n = n_bytes > SIZE_MAX - 7 ? SIZE_MAX : (n_bytes + 7) & ~static_cast<size_t>(7);
    uint8_t *cur = KO_STATE_THREAD(pystack_cur);
    if (n > static_cast<size_t>(KO_STATE_THREAD(pystack_end) - cur)) {
        ko_pystack_exhausted();
    }
    KO_STATE_THREAD(pystack_cur) = cur + n;
    return cur;
}

// An allocation is rounded to 8 bytes, and a collection reads the word of rounding with the rest of
// the frame stack; nothing writes it, so it would keep what an earlier allocation left there. A
// caller clears the last word of a block it has just taken, while the first free byte is the
// block's end (the allocation has it in a register then), and before it fills the block: when there
// is no word of rounding, the last word is one that the caller writes.
inline void ko_pystack_clear_last_word(void) {
    reinterpret_cast<void **>(KO_STATE_THREAD(pystack_cur))[-1] = nullptr;
}

inline void ko_pystack_free(void *ptr) {
    uint8_t *p = static_cast<uint8_t *>(ptr);
    GC_ASSERT(p >= KO_STATE_THREAD(pystack_start) && p <= KO_STATE_THREAD(pystack_cur));
    KO_STATE_THREAD(pystack_cur) = p;
}
void *ko_pystack_realloc(void *ptr, size_t n_bytes);

// A temporary buffer that one function takes and gives back.
inline void *ko_local_alloc(size_t n_bytes) {
    return ko_pystack_alloc(n_bytes);
}
inline void ko_local_free(void *ptr) {
    ko_pystack_free(ptr);
}

// Scratch memory that one function takes and another gives back. The frame stack needs no sizes.
inline void *ko_nonlocal_alloc(size_t n_bytes) {
    return ko_pystack_alloc(n_bytes);
}
inline void *ko_nonlocal_realloc(void *ptr, size_t old_n_bytes, size_t new_n_bytes) {
    (void)old_n_bytes;
    return ko_pystack_realloc(ptr, new_n_bytes);
}
inline void ko_nonlocal_free(void *ptr, size_t n_bytes) {
    (void)n_bytes;
    ko_pystack_free(ptr);
}
