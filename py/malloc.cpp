// The m_ allocators over the collected heap, object allocation, and the Python frame stack.
#include "py/malloc.h"

#include "py/obj.h"
#include "py/runtime.h"
#include "py/state.h"

// ---- Collected heap -------------------------------------------------------------------------

void *m_malloc_helper(size_t num_bytes, uint8_t flags) {
    // M_MALLOC_FLAG_ZERO is left out of the mask, so flags 6 and 7 both take the shortcut, while
    // 14, with a finaliser, goes on below.
    if ((flags & (M_MALLOC_FLAG_COLLECT | M_MALLOC_FLAG_FINALISER | M_MALLOC_FLAG_RAISE)) ==
        (M_MALLOC_FLAG_COLLECT | M_MALLOC_FLAG_RAISE)) {
        return m_malloc(num_bytes);
    }
    unsigned int gc_flags = 0;
    // The sense turns round here: the heap collects unless told not to, so a missing flag becomes
    // a set one.
    if (!(flags & M_MALLOC_FLAG_COLLECT)) {
        gc_flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    if (flags & M_MALLOC_FLAG_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    // Null for 0 bytes is an answer, not a failure. An array size that overflowed arrives as
    // SIZE_MAX and fails here.
    if (ptr == nullptr && num_bytes != 0 && (flags & M_MALLOC_FLAG_RAISE)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    // The block may move, so the caller must go on with the returned pointer.
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

// Unlike m_realloc, hands a null result back for the caller to test.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void *ko_obj_malloc_with_finaliser_helper(size_t num_bytes, const ko_obj_type_t *type) {
    ko_obj_base_t *base = static_cast<ko_obj_base_t *>(
        m_malloc_helper(num_bytes, M_MALLOC_FLAG_RAISE | M_MALLOC_FLAG_COLLECT | M_MALLOC_FLAG_FINALISER));
    if (base != nullptr) {  // a request of 0 bytes
        base->type = type;
    }
    return base;
}

// ---- Frame stack ----------------------------------------------------------------------------

void ko_pystack_init(void *start, void *end) {
    KO_STATE_THREAD(pystack_start) = static_cast<uint8_t *>(start);
    KO_STATE_THREAD(pystack_end) = static_cast<uint8_t *>(end);
    // An empty stack has its first free byte at the start; end is one past the last usable byte.
    KO_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(start);
}

void ko_pystack_exhausted(void) {
    ko_raise_type_arg(&ko_type_RuntimeError, ko_obj_new_qstr(KO_QSTR_pystack_space_exhausted));
}

// Only for the newest block, as freeing it also gives up whatever was taken later. The top drops
// back to ptr, so the new block starts at the same address with its bytes in place: 24 bytes at
// offset 16 resized to 40 move the top from 40 to 16, then to 56.
void *ko_pystack_realloc(void *ptr, size_t n_bytes) {
    ko_pystack_free(ptr);
    return ko_pystack_alloc(n_bytes);
}
