// Objects of one or two blocks allocated without a call: the fast paths that ko_obj_malloc_helper
// takes for up to 32 bytes, inline in the makers of the most frequent objects. They take the same
// block and leave the same tables and hints as the helper; what they cannot place goes to it.
#pragma once

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "py/gc.h"
#include "py/malloc.h"
#include "py/obj.h"
#include "py/state.h"

// The table word of sixteen blocks from byte i, which lies within the table.
[[gnu::always_inline]] inline uint32_t gc_table_word(const ko_state_mem_area_t *area, size_t i) {
    uint32_t w;
    std::memcpy(&w, area->gc_alloc_table_start + i, sizeof(w));
    return w;
}

// The rest of taking a chunk of one or two blocks from start_block, whose table states are set:
// the high-water mark, the contents (zeroed, with first_word first when store_first) and the
// collect bit of alloc_flags (no finaliser).
[[gnu::always_inline]] inline void *gc_fill_small_chunk(ko_state_mem_area_t *area, size_t start_block, bool two,
                                                        unsigned int alloc_flags, bool store_first,
                                                        const void *first_word) {
    size_t end_block = start_block + two;
    if (end_block > area->gc_last_used_block) {
        area->gc_last_used_block = end_block;
    }
    uint8_t *ret = area->gc_pool_start + start_block * BYTES_PER_BLOCK;
#ifdef __SSE2__
    // The first word and the zeros of the rest of the block go in one store.
    __m128i head = _mm_cvtsi32_si128(store_first ? static_cast<int>(reinterpret_cast<uintptr_t>(first_word)) : 0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ret), head);
    if (two) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ret + BYTES_PER_BLOCK), _mm_setzero_si128());
    }
#else
    std::memset(ret, 0, (1 + two) * BYTES_PER_BLOCK);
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

// The first free block among the sixteen that the search hint's table word covers, taken as a
// chunk with alloc_flags (no finaliser); null when there is none or no heap (before the first
// gc_init; after gc_deinit the first area's record is all zero, so its table is too short for the
// word). The caller has checked that the heap is not locked.
[[gnu::always_inline]] inline void *gc_take_block_at_hint(unsigned int alloc_flags, bool store_first,
                                                          const void *first_word) {
    ko_state_mem_area_t *area = gc_block_first;
    if (area == nullptr) {
        return nullptr;
    }
    size_t i = area->gc_last_free_atb_index;
    if (i + 4 > area->gc_alloc_table_byte_len) {
        return nullptr;
    }
    uint32_t w = gc_table_word(area, i);
    // Bit 2k is set when block k of the word is free.
    uint32_t f = ~(w | (w >> 1)) & 0x55555555u;
    if (f == 0) {
        return nullptr;
    }
    unsigned shift = static_cast<unsigned>(__builtin_ctz(f));
    w |= static_cast<uint32_t>(AT_HEAD) << shift;
    std::memcpy(area->gc_alloc_table_start + i, &w, sizeof(w));
    size_t block = i * BLOCKS_PER_ATB + shift / 2;
    area->gc_last_free_atb_index = (block + 1) / BLOCKS_PER_ATB;
    return gc_fill_small_chunk(area, block, false, alloc_flags, store_first, first_word);
}

// The same for the first two free blocks in a row among the sixteen that the pair hint's table word
// covers; null when there are none or no hint.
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
    uint32_t w = gc_table_word(area, i);
    // Bit 2k is set when blocks k and k + 1 of the word are both free.
    uint32_t f = ~(w | (w >> 1)) & 0x55555555u;
    f &= f >> 2;
    if (f == 0) {
        return nullptr;
    }
    unsigned shift = static_cast<unsigned>(__builtin_ctz(f));
    w |= static_cast<uint32_t>(AT_HEAD | AT_TAIL << 2) << shift;
    std::memcpy(area->gc_alloc_table_start + i, &w, sizeof(w));
    size_t block = i * BLOCKS_PER_ATB + shift / 2;
    // This was the first pair, and it is taken now.
    pair->index = (block + 2) / BLOCKS_PER_ATB;
    return gc_fill_small_chunk(area, block, true, alloc_flags, store_first, first_word);
}

// A chunk of up to 32 bytes from the fast paths, first_word first; null when they cannot place it.
[[gnu::always_inline]] inline void *gc_alloc_small_fast(size_t num_bytes, const void *first_word) {
    if (num_bytes - 1 < 2 * BYTES_PER_BLOCK && KO_STATE_THREAD(gc_lock_depth) == 0) {
        return num_bytes > BYTES_PER_BLOCK ? gc_take_pair_at_hint(0, true, first_word)
                                           : gc_take_block_at_hint(0, true, first_word);
    }
    return nullptr;
}

// ko_obj_malloc_helper, with its fast paths inline.
[[gnu::always_inline]] inline void *ko_obj_malloc_inline(size_t num_bytes, const ko_obj_type_t *type) {
    void *ret = gc_alloc_small_fast(num_bytes, type);
    if (__builtin_expect(ret != nullptr, 1)) {
        return ret;
    }
    return ko_obj_malloc_helper(num_bytes, type);
}

// The same with only the fast path of 17 to 32 bytes inline, for makers whose objects mostly take
// two blocks.
[[gnu::always_inline]] inline void *ko_obj_malloc_pair_inline(size_t num_bytes, const ko_obj_type_t *type) {
    if (num_bytes - (BYTES_PER_BLOCK + 1) < BYTES_PER_BLOCK && KO_STATE_THREAD(gc_lock_depth) == 0) {
        void *ret = gc_take_pair_at_hint(0, true, type);
        if (__builtin_expect(ret != nullptr, 1)) {
            return ret;
        }
    }
    return ko_obj_malloc_helper(num_bytes, type);
}

// m_malloc, with its fast paths inline.
[[gnu::always_inline]] inline void *m_malloc_inline(size_t num_bytes) {
    void *ret = gc_alloc_small_fast(num_bytes, nullptr);
    if (__builtin_expect(ret != nullptr, 1)) {
        return ret;
    }
    return gc_alloc_object(num_bytes, nullptr);
}

// gc_alloc of a plain chunk, with its fast paths inline.
[[gnu::always_inline]] inline void *gc_alloc_inline(size_t num_bytes) {
    void *ret = gc_alloc_small_fast(num_bytes, nullptr);
    if (__builtin_expect(ret != nullptr, 1)) {
        return ret;
    }
    return gc_alloc(num_bytes, 0);
}

#define ko_obj_malloc_inline_of(struct_type, obj_type)                                                                 \
    (static_cast<struct_type *>(ko_obj_malloc_inline(sizeof(struct_type), (obj_type))))

// ko_obj_malloc_var with the fast paths inline.
#define ko_obj_malloc_var_inline(struct_type, var_field, var_type, var_num, obj_type)                                  \
    (static_cast<struct_type *>(ko_obj_malloc_inline(                                                                  \
        ko_obj_var_size_(offsetof(struct_type, var_field), sizeof(var_type), (var_num)), (obj_type))))

// m_new0 with the fast paths inline.
#define m_new0_inline(type, num) (static_cast<type *>(m_malloc_inline(m_array_bytes(sizeof(type), (num)))))
