// Two-block objects allocated without a call: the fast path that ko_obj_malloc_helper takes for
// 17 to 32 bytes, inline in the makers of the most frequent results. It takes the same block and
// leaves the same tables and hints as the helper; what it cannot place goes to the helper.
#pragma once

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "py/gc.h"
#include "py/obj.h"
#include "py/state.h"

// The first two free blocks in a row among the sixteen that the pair hint's table word covers,
// taken as a chunk with alloc_flags (no finaliser): zeroed, with first_word as its first word when
// store_first. Null when there is no hint or that word has no such blocks. The caller has checked
// that the heap is not locked.
[[gnu::always_inline]] inline void *gc_take_pair_at_hint(unsigned int alloc_flags, bool store_first,
                                                         const void *first_word) {
    gc_pair_hint_t *pair = gc_pair_first;
    if (pair == nullptr) {
        return nullptr;
    }
    ko_state_mem_area_t *area = const_cast<ko_state_mem_area_t *>(pair->area);
    size_t i = std::max(area->gc_last_free_atb_index, pair->index);
    if (i + 4 > area->gc_alloc_table_byte_len) {
        return nullptr;
    }
    uint8_t *at = area->gc_alloc_table_start + i;
    uint32_t w;
    std::memcpy(&w, at, sizeof(w));
    // Bit 2k is set when blocks k and k + 1 of the word are both free.
    uint32_t f = ~(w | (w >> 1)) & 0x55555555u;
    f &= f >> 2;
    if (f == 0) {
        return nullptr;
    }
    unsigned shift = static_cast<unsigned>(__builtin_ctz(f));
    w |= static_cast<uint32_t>(AT_HEAD | AT_TAIL << 2) << shift;
    std::memcpy(at, &w, sizeof(w));
    size_t start_block = i * BLOCKS_PER_ATB + shift / 2;
    size_t end_block = start_block + 1;
    // This was the first pair, and it is taken now.
    pair->index = (end_block + 1) / BLOCKS_PER_ATB;
    if (end_block > area->gc_last_used_block) {
        area->gc_last_used_block = end_block;
    }
    uint8_t *ret = area->gc_pool_start + start_block * BYTES_PER_BLOCK;
#ifdef __SSE2__
    // The first word and the zeros of the rest go in two stores.
    __m128i head = _mm_cvtsi32_si128(store_first ? static_cast<int>(reinterpret_cast<uintptr_t>(first_word)) : 0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ret), head);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ret + BYTES_PER_BLOCK), _mm_setzero_si128());
#else
    std::memset(ret, 0, 2 * BYTES_PER_BLOCK);
    if (store_first) {
        std::memcpy(ret, &first_word, sizeof(first_word));
    }
#endif
    uint8_t *ct = area->gc_collect_table_start + start_block / BLOCKS_PER_CTB;
    if (alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) {
        *ct = static_cast<uint8_t>(*ct & ~(1u << (start_block & 7)));
    } else {
        *ct = static_cast<uint8_t>(*ct | 1u << (start_block & 7));
    }
    gc_perfetto_emit_heap_stats();
    return ret;
}

// ko_obj_malloc_helper, with the fast path of 17 to 32 bytes inline.
[[gnu::always_inline]] inline void *ko_obj_malloc_inline(size_t num_bytes, const ko_obj_type_t *type) {
    if (num_bytes - (BYTES_PER_BLOCK + 1) < BYTES_PER_BLOCK && KO_STATE_THREAD(gc_lock_depth) == 0) {
        void *ret = gc_take_pair_at_hint(0, true, type);
        if (__builtin_expect(ret != nullptr, 1)) {
            return ret;
        }
    }
    return ko_obj_malloc_helper(num_bytes, type);
}
