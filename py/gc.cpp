// The collected heap: a non-moving, conservative mark-and-sweep heap of 16-byte blocks over a
// chain of areas. Each area keeps its allocation table (two bits a block), finaliser table and
// collect table (one bit a block each) ahead of its pool.
#include "py/gc.h"
#include "py/gc_inline.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "py/objgenerator.h"
#include "py/runtime.h"
#include "py/state.h"

#define AREA_BLOCK(area, ptr)                                                                                          \
    (static_cast<size_t>(static_cast<const uint8_t *>(ptr) - (area)->gc_pool_start) / BYTES_PER_BLOCK)
#define AREA_PTR(area, block) ((area)->gc_pool_start + (block)*BYTES_PER_BLOCK)

// Table writes. Setting a state ORs its bits in; only free blocks are ever given a state.
// A table byte of four tails.
static constexpr uint8_t ATB_ALL_TAILS = (AT_TAIL << 6) | (AT_TAIL << 4) | (AT_TAIL << 2) | AT_TAIL;

static inline void atb_free_to_head(ko_state_mem_area_t *area, size_t block) {
    area->gc_alloc_table_start[block / BLOCKS_PER_ATB] |= static_cast<uint8_t>(AT_HEAD << ATB_BLOCK_SHIFT(block));
}
static inline void atb_free_to_tail(ko_state_mem_area_t *area, size_t block) {
    area->gc_alloc_table_start[block / BLOCKS_PER_ATB] |= static_cast<uint8_t>(AT_TAIL << ATB_BLOCK_SHIFT(block));
}
static inline void atb_head_to_mark(ko_state_mem_area_t *area, size_t block) {
    area->gc_alloc_table_start[block / BLOCKS_PER_ATB] |= static_cast<uint8_t>(AT_MARK << ATB_BLOCK_SHIFT(block));
}
static inline void atb_mark_to_head(ko_state_mem_area_t *area, size_t block) {
    area->gc_alloc_table_start[block / BLOCKS_PER_ATB] &= static_cast<uint8_t>(~(AT_TAIL << ATB_BLOCK_SHIFT(block)));
}
static inline void atb_any_to_free(ko_state_mem_area_t *area, size_t block) {
    area->gc_alloc_table_start[block / BLOCKS_PER_ATB] &= static_cast<uint8_t>(~(AT_MARK << ATB_BLOCK_SHIFT(block)));
}
static inline void ftb_set(ko_state_mem_area_t *area, size_t block) {
    area->gc_finaliser_table_start[block / BLOCKS_PER_FTB] |= static_cast<uint8_t>(1u << (block & 7));
}
static inline void ftb_clear(ko_state_mem_area_t *area, size_t block) {
    area->gc_finaliser_table_start[block / BLOCKS_PER_FTB] &= static_cast<uint8_t>(~(1u << (block & 7)));
}
static inline void ctb_set(ko_state_mem_area_t *area, size_t block) {
    area->gc_collect_table_start[block / BLOCKS_PER_CTB] |= static_cast<uint8_t>(1u << (block & 7));
}
static inline void ctb_clear(ko_state_mem_area_t *area, size_t block) {
    area->gc_collect_table_start[block / BLOCKS_PER_CTB] &= static_cast<uint8_t>(~(1u << (block & 7)));
}

// Blocks needed for n_bytes; never wraps, so a request near SIZE_MAX asks for more blocks than
// any area holds instead of for none.
static inline size_t bytes_to_blocks(size_t n_bytes) {
    return n_bytes / BYTES_PER_BLOCK + (n_bytes % BYTES_PER_BLOCK != 0);
}

// ---- Stress build ---------------------------------------------------------------------------

// KORIN_GC_STRESS builds a heap that collects before every Nth allocation (N from the environment
// variable KORIN_GC_STRESS_EVERY, default 4) and fills every freed block with a poison byte, so that
// an object the collector cannot see from its roots is lost at once and a read of it afterwards
// finds the poison instead of the old contents.
#ifndef KORIN_GC_STRESS
#define KORIN_GC_STRESS 0
#endif

#define GC_POISON_BYTE (0xa4)

static inline void gc_poison(ko_state_mem_area_t *area, size_t block) {
    if (KORIN_GC_STRESS) {
        std::memset(AREA_PTR(area, block), GC_POISON_BYTE, BYTES_PER_BLOCK);
    }
}

#if KORIN_GC_STRESS
static bool gc_stress_collect_due(void) {
    static unsigned long every = 0;  // across runs: read once from the environment
    static unsigned long count = 0;  // across runs: allocations since the last forced collection
    if (every == 0) {
        const char *text = std::getenv("KORIN_GC_STRESS_EVERY");
        every = text == nullptr ? 4 : std::strtoul(text, nullptr, 10);
        if (every == 0) {
            every = 1;
        }
    }
    if (++count < every) {
        return false;
    }
    count = 0;
    return KO_STATE_MEM(gc_auto_collect_enabled) != 0;
}
#else
static inline bool gc_stress_collect_due(void) {
    return false;
}
#endif

// A second search hint per area, for chunks of two blocks or more: no two free blocks in a row
// begin below the table byte `index`. The area record holds only the single-block hint, which
// chunks of several blocks do not move, so without this a heap filling with them is searched
// from the same place every time. An area without an entry has the hint 0, which always holds;
// entries are taken in order and all dropped at every collection.
using pair_hint_t = gc_pair_hint_t;
#define GC_PAIR_HINTS (8)
static pair_hint_t pair_hints[GC_PAIR_HINTS];  // one run: gc_init clears them, as does every collection

static inline pair_hint_t *pair_hint_find(const ko_state_mem_area_t *area) {
    for (pair_hint_t &h : pair_hints) {
        if (h.area == area) {
            return &h;
        }
        if (h.area == nullptr) {
            break;
        }
    }
    return nullptr;
}

static void pair_hint_set(const ko_state_mem_area_t *area, size_t index) {
    for (pair_hint_t &h : pair_hints) {
        if (h.area == area || h.area == nullptr) {
            h.area = area;
            h.index = index;
            return;
        }
    }
}

// Only alloc_small sets gc_pair_first, which the stress build never calls: there every
// allocation takes the full search, the inline one of py/gc_inline.h included.
gc_pair_hint_t *gc_pair_first;  // one run: gc_init clears it, as does every collection

// Search hints for runs of three blocks or more, one a size: no run of n free blocks in a row
// begins below the table byte `index` of the area. A hint for n holds for every longer run too, so
// a search starts at the highest hint of its area for n or less. Entries are replaced in turn and
// all dropped at every collection; an area and size without one has the hint 0.
struct run_hint_t {
    const ko_state_mem_area_t *area;
    size_t n_blocks;
    size_t index;
    size_t lowered_below;  // a free that starts below this block lowers the hint
};

static inline void run_hint_put(run_hint_t *h, size_t index) {
    h->index = index;
    h->lowered_below = index * BLOCKS_PER_ATB + h->n_blocks - 1;
}
#define GC_RUN_HINTS (8)
static run_hint_t run_hints[GC_RUN_HINTS];  // one run: gc_init clears them, as does every collection
static size_t run_hint_next;                // one run, with run_hints

// Entries are taken from the first on after every clearing, so the first one without an area
// ends the entries in use.

// The table byte where a search for n_blocks in the area may start; *exact becomes the entry of
// this area and size, or null when there is none.
static size_t run_hint_start(const ko_state_mem_area_t *area, size_t n_blocks, run_hint_t **exact) {
    size_t start = 0;
    *exact = nullptr;
    for (run_hint_t &h : run_hints) {
        if (h.area == nullptr) {
            break;
        }
        if (h.area == area && h.n_blocks <= n_blocks) {
            if (h.index > start) {
                start = h.index;
            }
            if (h.n_blocks == n_blocks) {
                *exact = &h;
            }
        }
    }
    return start;
}

// Sets the hint of the area for n_blocks; exact is its entry when run_hint_start found one.
static void run_hint_set(const ko_state_mem_area_t *area, size_t n_blocks, size_t index, run_hint_t *exact) {
    if (exact != nullptr) {
        run_hint_put(exact, index);
        return;
    }
    run_hint_t *h = &run_hints[run_hint_next];
    h->area = area;
    h->n_blocks = n_blocks;
    run_hint_put(h, index);
    run_hint_next = (run_hint_next + 1) % GC_RUN_HINTS;
}

// The blocks from first_free_block on became free: a run of n may now begin n - 1 blocks earlier.
static inline void run_hints_lower(const ko_state_mem_area_t *area, size_t first_free_block) {
    if (run_hints[0].area == nullptr) {
        return;
    }
    for (run_hint_t &h : run_hints) {
        if (h.area == area && first_free_block < h.lowered_below) {
            size_t b = first_free_block >= h.n_blocks - 1 ? first_free_block - (h.n_blocks - 1) : 0;
            run_hint_put(&h, b / BLOCKS_PER_ATB);
        }
    }
}

static void pair_hints_clear(void) {
    gc_pair_first = nullptr;
    std::memset(pair_hints, 0, sizeof(pair_hints));
    std::memset(run_hints, 0, sizeof(run_hints));
    run_hint_next = 0;
}

// Lowers the hints of the area for the blocks from first_free_block on, which became free.
static inline void pair_hint_lower(const ko_state_mem_area_t *area, size_t first_free_block) {
    if (gc_pair_first != nullptr && gc_pair_first->area != area) {
        gc_pair_first = nullptr;
    }
    pair_hint_t *h = pair_hint_find(area);
    size_t i = (first_free_block == 0 ? 0 : first_free_block - 1) / BLOCKS_PER_ATB;
    if (h != nullptr && i < h->index) {
        h->index = i;
    }
    run_hints_lower(area, first_free_block);
}


// Set from the allocation of a chunk with a finaliser until a finaliser scan finds no finaliser
// bit left in any table: only an allocation sets a bit, so while it is clear the scan has nothing
// to do.
static bool finalisers_pending;  // one run: cleared by gc_init

// The chunk that gc_realloc last measured or left, and its length, until that chunk is freed or
// a collection runs: a buffer that grows a little at a time is resized over and over, and only
// gc_realloc changes the length of a chunk that stays.
static const void *resized_chunk;          // one run: gc_init forgets it, as does every collection
static size_t resized_blocks;              // one run, with resized_chunk
static ko_state_mem_area_t *resized_area;  // its area, or null when not known; one run, with resized_chunk

static inline void resized_forget(void) {
    resized_chunk = nullptr;
}

// A copy of gc_last_free_area for the inline allocation of one block, null in the stress build,
// where every allocation takes the full search. Only last_free_area_set writes either.
ko_state_mem_area_t *gc_block_first;  // one run: gc_init sets it, as does every collection

static inline void last_free_area_set(ko_state_mem_area_t *area) {
    KO_STATE_MEM(gc_last_free_area) = area;
    gc_block_first = KORIN_GC_STRESS ? nullptr : area;
}

// ---- Free summary ---------------------------------------------------------------------------

// A search that meets a long stretch of blocks in use (a big list, or a region packed with live
// objects below a free block that moved the hint back) would read every table word of it. Each
// area therefore keeps one bit per group of table words (a table word is four table bytes from a
// multiple of four, sixteen blocks): a clear bit means that no block of the group is free, and a
// search passes over the group without reading it. Groups are eight words (a check per word
// would cost more than the read it saves) in areas of up to 8 * GC_SUMMARY_BITS words and grow
// by powers of two beyond, so the summary's size stays fixed.
// Every step that makes a block free sets the bits of its groups (a free or a shrink), or all of
// them (a sweep, setting up the area); taking blocks only ever makes a clear bit truer, so no
// allocation path touches the summary, and a set bit may be stale: the searches clear each group
// they read through without meeting a free block. A second level holds a bit for each word of the first
// that is not zero. Areas beyond the slots (only a heap grown many times over) are read whole.
#define GC_SUMMARY_SLOTS (8)
#define GC_SUMMARY_BITS (4096)
#define GC_SUMMARY_MIN_SHIFT (3)
#define GC_SUMMARY_WORDS (GC_SUMMARY_BITS / 32)
#define GC_SUMMARY_TOP ((GC_SUMMARY_WORDS + 31) / 32)

struct free_summary_t {
    const ko_state_mem_area_t *area;  // null: the slot is unused
    unsigned shift;                   // a group is 1 << shift table words
    size_t n_groups;
    uint32_t top[GC_SUMMARY_TOP];
    uint32_t groups[GC_SUMMARY_WORDS];
};

// Slot 0 belongs to the first area.
static free_summary_t summaries[GC_SUMMARY_SLOTS];

static inline size_t table_words(const ko_state_mem_area_t *area) {
    return (area->gc_alloc_table_byte_len + 3) / 4;
}

// The slot found last, which a run of frees in one area finds again at once.
static free_summary_t *summary_last = &summaries[0];

static inline free_summary_t *summary_of(const ko_state_mem_area_t *area) {
    if (summary_last->area == area) {
        return summary_last;
    }
    for (free_summary_t &s : summaries) {
        if (s.area == area) {
            summary_last = &s;
            return &s;
        }
    }
    return nullptr;
}

// Sets the bits of the groups g0 to g1.
static void summary_set_groups(free_summary_t *s, size_t g0, size_t g1) {
    for (size_t k = g0 / 32; k <= g1 / 32; ++k) {
        uint32_t m = ~0u;
        if (k == g0 / 32) {
            m &= ~0u << (g0 % 32);
        }
        if (k == g1 / 32) {
            m &= ~0u >> (31 - g1 % 32);
        }
        s->groups[k] |= m;
        s->top[k / 32] |= 1u << (k % 32);
    }
}

// The blocks first to last of the area may be free now.
static inline void area_blocks_freed(const ko_state_mem_area_t *area, size_t first, size_t last) {
    free_summary_t *s = summary_of(area);
    if (s == nullptr) {
        return;
    }
    size_t g0 = (first / 16) >> s->shift;
    size_t g1 = (last / 16) >> s->shift;
    if (g0 == g1) {
        // Most chunks lie in one group.
        s->groups[g0 / 32] |= 1u << (g0 % 32);
        s->top[g0 / 32 / 32] |= 1u << (g0 / 32 % 32);
    } else {
        summary_set_groups(s, g0, g1);
    }
}

// Sets the first n bits of words and clears the rest of the word that holds the last.
static inline void bits_fill(uint32_t *words, size_t n) {
    for (size_t k = 0; k < n / 32; ++k) {
        words[k] = ~0u;
    }
    if (n % 32 != 0) {
        words[n / 32] = ~0u >> (32 - n % 32);
    }
}

// Marks every group; the words past the area's groups stay clear from summary_take.
static inline void summary_all_free(free_summary_t *s) {
    bits_fill(s->groups, s->n_groups);
    bits_fill(s->top, (s->n_groups + 31) / 32);
}

// Gives the area a slot, when one is free, with every group marked as holding free blocks.
static void summary_take(const ko_state_mem_area_t *area, size_t slot) {
    for (; slot < GC_SUMMARY_SLOTS; ++slot) {
        free_summary_t *s = &summaries[slot];
        if (s->area == nullptr || s->area == area) {
            s->area = area;
            size_t words = table_words(area);
            s->shift = GC_SUMMARY_MIN_SHIFT;
            while ((words + (size_t(1) << s->shift) - 1) >> s->shift > GC_SUMMARY_BITS) {
                s->shift++;
            }
            s->n_groups = (words + (size_t(1) << s->shift) - 1) >> s->shift;
            std::memset(s->top, 0, sizeof(s->top));
            std::memset(s->groups, 0, sizeof(s->groups));
            summary_all_free(s);
            return;
        }
    }
}

static inline void summary_clear_group(free_summary_t *s, size_t g) {
    uint32_t &word = s->groups[g / 32];
    word &= ~(1u << (g % 32));
    if (word == 0) {
        s->top[g / 32 / 32] &= ~(1u << (g / 32 % 32));
    }
}

// The first table word at or after w, which is below the area's count, whose group may hold a
// free block; SIZE_MAX when there is none.
static size_t summary_next(const free_summary_t *s, size_t w) {
    size_t g = w >> s->shift;
    size_t k = g / 32;
    uint32_t bits = s->groups[k] & (~0u << (g % 32));
    if (bits == 0) {
        // The next word of the first level that is not zero, from the second.
        size_t t = (k + 1) / 32;
        if (t >= GC_SUMMARY_TOP) {
            return SIZE_MAX;
        }
        uint32_t tb = s->top[t] & (~0u << ((k + 1) % 32));
        while (tb == 0) {
            if (++t >= GC_SUMMARY_TOP) {
                return SIZE_MAX;
            }
            tb = s->top[t];
        }
        k = t * 32 + static_cast<size_t>(__builtin_ctz(tb));
        bits = s->groups[k];
    }
    g = k * 32 + static_cast<size_t>(__builtin_ctz(bits));
    size_t first = g << s->shift;
    return first > w ? first : w;
}

// ---- Areas ----------------------------------------------------------------------------------

static void gc_setup_area(ko_state_mem_area_t *area, void *start, void *end) {
    uint8_t *s = static_cast<uint8_t *>(start);
    uint8_t *e = static_cast<uint8_t *>(end);
    GC_ASSERT(e > s);
    size_t total = static_cast<size_t>(e - s);
    // Each block costs 132 bits (2 ATB, 1 finaliser, 1 collect, 128 pool); one byte is the gap.
    // floor(8x / 132) computed without forming 8x.
    size_t x = total - 1;
    size_t blocks = x / 132 * 8 + (x % 132) * 8 / 132;
    blocks = blocks / BLOCKS_PER_ATB * BLOCKS_PER_ATB;

    size_t atb_len = blocks / BLOCKS_PER_ATB;
    size_t ftb_len = (blocks + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
    size_t ctb_len = (blocks + BLOCKS_PER_CTB - 1) / BLOCKS_PER_CTB;

    area->gc_alloc_table_start = s;
    area->gc_alloc_table_byte_len = atb_len;
    area->gc_finaliser_table_start = s + atb_len + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + ftb_len;
    area->gc_pool_start = e - blocks * BYTES_PER_BLOCK;
    area->gc_pool_end = e;
    GC_ASSERT(area->gc_pool_start >= area->gc_collect_table_start + ctb_len);

    std::memset(s, 0, atb_len + 1 + ftb_len + ctb_len);
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
    area->next = nullptr;
}

static inline void *round_down_16(void *p) {
    return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(BYTES_PER_BLOCK - 1));
}

uint64_t gc_free_epoch;   // across runs: only counts up
uint64_t gc_sweep_epoch;  // across runs: only counts up

// Finalisers that asked, during a collection, to run once it is over: their objects are kept
// through the collection that found them and every later one until they have run.
static void *finalise_later[GC_FINALISE_LATER_MAX];  // one run: cleared by gc_init
static size_t n_finalise_later;                      // one run
static size_t n_finalise_later_marked;               // one collection: how many are marked already
static bool final_sweep;                             // set while gc_sweep_all tears the heap down
bool gc_finalisers_waiting;                          // one run: set while finalise_later holds any
static size_t finalisers_held;                       // one run: holds on gc_run_finalisers_later
static bool finalisers_deferred;  // one run: a finaliser found finalise_later full and was kept alive

void gc_init(void *start, void *end) {
    gc_free_epoch++;
    gc_sweep_epoch++;
    gc_setup_area(&KO_STATE_MEM(area), start, round_down_16(end));
    // A new heap has no other area.
    std::memset(summaries, 0, sizeof(summaries));
    summary_take(&KO_STATE_MEM(area), 0);
    finalisers_pending = false;
    n_finalise_later = 0;
    gc_finalisers_waiting = false;
    finalisers_held = 0;
    finalisers_deferred = false;
    pair_hints_clear();
    resized_forget();
    last_free_area_set(&KO_STATE_MEM(area));
    KO_STATE_THREAD(gc_lock_depth) = 0;
    KO_STATE_MEM(gc_auto_collect_enabled) = 1;
    gc_perfetto_emit_heap_stats();
}

void gc_add(void *start, void *end) {
    ko_state_mem_area_t *area = static_cast<ko_state_mem_area_t *>(start);
    gc_setup_area(area, static_cast<uint8_t *>(start) + sizeof(ko_state_mem_area_t), round_down_16(end));
    summary_take(area, 1);
    ko_state_mem_area_t *prev = &KO_STATE_MEM(area);
    while (prev->next != nullptr) {
        prev = prev->next;
    }
    prev->next = area;
}

size_t compute_heap_size(size_t total_blocks) {
    // Room for the area record, the gap byte and the up to 16 bytes lost when the end is rounded.
    constexpr size_t fixed = 53;
    static_assert(sizeof(ko_state_mem_area_t) + 1 + BYTES_PER_BLOCK <= fixed, "fixed overhead covers the record");
    size_t b = total_blocks + (BLOCKS_PER_ATB - 1);
    size_t pool;
    size_t sum;
    // Saturate: no outer heap can give SIZE_MAX, so an impossible request simply fails.
    if (b < total_blocks || __builtin_mul_overflow(b / BLOCKS_PER_ATB * BLOCKS_PER_ATB, BYTES_PER_BLOCK, &pool)) {
        return SIZE_MAX;
    }
    b = b / BLOCKS_PER_ATB * BLOCKS_PER_ATB;
    size_t tables = b / BLOCKS_PER_ATB + 2 * ((b + 7) / 8);
    if (__builtin_add_overflow(pool, tables + fixed + (BYTES_PER_BLOCK - 1), &sum)) {
        return SIZE_MAX;
    }
    return sum & ~static_cast<size_t>(BYTES_PER_BLOCK - 1);
}

bool gc_try_add_heap(size_t failed_alloc) {
    size_t needed = compute_heap_size(bytes_to_blocks(failed_alloc));
    size_t avail = gc_get_max_new_split();
    if (avail < needed) {
        return false;
    }
    size_t current = 0;
    for (ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        current += gc_area_blocks(area);
    }
    size_t grow = compute_heap_size(current);
    size_t size = needed > grow ? needed : grow;
    if (size > avail) {
        size = avail;
    }
    uint8_t *chunk = static_cast<uint8_t *>(port_malloc(size, false));
    if (chunk == nullptr) {
        return false;
    }
    gc_add(chunk, chunk + size);
    return true;
}

void gc_deinit(void) {
    gc_sweep_all();
    gc_perfetto_emit_heap_stopped();
    std::memset(&KO_STATE_MEM(area), 0, sizeof(ko_state_mem_area_t));
}

bool gc_is_locked(void) {
    return KO_STATE_THREAD(gc_lock_depth) != 0;
}

// gc_alloc_possible for the allocation paths, which may run a collection: the first area's table
// start is null exactly when its pool start is, and no scan takes it for a block, while a copy of
// the pool start left in a register would keep the area's first chunk alive.
static inline bool heap_ready(void) {
    return KO_STATE_MEM(gc_last_free_area) != nullptr && KO_STATE_MEM(area).gc_alloc_table_start != nullptr;
}

// ---- Queries --------------------------------------------------------------------------------

bool gc_ptr_on_heap(const void *ptr) {
    const uint8_t *p = static_cast<const uint8_t *>(ptr);
    for (const ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        if (p >= area->gc_pool_start && p < area->gc_pool_end) {
            return true;
        }
    }
    return false;
}

// The area whose pool holds p, a multiple of 16; null when none does.
static inline ko_state_mem_area_t *block_area(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        if (b >= area->gc_pool_start && b < area->gc_pool_end) {
            return area;
        }
    }
    return nullptr;
}

static inline ko_state_mem_area_t *ptr_area(const void *ptr) {
    if ((reinterpret_cast<uintptr_t>(ptr) & (BYTES_PER_BLOCK - 1)) != 0) {
        return nullptr;
    }
    return block_area(ptr);
}

// The lowest pool start of the chain and the distance from it to the highest pool end, taken
// when a collection starts; no area is added while one runs. Most words that marking reads are
// not on the heap at all, and one compare turns them away before the walk over the areas.
static uintptr_t mark_lo;    // one collection: taken as each starts
static uintptr_t mark_span;  // one collection, with mark_lo

static void mark_bounds_take(void) {
    uintptr_t lo = UINTPTR_MAX;
    uintptr_t hi = 0;
    for (const ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        if (area->gc_pool_start == area->gc_pool_end) {
            continue;
        }
        lo = std::min(lo, reinterpret_cast<uintptr_t>(area->gc_pool_start));
        hi = std::max(hi, reinterpret_cast<uintptr_t>(area->gc_pool_end));
    }
    mark_lo = lo;
    mark_span = hi > lo ? hi - lo : 0;
}

ko_state_mem_area_t *gc_get_ptr_area(const void *ptr) {
    return ptr_area(ptr);
}

// ---- Allocation -----------------------------------------------------------------------------

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "table bytes read as words keep block order in bit order");

// Sixteen blocks of the allocation table from byte i, a word of two bits a block in block order;
// bytes past the table read as blocks in use.
static inline uint32_t atb_word(const ko_state_mem_area_t *area, size_t i) {
    uint32_t w;
    if (i + 4 <= area->gc_alloc_table_byte_len) {
        std::memcpy(&w, area->gc_alloc_table_start + i, sizeof(w));
    } else {
        w = 0xffffffffu;
        std::memcpy(&w, area->gc_alloc_table_start + i, area->gc_alloc_table_byte_len - i);
    }
    return w;
}

// Bit 2k is set when block k of a table word is free.
static inline uint32_t free_bits(uint32_t w) {
    return ~(w | (w >> 1)) & 0x55555555u;
}

// A search's walk over an area's table a word at a time: at the first word of each group it
// passes over the groups that the summary shows without a free block, and it clears the bit of
// every group it read whole without meeting one. Most searches end within a few words, so the
// summary is looked up at the first group boundary only.
struct table_scan_t {
    const ko_state_mem_area_t *area;
    free_summary_t *summary;  // null until looked up, and when the area has none
    bool looked_up;
    bool whole;  // w's group was read from its first word
    size_t w;    // the word read last
    size_t n_words;
    uint32_t seen;  // the free bits met in w's group
};

// Starts a scan at table byte i, which lies in the table; returns the free bits of its word,
// the blocks before i taken as in use.
[[gnu::always_inline]] static inline uint32_t scan_start(table_scan_t &sc, const ko_state_mem_area_t *area, size_t i) {
    sc.area = area;
    sc.summary = nullptr;
    sc.looked_up = false;
    sc.whole = false;
    sc.w = i / 4;
    sc.n_words = table_words(area);
    sc.seen = 0;
    return free_bits(atb_word(area, sc.w * 4)) & (~0u << (8 * (i % 4)));
}

// At word w, the first of a block of 1 << GC_SUMMARY_MIN_SHIFT words or the table's end: ends
// the group before it, if w begins a group, and returns the word to read next: w, or the first
// of a later group that may hold a free block; n_words when there is none.
static size_t scan_boundary(table_scan_t &sc, size_t w) {
    if (!sc.looked_up) {
        sc.looked_up = true;
        sc.summary = summary_of(sc.area);
    }
    free_summary_t *s = sc.summary;
    bool end = w >= sc.n_words;
    if (s == nullptr || (!end && (w & ((size_t(1) << s->shift) - 1)) != 0)) {
        return w;
    }
    if (sc.whole && sc.seen == 0) {
        summary_clear_group(s, sc.w >> s->shift);
    }
    if (end) {
        return w;
    }
    sc.whole = true;
    sc.seen = 0;
    size_t g = w >> s->shift;
    if (((s->groups[g / 32] >> (g % 32)) & 1) != 0) {
        return w;
    }
    size_t next = summary_next(s, w);
    return next < sc.n_words ? next : sc.n_words;
}

// Moves on from the word whose free bits were f and puts the free bits of the next word that
// may hold a free block in *next; false at the end. Words passed over read as one word in use:
// *next is 0 for the word before the one to go on at.
[[gnu::always_inline]] static inline bool scan_next(table_scan_t &sc, uint32_t f, uint32_t *next) {
    sc.seen |= f;
    size_t w = sc.w + 1;
    if ((w & ((size_t(1) << GC_SUMMARY_MIN_SHIFT) - 1)) == 0 || w >= sc.n_words) {
        size_t to = scan_boundary(sc, w);
        if (to >= sc.n_words) {
            return false;
        }
        if (to != w) {
            sc.w = to - 1;
            *next = 0;
            return true;
        }
    }
    sc.w = w;
    *next = free_bits(atb_word(sc.area, w * 4));
    return true;
}

// The last block of the first run of n_blocks free blocks in the area from its search hint, the
// blocks of each table byte taken in order of their bit position; SIZE_MAX when there is none.
// Sixteen blocks are read at once; a run may begin in one word and end in a later one.
// For runs of three blocks or more, *exact becomes the run hint entry of the area and size, or null.
static size_t find_free_run(const ko_state_mem_area_t *area, size_t n_blocks, const pair_hint_t *pair,
                            run_hint_t **exact) {
    size_t n_free = 0;  // free blocks at the end of what has been read
    size_t i = area->gc_last_free_atb_index;
    if (pair != nullptr && pair->index > i) {
        i = pair->index;
    }
    if (n_blocks > 2) {
        i = std::max(i, run_hint_start(area, n_blocks, exact));
    }
    if (i >= area->gc_alloc_table_byte_len) {
        return SIZE_MAX;
    }
    table_scan_t sc;
    uint32_t f = scan_start(sc, area, i);
    for (;;) {
        size_t base = sc.w * 16;  // the word's first block
        if (f == 0) {
            n_free = 0;
        } else if (f == 0x55555555u) {
            if (n_free + 16 >= n_blocks) {
                return base + (n_blocks - n_free - 1);
            }
            n_free += 16;
        } else {
            uint32_t used = ~f & 0x55555555u;
            size_t lead = static_cast<size_t>(__builtin_ctz(used)) / 2;
            if (n_free + lead >= n_blocks) {
                return base + (n_blocks - n_free - 1);
            }
            if (n_blocks < 16) {
                // Bit 2k of runs: blocks k to k + n_blocks - 1 are all free, within the word.
                uint32_t runs = f;
                size_t have = 1;
                while (have * 2 <= n_blocks) {
                    runs &= runs >> (2 * have);
                    have *= 2;
                }
                if (have < n_blocks) {
                    runs &= runs >> (2 * (n_blocks - have));
                }
                if (runs != 0) {
                    return base + static_cast<size_t>(__builtin_ctz(runs)) / 2 + n_blocks - 1;
                }
            }
            n_free = 15 - static_cast<size_t>(31 - __builtin_clz(used)) / 2;
        }
        if (!scan_next(sc, f, &f)) {
            return SIZE_MAX;
        }
    }
}

// Makes the free blocks bl to last tails: the first and last table bytes with one OR each, the
// whole bytes between by stores.
static inline void atb_free_to_tails(ko_state_mem_area_t *area, size_t bl, size_t last) {
    uint8_t *atb = area->gc_alloc_table_start;
    size_t first_byte = bl / BLOCKS_PER_ATB;
    size_t last_byte = last / BLOCKS_PER_ATB;
    uint8_t lead = static_cast<uint8_t>(ATB_ALL_TAILS << ATB_BLOCK_SHIFT(bl));
    uint8_t trail = static_cast<uint8_t>(ATB_ALL_TAILS >> (6 - ATB_BLOCK_SHIFT(last)));
    if (first_byte == last_byte) {
        atb[first_byte] |= static_cast<uint8_t>(lead & trail);
        return;
    }
    atb[first_byte] |= lead;
    size_t whole = last_byte - first_byte - 1;
    if (whole <= 3) {
        if (whole >= 1) {
            atb[first_byte + 1] = ATB_ALL_TAILS;
        }
        if (whole >= 2) {
            atb[first_byte + 2] = ATB_ALL_TAILS;
        }
        if (whole == 3) {
            atb[first_byte + 3] = ATB_ALL_TAILS;
        }
    } else if (whole <= 8) {
        // Two word stores, which may overlap, cover 4 to 8 whole bytes.
        constexpr uint32_t tails = ATB_ALL_TAILS * 0x01010101u;
        std::memcpy(atb + first_byte + 1, &tails, sizeof(tails));
        std::memcpy(atb + last_byte - sizeof(tails), &tails, sizeof(tails));
    } else {
        std::memset(atb + first_byte + 1, ATB_ALL_TAILS, whole);
    }
    atb[last_byte] |= trail;
}

// Zeroes n_blocks blocks from p; one or two by plain stores.
static inline void zero_blocks(uint8_t *p, size_t n_blocks) {
    if (n_blocks <= 2) {
        uint32_t *w = reinterpret_cast<uint32_t *>(p);
        w[0] = w[1] = w[2] = w[3] = 0;
        if (n_blocks == 2) {
            w[4] = w[5] = w[6] = w[7] = 0;
        }
    } else {
        std::memset(p, 0, n_blocks * BYTES_PER_BLOCK);
    }
}

// The table states of a head and up to three tails, from the head's bits on.
static constexpr uint8_t chunk_states[BLOCKS_PER_ATB + 1] = {0, 0x01, 0x09, 0x29, 0xa9};

// Takes the run of n_blocks free blocks that ends at end_block, the first fit of its area:
// moves the hints, sets the tables (the allocation table's already, when states_set) and zeroes
// the chunk.
[[gnu::always_inline]] static inline void *take_run(ko_state_mem_area_t *area, size_t end_block, size_t n_blocks,
                                                    pair_hint_t *pair, unsigned int alloc_flags,
                                                    bool states_set = false, bool store_first = false,
                                                    const void *first_word = nullptr) {
    size_t start_block = end_block - n_blocks + 1;
    if (n_blocks == 1) {
        // The fast path found the block in this area already.
        if (!states_set) {
            last_free_area_set(area);
        }
        area->gc_last_free_atb_index = (end_block + 1) / BLOCKS_PER_ATB;
    } else if (n_blocks == 2) {
        // This was the first pair, and it is taken now.
        if (pair != nullptr) {
            pair->index = (end_block + 1) / BLOCKS_PER_ATB;
        } else {
            pair_hint_set(area, (end_block + 1) / BLOCKS_PER_ATB);
        }
    }
    if (end_block > area->gc_last_used_block) {
        area->gc_last_used_block = end_block;
    }
    if (states_set) {
    } else if (n_blocks <= BLOCKS_PER_ATB) {
        // A head and up to three tails lie in two table bytes at most, set at once. The second
        // byte of the last table byte is the gap byte, which only a chunk past the area's end
        // would change.
        uint8_t *at = area->gc_alloc_table_start + start_block / BLOCKS_PER_ATB;
        uint16_t states;
        std::memcpy(&states, at, sizeof(states));
        states = static_cast<uint16_t>(states | chunk_states[n_blocks] << ATB_BLOCK_SHIFT(start_block));
        std::memcpy(at, &states, sizeof(states));
    } else {
        atb_free_to_head(area, start_block);
        atb_free_to_tails(area, start_block + 1, end_block);
    }
    uint8_t *ret = AREA_PTR(area, start_block);
    if (store_first && n_blocks <= 2) {
        // The first word and the zeros of the rest of the block go in one store.
        __m128i head = _mm_cvtsi32_si128(static_cast<int>(reinterpret_cast<uintptr_t>(first_word)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ret), head);
        if (n_blocks == 2) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ret + BYTES_PER_BLOCK), _mm_setzero_si128());
        }
    } else {
        zero_blocks(ret, n_blocks);
    }
    if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
        // The type word stays null until the owner fills it in; a null type is never finalised.
        ftb_set(area, start_block);
        finalisers_pending = true;
    }
    if (alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) {
        ctb_clear(area, start_block);
    } else {
        ctb_set(area, start_block);
    }
    gc_perfetto_emit_heap_stats();
    return ret;
}

static void *gc_alloc_search(size_t n_bytes, unsigned int alloc_flags);

// The first block of the first run of one free block, or of two when two is set, that begins at
// or after table byte i and lies in the area; SIZE_MAX when there is none. Sixteen blocks are read
// at once, a bit a block; a pair may span two such words.
[[gnu::always_inline]] static inline size_t find_small_run(const ko_state_mem_area_t *area, size_t i, bool two) {
    if (i >= area->gc_alloc_table_byte_len) {
        return SIZE_MAX;
    }
    table_scan_t sc;
    uint32_t f = scan_start(sc, area, i);
    uint32_t top_free = 0;
    for (;;) {
        uint32_t fit = f;
        if (two) {
            if (top_free & f & 1u) {
                return sc.w * 16 - 1;
            }
            top_free = f >> 30;
            fit &= f >> 2;
        }
        if (fit != 0) {
            return sc.w * 16 + static_cast<size_t>(__builtin_ctz(fit)) / 2;
        }
        if (!scan_next(sc, f, &f)) {
            return SIZE_MAX;
        }
    }
}

// The search of an allocation of one or two blocks (two set), over the areas in chain order from
// the first that may have room; null when none has. Hints move as in the full search.
__attribute__((noinline)) static void *alloc_small(bool two, unsigned int alloc_flags) {
    pair_hint_t *pair = two ? gc_pair_first : nullptr;
    // No area before the one of gc_pair_first has a free pair, and none before gc_last_free_area a
    // free block.
    ko_state_mem_area_t *area =
        pair != nullptr ? const_cast<ko_state_mem_area_t *>(pair->area) : KO_STATE_MEM(gc_last_free_area);
    for (; area != nullptr; area = area->next) {
        size_t i = area->gc_last_free_atb_index;
        if (two) {
            if (pair == nullptr || pair->area != area) {
                pair = pair_hint_find(area);
            }
            if (pair != nullptr && pair->index > i) {
                i = pair->index;
            }
        }
        size_t start_block = find_small_run(area, i, two);
        if (start_block != SIZE_MAX) {
            void *ret = take_run(area, start_block + two, 1 + two, pair, alloc_flags);
            if (two) {
                gc_pair_first = pair != nullptr ? pair : pair_hint_find(area);
            }
            return ret;
        }
        if (two) {
            pair_hint_set(area, area->gc_alloc_table_byte_len);
        } else {
            area->gc_last_free_atb_index = area->gc_alloc_table_byte_len;
        }
    }
    return nullptr;
}

// Most requests are for one or two blocks, and most of those find them in the sixteen blocks at
// the search hint, which are read here as one word; null when that word holds no fit. The rest go
// through alloc_small, and what that cannot place, like every other request, through the full
// search, which takes the rare steps too: the checks, the collection and the growth. All give the
// same first fit.
// With store_first, the fast paths store an object's first word as part of zeroing its chunk.
[[gnu::always_inline]] static inline void *alloc_fast(size_t n_bytes, unsigned int alloc_flags,
                                                      bool store_first = false, const void *first_word = nullptr) {
    if (KORIN_GC_STRESS || n_bytes - 1 >= 2 * BYTES_PER_BLOCK || KO_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    // A finaliser flag goes the slow way, which gives the same first fit.
    if (n_bytes > BYTES_PER_BLOCK) {
        if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
            return nullptr;
        }
        return gc_take_pair_at_hint(alloc_flags, store_first, first_word);
    }
    if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
        return nullptr;
    }
    return gc_take_block_at_hint(alloc_flags, store_first, first_word);
}

__attribute__((noinline)) static void *alloc_slow(size_t n_bytes, unsigned int alloc_flags) {
    if (!KORIN_GC_STRESS && n_bytes - 1 < 2 * BYTES_PER_BLOCK && KO_STATE_THREAD(gc_lock_depth) == 0 && heap_ready()) {
        void *ret = alloc_small(n_bytes > BYTES_PER_BLOCK, alloc_flags);
        if (ret != nullptr) {
            return ret;
        }
    }
    return gc_alloc_search(n_bytes, alloc_flags);
}

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    // Most callers ask for a plain scanned chunk.
    void *ret = alloc_flags == 0 ? alloc_fast(n_bytes, 0) : alloc_fast(n_bytes, alloc_flags);
    if (ret != nullptr) {
        return ret;
    }
    return alloc_slow(n_bytes, alloc_flags);
}

[[gnu::always_inline]] static inline void *alloc_object(size_t n_bytes, const void *first_word) {
    void *ret = alloc_fast(n_bytes, 0, true, first_word);
    if (__builtin_expect(ret != nullptr, 1)) {
        return ret;
    }
    ret = alloc_slow(n_bytes, 0);
    if (ret == nullptr) {
        if (n_bytes != 0) {
            m_malloc_fail(n_bytes);
        }
        return nullptr;
    }
    *static_cast<const void **>(ret) = first_word;
    return ret;
}

void *gc_alloc_object(size_t n_bytes, const void *first_word) {
    return alloc_object(n_bytes, first_word);
}

// The allocation of every object: gc_alloc_object's own body here, kept apart from it, so that
// the most frequent allocation of all takes no second call.
__attribute__((no_icf)) void *ko_obj_malloc_helper(size_t num_bytes, const ko_obj_type_t *type) {
    static_assert(offsetof(ko_obj_base_t, type) == 0, "the type is an object's first word");
    return alloc_object(num_bytes, type);
}

__attribute__((noinline)) static void *gc_alloc_search(size_t n_bytes, unsigned int alloc_flags) {
    size_t n_blocks = bytes_to_blocks(n_bytes);
    if (n_blocks == 0) {
        return nullptr;
    }
    if (KO_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    // No heap: before the first gc_init, or between gc_deinit and the next one. The released
    // first area must not be searched or grown from.
    if (!heap_ready()) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }

    if (gc_stress_collect_due()) {
        gc_collect();
    }

    bool collected = KO_STATE_MEM(gc_auto_collect_enabled) == 0;
    bool added = false;
    ko_state_mem_area_t *area;
    pair_hint_t *pair = nullptr;
    run_hint_t *exact = nullptr;
    size_t end_block;
    for (;;) {
        for (area = KO_STATE_MEM(gc_last_free_area); area != nullptr; area = area->next) {
            if (n_blocks >= 2) {
                pair = pair_hint_find(area);
            }
            end_block = find_free_run(area, n_blocks, pair, &exact);
            if (end_block != SIZE_MAX) {
                goto found;
            }
            if (n_blocks == 1) {
                area->gc_last_free_atb_index = area->gc_alloc_table_byte_len;
            } else if (n_blocks == 2) {
                pair_hint_set(area, area->gc_alloc_table_byte_len);
            } else {
                run_hint_set(area, n_blocks, area->gc_alloc_table_byte_len, exact);
            }
        }
        if (!collected) {
            gc_collect();
            collected = true;
        } else if (!added && gc_try_add_heap(n_bytes)) {
            added = true;
        } else {
            return nullptr;
        }
    }

found:
    if (n_blocks > 2) {
        // This was the first fit, and it is taken now.
        run_hint_set(area, n_blocks, (end_block + 1) / BLOCKS_PER_ATB, exact);
    }
    return take_run(area, end_block, n_blocks, pair, alloc_flags);
}

static inline void poison_blocks(ko_state_mem_area_t *area, size_t first, size_t n) {
    if (KORIN_GC_STRESS) {
        std::memset(AREA_PTR(area, first), GC_POISON_BYTE, n * BYTES_PER_BLOCK);
    }
}

// Frees the tails from block on, which begins a table byte, a word at a time: sixteen tails by a
// store, and the word where the chunk ends by one write of its leading tails. Returns the first
// block not freed. The gap byte after the table reads as free.
static inline size_t free_tail_bytes(ko_state_mem_area_t *area, size_t block) {
    uint8_t *atb = area->gc_alloc_table_start;
    size_t len = area->gc_alloc_table_byte_len;
    size_t first = block;
    size_t i = block / BLOCKS_PER_ATB;
    for (;;) {
        uint32_t w;
        if (i + 4 > len) {
            break;
        }
        std::memcpy(&w, atb + i, sizeof(w));
        if (w != ATB_ALL_TAILS * 0x01010101u) {
            // Bit 2k is set when block k of the word is not a tail; some block is not.
            uint32_t stop = ~((w >> 1) & ~w) & 0x55555555u;
            unsigned bits = static_cast<unsigned>(__builtin_ctz(stop));
            w &= ~((1u << bits) - 1);
            std::memcpy(atb + i, &w, sizeof(w));
            block = i * BLOCKS_PER_ATB + bits / 2;
            poison_blocks(area, first, block - first);
            return block;
        }
        std::memset(atb + i, 0, sizeof(w));
        i += 4;
    }
    while (atb[i] == ATB_ALL_TAILS) {
        atb[i++] = 0;
    }
    poison_blocks(area, first, i * BLOCKS_PER_ATB - first);
    return i * BLOCKS_PER_ATB;
}

void gc_free(void *ptr) {
    if (KO_STATE_THREAD(gc_lock_depth) >= 2) {
        return;
    }
    if (ptr == nullptr) {
        return;
    }
    if (ptr == resized_chunk) {
        resized_forget();
    }
    gc_free_epoch++;
    ko_state_mem_area_t *area = gc_get_ptr_area(ptr);
    GC_ASSERT(area != nullptr);
    size_t block = AREA_BLOCK(area, ptr);
    GC_ASSERT(ATB_GET_KIND(area, block) == AT_HEAD ||
              (ATB_GET_KIND(area, block) == AT_MARK && (KO_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG)));

    ftb_clear(area, block);
    if (area != KO_STATE_MEM(gc_last_free_area)) {
        last_free_area_set(&KO_STATE_MEM(area));
    }
    if (block / BLOCKS_PER_ATB < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = block / BLOCKS_PER_ATB;
    }
    pair_hint_lower(area, block);
    size_t head = block;
    // The gap byte after the last ATB byte reads as free, so a chunk at the area's end stops there.
    do {
        atb_any_to_free(area, block);
        gc_poison(area, block);
        block++;
    } while (block % BLOCKS_PER_ATB != 0 && ATB_GET_KIND(area, block) == AT_TAIL);
    if (block % BLOCKS_PER_ATB == 0 && ATB_GET_KIND(area, block) == AT_TAIL) {
        for (block = free_tail_bytes(area, block); ATB_GET_KIND(area, block) == AT_TAIL; block++) {
            atb_any_to_free(area, block);
            gc_poison(area, block);
        }
    }
    area_blocks_freed(area, head, block - 1);
    gc_perfetto_emit_heap_stats();
}

// The number of blocks of the chunk whose head is at block. Sixteen blocks are read at once:
// a buffer that grows a little at a time is measured again at every step, and marking measures
// every chunk of more than one block.
static size_t chunk_blocks(const ko_state_mem_area_t *area, size_t block) {
    size_t len = area->gc_alloc_table_byte_len;
    size_t i = (block + 1) / BLOCKS_PER_ATB;
    size_t skip = (block + 1) % BLOCKS_PER_ATB;  // blocks of table byte i before the count starts
    size_t n = 1;
    while (i < len) {
        // Bit 2k is set when block k from the start of the count is a tail; blocks past the
        // table read as in use, and those shifted in at the top as free.
        uint32_t w = atb_word(area, i) >> (2 * skip);
        uint32_t stop = ~((w >> 1) & ~w) & 0x55555555u;
        size_t tails = stop == 0 ? 16 : static_cast<size_t>(__builtin_ctz(stop)) / 2;
        size_t avail = 16 - skip;
        if (tails < avail) {
            return n + tails;
        }
        n += avail;
        i += 4;
        skip = 0;
    }
    return n;
}

// Whether the need blocks from first on are all free; blocks past the area's end are not. Sixteen
// blocks are read at once.
static inline bool blocks_free(const ko_state_mem_area_t *area, size_t first, size_t need) {
    size_t i = first / BLOCKS_PER_ATB;
    size_t skip = first % BLOCKS_PER_ATB;  // blocks of table byte i before first
    while (need > 0) {
        if (i >= area->gc_alloc_table_byte_len) {
            return false;
        }
        uint32_t f = free_bits(atb_word(area, i)) >> (2 * skip);
        size_t k = std::min(need, 16 - skip);
        uint32_t want = k == 16 ? 0x55555555u : 0x55555555u & ((1u << (2 * k)) - 1);
        if ((f & want) != want) {
            return false;
        }
        need -= k;
        i += 4;
        skip = 0;
    }
    return true;
}

// Moves the chunk of n_blocks at (area, block) to a new chunk of n_bytes of the same kind;
// null, the old chunk intact, when none can be had.
__attribute__((noinline)) static void *realloc_move(ko_state_mem_area_t *area, size_t block, void *ptr_in,
                                                    size_t n_bytes, size_t n_blocks) {
    unsigned int flags = 0;
    if (FTB_GET(area, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!CTB_GET(area, block)) {
        flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    void *ptr_out = gc_alloc(n_bytes, flags);
    if (ptr_out == nullptr) {
        return nullptr;
    }
    std::memcpy(ptr_out, ptr_in, n_blocks * BYTES_PER_BLOCK);
    gc_free(ptr_in);
    return ptr_out;
}

static void *gc_realloc_measured(void *ptr_in, size_t n_bytes, bool allow_move, size_t *out_blocks,
                                 ko_state_mem_area_t **out_area);

void *gc_realloc(void *ptr_in, size_t n_bytes, bool allow_move) {
    size_t blocks = 0;
    ko_state_mem_area_t *area = nullptr;
    void *ret = gc_realloc_measured(ptr_in, n_bytes, allow_move, &blocks, &area);
    if (blocks != 0) {
        resized_chunk = ret != nullptr ? ret : ptr_in;
        resized_blocks = blocks;
        resized_area = area;
    }
    return ret;
}

// gc_realloc; stores the length of the chunk it leaves in *out_blocks, or leaves that 0 when it
// did not measure one, and its area in *out_area when that is known.
static void *gc_realloc_measured(void *ptr_in, size_t n_bytes, bool allow_move, size_t *out_blocks,
                                 ko_state_mem_area_t **out_area) {
    if (ptr_in == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr_in);
        return nullptr;
    }
    if (KO_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    bool known = ptr_in == resized_chunk;
    ko_state_mem_area_t *area = known && resized_area != nullptr ? resized_area : gc_get_ptr_area(ptr_in);
    GC_ASSERT(area != nullptr);
    *out_area = area;
    size_t block = AREA_BLOCK(area, ptr_in);
    GC_ASSERT(ATB_GET_KIND(area, block) == AT_HEAD);

    // Rounded without wrapping: a size near SIZE_MAX must never look like a shrink.
    size_t new_blocks = bytes_to_blocks(n_bytes);

    size_t n_blocks = known ? resized_blocks : chunk_blocks(area, block);
    *out_blocks = n_blocks;

    if (new_blocks == n_blocks) {
        return ptr_in;
    }

    if (new_blocks < n_blocks) {
        *out_blocks = new_blocks;
        gc_free_epoch++;
        for (size_t bl = block + new_blocks; bl < block + n_blocks; bl++) {
            atb_any_to_free(area, bl);
            gc_poison(area, bl);
        }
        if (area != KO_STATE_MEM(gc_last_free_area)) {
            last_free_area_set(&KO_STATE_MEM(area));
        }
        if ((block + new_blocks) / BLOCKS_PER_ATB < area->gc_last_free_atb_index) {
            area->gc_last_free_atb_index = (block + new_blocks) / BLOCKS_PER_ATB;
        }
        pair_hint_lower(area, block + new_blocks);
        area_blocks_freed(area, block + new_blocks, block + n_blocks - 1);
        gc_perfetto_emit_heap_stats();
        return ptr_in;
    }

    // Grows into the free blocks right after the chunk when there are enough of them.
    if (blocks_free(area, block + n_blocks, new_blocks - n_blocks)) {
        *out_blocks = new_blocks;
        atb_free_to_tails(area, block + n_blocks, block + new_blocks - 1);
        if (block + new_blocks - 1 > area->gc_last_used_block) {
            area->gc_last_used_block = block + new_blocks - 1;
        }
        zero_blocks(static_cast<uint8_t *>(ptr_in) + n_blocks * BYTES_PER_BLOCK, new_blocks - n_blocks);
        gc_perfetto_emit_heap_stats();
        return ptr_in;
    }

    if (!allow_move) {
        return nullptr;
    }
    void *ptr_out = realloc_move(area, block, ptr_in, n_bytes, n_blocks);
    if (ptr_out != nullptr) {
        *out_blocks = new_blocks;
        *out_area = nullptr;
    }
    return ptr_out;
}

// ---- Statistics -----------------------------------------------------------------------------

void gc_info(gc_info_t *info) {
    std::memset(info, 0, sizeof(*info));
    for (const ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        info->total += static_cast<size_t>(area->gc_pool_end - area->gc_pool_start);
        size_t blocks = gc_area_blocks(area);
        size_t len = 0;
        size_t len_free = 0;
        for (size_t bl = 0; bl < blocks; bl++) {
            int kind = ATB_GET_KIND(area, bl);
            switch (kind) {
                case AT_FREE:
                    info->free++;
                    len_free++;
                    len = 0;
                    break;
                case AT_HEAD:
                    info->used++;
                    len = 1;
                    break;
                case AT_TAIL:
                    info->used++;
                    len++;
                    break;
                default: break;
            }
            int next = bl + 1 < blocks ? ATB_GET_KIND(area, bl + 1) : -1;
            if (next == -1 || next == AT_FREE || next == AT_HEAD) {
                if (len == 1) {
                    info->num_1block++;
                } else if (len == 2) {
                    info->num_2block++;
                }
                if (len > info->max_block) {
                    info->max_block = len;
                }
            }
            if (next == -1 || next == AT_HEAD) {
                if (len_free > info->max_free) {
                    info->max_free = len_free;
                }
                len_free = 0;
            }
        }
    }
    info->used *= BYTES_PER_BLOCK;
    info->free *= BYTES_PER_BLOCK;
    info->max_new_split = gc_get_max_new_split();
}

// ---- Collection -----------------------------------------------------------------------------

// Root runs and chunks are read four words at a time: a word may point at a block only when it
// is a multiple of 16 within the heap's bounds, and most words are not, so only the words that
// pass go on to the test against the areas.
static_assert(WORDS_PER_BLOCK % 4 == 0, "a chunk is whole groups of four words");

struct word_filter_t {
#ifdef __SSE2__
    __m128i lo;
    __m128i span;  // with the top bit flipped, for a signed compare
#else
    uintptr_t lo;
    uintptr_t span;
#endif
};

static inline word_filter_t word_filter_take(void) {
#ifdef __SSE2__
    const __m128i top = _mm_set1_epi32(INT32_MIN);
    return {_mm_set1_epi32(static_cast<int>(mark_lo)),
            _mm_xor_si128(_mm_set1_epi32(static_cast<int>(mark_span / BYTES_PER_BLOCK)), top)};
#else
    return {mark_lo, mark_span};
#endif
}

static inline bool word_may_point(uintptr_t v) {
    return (v & (BYTES_PER_BLOCK - 1)) == 0 && v - mark_lo < mark_span;
}

// Bit k is set when word k of the four from w may point at a block.
static inline unsigned words_may_point(const word_filter_t &f, void *const *w) {
#ifdef __SSE2__
    const __m128i top = _mm_set1_epi32(INT32_MIN);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w));
    // x = v - lo is a multiple of 16 below span when x rotated right by four bits, whose low bits
    // then stand at the top, is below span / 16; unsigned, as a signed compare of both sides
    // with the top bit flipped.
    __m128i x = _mm_sub_epi32(v, f.lo);
    __m128i r = _mm_or_si128(_mm_srli_epi32(x, 4), _mm_slli_epi32(x, 28));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(_mm_xor_si128(r, top), f.span))));
#else
    unsigned m = 0;
    for (unsigned k = 0; k < 4; ++k) {
        uintptr_t v = reinterpret_cast<uintptr_t>(w[k]);
        m |= static_cast<unsigned>((v & (BYTES_PER_BLOCK - 1)) == 0 && v - f.lo < f.span) << k;
    }
    return m;
#endif
}

// Set when a child that found the mark stack full was marked and left unscanned; only a pass
// over every marked block finds it again.
static bool marked_unscanned;  // one collection: cleared as each starts

// Chunks whose scan found the mark stack full, with the word at which the first child that found
// no room stands; every word before it has been dealt with. The rescan reads each on from there.
// When this list is full, a child that finds no room is marked and left unscanned instead.
struct partly_scanned_t {
    ko_state_mem_area_t *area;
    size_t block;
    size_t word;
};
#define GC_PARTLY_SCANNED (16)
static partly_scanned_t partly_scanned[GC_PARTLY_SCANNED];  // one collection: emptied as each starts
static size_t n_partly_scanned;                             // one collection, with partly_scanned

// The state of a mark: the depth of the mark stack, and the overflow records kept in locals while
// marking runs.
struct mark_walk_t {
    size_t sp;
    size_t n_partly_scanned;
    bool marked_unscanned;
};

// Scans the marked head at (area, block) from first_word: every child that is an unmarked head is
// marked and pushed, or when the stack is full, noted for later.
[[gnu::always_inline]] static inline void scan_chunk(ko_state_mem_area_t *area, size_t block, size_t first_word,
                                                     const word_filter_t &filter, mark_walk_t &walk) {
    // The kinds of the two blocks after the head; the gap byte after the table ends a count that
    // reaches the area's end.
    uint16_t pair;
    std::memcpy(&pair, area->gc_alloc_table_start + block / BLOCKS_PER_ATB, sizeof(pair));
    unsigned next = static_cast<unsigned>(pair) >> (ATB_BLOCK_SHIFT(block) + 2);
    size_t n_blocks;
    if ((next & 3) != AT_TAIL) {
        n_blocks = 1;
    } else if (((next >> 2) & 3) != AT_TAIL) {
        n_blocks = 2;
    } else {
        n_blocks = chunk_blocks(area, block);
        GC_ASSERT(block + n_blocks <= gc_area_blocks(area));
    }
    void **ptrs = reinterpret_cast<void **>(AREA_PTR(area, block));
    void **end = ptrs + n_blocks * WORDS_PER_BLOCK;
    void **group = ptrs + first_word / 4 * 4;
    unsigned m = words_may_point(filter, group) & (0xfu << (first_word % 4));
    for (;;) {
        for (; m != 0; m &= m - 1) {
            unsigned k = static_cast<unsigned>(__builtin_ctz(m));
            void *p = group[k];
            // A child lies in its parent's area more often than not, so that area is tried first.
            ko_state_mem_area_t *p_area = area;
            if (static_cast<uint8_t *>(p) < area->gc_pool_start || static_cast<uint8_t *>(p) >= area->gc_pool_end) {
                p_area = block_area(p);
                if (p_area == nullptr) {
                    continue;
                }
            }
            size_t p_block = AREA_BLOCK(p_area, p);
            if (ATB_GET_KIND(p_area, p_block) != AT_HEAD) {
                continue;
            }
            if (walk.sp < KO_GC_STACK_SIZE) {
                atb_head_to_mark(p_area, p_block);
                KO_STATE_MEM(gc_area_stack)[walk.sp] = p_area;
                KO_STATE_MEM(gc_block_stack)[walk.sp] = p_block;
                walk.sp++;
            } else if (walk.n_partly_scanned < GC_PARTLY_SCANNED) {
                // The rest of this chunk is read later, from this word on.
                KO_STATE_MEM(gc_stack_overflow) = 1;
                partly_scanned[walk.n_partly_scanned++] = {area, block, static_cast<size_t>(group + k - ptrs)};
                return;
            } else {
                KO_STATE_MEM(gc_stack_overflow) = 1;
                atb_head_to_mark(p_area, p_block);
                walk.marked_unscanned = true;
            }
        }
        group += 4;
        if (group == end) {
            return;
        }
        m = words_may_point(filter, group);
    }
}

// Marks everything reachable from the marked head at (area, block), reading its words from
// first_word, depth first with the fixed mark stack.
static void gc_mark_from(ko_state_mem_area_t *area, size_t block, size_t first_word) {
    const word_filter_t filter = word_filter_take();
    mark_walk_t walk = {0, n_partly_scanned, marked_unscanned};
    if (CTB_GET(area, block)) {
        scan_chunk(area, block, first_word, filter, walk);
    }
    while (walk.sp > 0) {
        walk.sp--;
        area = KO_STATE_MEM(gc_area_stack)[walk.sp];
        block = KO_STATE_MEM(gc_block_stack)[walk.sp];
        if (CTB_GET(area, block)) {
            scan_chunk(area, block, 0, filter, walk);
        }
    }
    n_partly_scanned = walk.n_partly_scanned;
    marked_unscanned = walk.marked_unscanned;
}

// Marks the head found at (area, block) and everything reachable from it. A child that finds the
// stack full is left for gc_deal_with_stack_overflow, which completes the marking.
static void gc_mark_subtree(ko_state_mem_area_t *area, size_t block) {
    gc_mark_from(area, block, 0);
}

void gc_collect_start_common(void) {
    GC_ASSERT((KO_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) == 0);
    KO_STATE_THREAD(gc_lock_depth) |= GC_COLLECT_FLAG;
    KO_STATE_MEM(gc_stack_overflow) = 0;
    mark_bounds_take();
    n_partly_scanned = 0;
    marked_unscanned = false;
}

void gc_collect_start(void) {
    gc_collect_start_common();
    void **roots = ko_state_root_start();
    gc_collect_root(roots, static_cast<size_t>(ko_state_root_end() - roots));
    gc_collect_root(reinterpret_cast<void **>(&ko_state_port), KO_STATE_PORT_WORDS);
    gc_collect_root(reinterpret_cast<void **>(&ko_static_GeneratorExit_obj),
                    sizeof(ko_static_GeneratorExit_obj) / sizeof(void *));
    void **ps = reinterpret_cast<void **>(KO_STATE_THREAD(pystack_start));
    void **pc = reinterpret_cast<void **>(KO_STATE_THREAD(pystack_cur));
    if (ps != nullptr) {
        gc_collect_root(ps, static_cast<size_t>(pc - ps));
    }
    gc_collect_root(finalise_later, n_finalise_later);
    n_finalise_later_marked = n_finalise_later;
}

// Marks the chunk a root word that may point at a block points at, and what it reaches. Most
// such words on the machine stack are stale copies of pointers to chunks already marked.
static inline void gc_mark_root(void *p) {
    ko_state_mem_area_t *area = block_area(p);
    if (area == nullptr) {
        return;
    }
    size_t block = AREA_BLOCK(area, p);
    if (ATB_GET_KIND(area, block) == AT_HEAD) {
        atb_head_to_mark(area, block);
        gc_mark_subtree(area, block);
    }
}

void gc_collect_root(void **ptrs, size_t len) {
    const word_filter_t filter = word_filter_take();
    void **w = ptrs;
    void **end = ptrs + len;
    // In order; marking writes none of the words a root scan reads. Long runs, the machine stack
    // above all, are read eight words a step.
    for (; end - w >= 8; w += 8) {
        unsigned m = words_may_point(filter, w) | words_may_point(filter, w + 4) << 4;
        for (; m != 0; m &= m - 1) {
            gc_mark_root(w[__builtin_ctz(m)]);
        }
    }
    for (; end - w >= 4; w += 4) {
        for (unsigned m = words_may_point(filter, w); m != 0; m &= m - 1) {
            gc_mark_root(w[__builtin_ctz(m)]);
        }
    }
    for (; w != end; ++w) {
        if (word_may_point(reinterpret_cast<uintptr_t>(*w))) {
            gc_mark_root(*w);
        }
    }
}

void gc_collect_ptr(void *ptr) {
    gc_collect_root(&ptr, 1);
}

// Completes the marking that a full mark stack left undone: the partly scanned chunks are read
// on from where they stopped, and while children were marked without a scan, every marked block
// is scanned again, until nothing is left undone.
static void gc_deal_with_stack_overflow(void) {
    for (;;) {
        if (n_partly_scanned > 0) {
            partly_scanned_t c = partly_scanned[--n_partly_scanned];
            gc_mark_from(c.area, c.block, c.word);
            continue;
        }
        if (!marked_unscanned) {
            break;
        }
        marked_unscanned = false;
        for (ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
            // Table bytes without a marked block are passed over; a byte's blocks can only be
            // marked by the calls made for blocks at or after it, so reading it once is enough.
            const uint8_t *atb = area->gc_alloc_table_start;
            size_t len = area->gc_alloc_table_byte_len;
            for (size_t i = 0; i < len; i++) {
                if ((atb[i] & (atb[i] >> 1) & 0x55u) == 0) {
                    continue;
                }
                for (size_t bl = i * BLOCKS_PER_ATB; bl < (i + 1) * BLOCKS_PER_ATB; bl++) {
                    if (ATB_GET_KIND(area, bl) == AT_MARK) {
                        gc_mark_subtree(area, bl);
                    }
                }
            }
        }
    }
    KO_STATE_MEM(gc_stack_overflow) = 0;
}

// Calls __del__ of every unreachable object that carries the finaliser flag, in area and then
// address order, before anything is freed. True when one was called.
static bool gc_sweep_run_finalisers(void) {
    if (!finalisers_pending) {
        return false;
    }
    bool called = false;
    bool left = false;  // a reachable head keeps its bit for a later scan
    for (ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        GC_ASSERT(area->gc_last_used_block <= gc_area_blocks(area));
        if (gc_area_blocks(area) == 0) {
            continue;
        }
        uint8_t *ftb = area->gc_finaliser_table_start;
        size_t last_byte = area->gc_last_used_block / BLOCKS_PER_FTB;
        for (size_t i = 0; i <= last_byte; i++) {
            // Four clear bytes are passed over at once; nothing sets a bit while finalisers run.
            uint32_t w;
            if (i + 4 <= last_byte + 1 && (std::memcpy(&w, ftb + i, sizeof(w)), w == 0)) {
                i += 3;
                continue;
            }
            // Read the byte afresh for every bit: a finaliser may free other chunks.
            for (size_t j = 0; (ftb[i] >> j) != 0; j++) {
                if (((ftb[i] >> j) & 1) == 0) {
                    continue;
                }
                size_t block = i * BLOCKS_PER_FTB + j;
                if (ATB_GET_KIND(area, block) != AT_HEAD) {
                    continue;
                }
                ko_obj_base_t *obj = reinterpret_cast<ko_obj_base_t *>(AREA_PTR(area, block));
                if (obj->type != nullptr) {
                    ko_obj_t dest[2];
                    ko_load_method_maybe(KO_OBJ_FROM_PTR(obj), KO_QSTR___del__, dest);
                    if (dest[0] != KO_OBJ_NULL) {
                        ko_call_function_1_protected(dest[0], dest[1]);
                        called = true;
                    }
                }
                // A finaliser kept alive for a later collection (gc_finalise_later) runs again then.
                if (ATB_GET_KIND(area, block) != AT_MARK) {
                    ftb_clear(area, block);
                }
            }
            left = left || ftb[i] != 0;
        }
    }
    finalisers_pending = left;
    return called;
}

// The sweep of one table byte, four blocks, for each byte value and whether the byte continues a
// chunk being freed: the byte afterwards (bits 0-7), whether the chunk being freed goes on into
// the next byte (bit 8), one more than the position of the last block still in use (bits 9-11)
// and whether a live chunk starts in it (bit 12).
struct sweep_step_t {
    uint16_t bits[2][256];
};

static constexpr sweep_step_t make_sweep_steps() {
    sweep_step_t t{};
    for (unsigned in_free = 0; in_free < 2; ++in_free) {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned out = b, free_tail = in_free, last = 0, live = 0;
            for (unsigned k = 0; k < 4; ++k) {
                unsigned kind = (b >> (2 * k)) & 3;
                if (kind == AT_HEAD) {
                    free_tail = 1;
                    out &= ~(3u << (2 * k));
                } else if (kind == AT_TAIL) {
                    if (free_tail) {
                        out &= ~(3u << (2 * k));
                    } else {
                        last = k + 1;
                    }
                } else if (kind == AT_MARK) {
                    out &= ~(2u << (2 * k));
                    free_tail = 0;
                    last = k + 1;
                    live = 1;
                }
            }
            t.bits[in_free][b] = static_cast<uint16_t>(out | (free_tail << 8) | (last << 9) | (live << 12));
        }
    }
    return t;
}

static constexpr sweep_step_t sweep_steps = make_sweep_steps();

// The sweep of sixteen blocks, a table word, with the same rules as sweep_steps: an unmarked head
// and the blocks after it up to the next head or mark are freed (the word's first blocks too when
// *free_tail says a chunk being freed goes on into it), and marked heads become heads. Sets
// *free_tail for the next word, and in *live bit 2k for each block k still in use.
static inline uint32_t sweep_word(uint32_t w, bool *free_tail, uint32_t *live) {
    constexpr uint32_t low = 0x55555555u;
    uint32_t marks = w & (w >> 1) & low;
    uint32_t heads = w & ~(w >> 1) & low;
    uint32_t tails = (w >> 1) & ~w & low;
    // A freed run starts at each unmarked head, and at block 0 when a chunk is being freed, and
    // runs over the blocks that are not marked. Adding the starts to those blocks, two bits
    // each, carries through every run and clears it; a start inside a run stays set, so the
    // starts are added back.
    uint32_t open = ~marks & low;
    uint32_t open2 = open | (open << 1);
    uint32_t starts = heads | (*free_tail ? open & 1u : 0u);
    uint32_t freed = ((open2 & ~(open2 + starts)) & low) | starts;
    *free_tail = (freed >> 30) != 0;
    *live = marks | (tails & ~freed);
    return w & ~(freed | (freed << 1)) & ~(marks << 1);
}

// Frees every unmarked chunk, unmarks the live ones, recomputes each area's high-water mark and
// returns extra areas left with nothing in them. Whole table bytes go through sweep_steps; the
// stress build frees block by block to poison what it frees.
static void gc_sweep_free_blocks(void) {
    bool free_tail = false;
    ko_state_mem_area_t *prev = nullptr;
    ko_state_mem_area_t *area = &KO_STATE_MEM(area);
    while (area != nullptr) {
        GC_ASSERT(area->gc_last_used_block <= gc_area_blocks(area));
        size_t last_used = 0;
        bool in_use = false;
        size_t end = gc_area_blocks(area) == 0 ? 0 : area->gc_last_used_block + 1;
        size_t bl = 0;
        if (!KORIN_GC_STRESS) {
            uint8_t *atb = area->gc_alloc_table_start;
            size_t n_bytes = end / BLOCKS_PER_ATB;
            size_t i = 0;
            for (; i + 4 <= n_bytes; i += 4) {
                uint32_t w;
                std::memcpy(&w, atb + i, sizeof(w));
                if ((w & (w >> 1) & 0x55555555u) == 0 && (free_tail || w == 0)) {
                    // No mark, and a chunk being freed goes on into the word: all of it is freed.
                    if (w != 0) {
                        std::memset(atb + i, 0, sizeof(w));
                    }
                    continue;
                }
                uint32_t live;
                w = sweep_word(w, &free_tail, &live);
                std::memcpy(atb + i, &w, sizeof(w));
                if (live != 0) {
                    last_used = i * BLOCKS_PER_ATB + static_cast<size_t>(31 - __builtin_clz(live)) / 2;
                    // Of the blocks in use, only the heads have their low bit set.
                    in_use = in_use || (w & live) != 0;
                }
            }
            for (; i < n_bytes; ++i) {
                if (atb[i] == 0) {
                    continue;
                }
                unsigned step = sweep_steps.bits[free_tail][atb[i]];
                atb[i] = static_cast<uint8_t>(step);
                free_tail = (step >> 8) & 1;
                if ((step >> 9) & 7) {
                    last_used = i * BLOCKS_PER_ATB + ((step >> 9) & 7) - 1;
                }
                in_use = in_use || (step >> 12) != 0;
            }
            bl = end / BLOCKS_PER_ATB * BLOCKS_PER_ATB;
        }
        for (; bl < end; bl++) {
            switch (ATB_GET_KIND(area, bl)) {
                case AT_HEAD:
                    free_tail = true;
                    atb_any_to_free(area, bl);
                    gc_poison(area, bl);
                    break;
                case AT_TAIL:
                    if (free_tail) {
                        atb_any_to_free(area, bl);
                        gc_poison(area, bl);
                    } else {
                        last_used = bl;
                    }
                    break;
                case AT_MARK:
                    atb_mark_to_head(area, bl);
                    free_tail = false;
                    last_used = bl;
                    in_use = true;
                    break;
                default: break;
            }
        }
        area->gc_last_used_block = last_used;
        ko_state_mem_area_t *next = area->next;
        // Reading what the sweep wrote again would cost more than the searches that follow
        // pay for marks left set: each clears a group it finds full.
        free_summary_t *summary = summary_of(area);
        if (!in_use && prev != nullptr) {
            prev->next = next;
            if (summary != nullptr) {
                summary->area = nullptr;
            }
            port_free(area);
        } else {
            prev = area;
            if (summary != nullptr) {
                summary_all_free(summary);
            }
        }
        area = next;
    }
}

bool gc_finalise_later(void *obj) {
    if ((KO_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) == 0 || final_sweep) {
        return false;
    }
    if (n_finalise_later == GC_FINALISE_LATER_MAX) {
        // No room to keep it here: it is kept alive with its finaliser, and a collection made once
        // these have run finds it again (gc_run_finalisers_later).
        gc_collect_ptr(obj);
        gc_deal_with_stack_overflow();
        finalisers_deferred = true;
    } else {
        finalise_later[n_finalise_later++] = obj;
    }
    gc_finalisers_waiting = true;
    // The interpreter runs them at its next background check.
    ko_background_wanted = 1;
    return true;
}

void gc_hold_finalisers_later(void) {
    finalisers_held++;
}

void gc_release_finalisers_later(void) {
    if (--finalisers_held == 0 && gc_finalisers_waiting) {
        ko_background_wanted = 1;
    }
}

static bool wanted_any(const void *obj) {
    (void)obj;
    return true;
}

void gc_run_finalisers_later_of(bool (*wanted)(const void *obj)) {
    if (finalisers_held != 0) {
        return;
    }
    for (;;) {
        // Taken out first: a finaliser run now may ask to run later again, in a collection of its
        // own.
        for (size_t i = n_finalise_later; i-- > 0;) {
            void *obj = finalise_later[i];
            if (i >= n_finalise_later || !wanted(obj)) {
                continue;
            }
            finalise_later[i] = finalise_later[--n_finalise_later];
            finalise_later[n_finalise_later] = nullptr;
            ko_obj_t dest[2];
            ko_load_method_maybe(KO_OBJ_FROM_PTR(obj), KO_QSTR___del__, dest);
            if (dest[0] != KO_OBJ_NULL) {
                ko_call_function_1_protected(dest[0], dest[1]);
            }
        }
        if (!finalisers_deferred || n_finalise_later != 0) {
            break;
        }
        // The objects that found no room wait, finalisers and all, for a collection to find them.
        finalisers_deferred = false;
        gc_collect();
    }
    gc_finalisers_waiting = n_finalise_later != 0 || finalisers_deferred;
}

void gc_run_finalisers_later(void) {
    gc_run_finalisers_later_of(wanted_any);
}

void gc_run_finalisers_of(bool (*wanted)(const void *obj)) {
    for (ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        if (gc_area_blocks(area) == 0) {
            continue;
        }
        uint8_t *ftb = area->gc_finaliser_table_start;
        // Read afresh at every step: a finaliser may allocate, free and collect.
        for (size_t block = 0; block <= area->gc_last_used_block; block++) {
            if ((ftb[block / BLOCKS_PER_FTB] >> (block & 7) & 1) == 0 || ATB_GET_KIND(area, block) == AT_FREE ||
                ATB_GET_KIND(area, block) == AT_TAIL) {
                continue;
            }
            ko_obj_base_t *obj = reinterpret_cast<ko_obj_base_t *>(AREA_PTR(area, block));
            if (obj->type == nullptr || !wanted(obj)) {
                continue;
            }
            ftb_clear(area, block);
            ko_obj_t dest[2];
            ko_load_method_maybe(KO_OBJ_FROM_PTR(obj), KO_QSTR___del__, dest);
            if (dest[0] != KO_OBJ_NULL) {
                ko_call_function_1_protected(dest[0], dest[1]);
            }
        }
    }
}

void gc_collect_end(void) {
    gc_deal_with_stack_overflow();
    bool finalised = gc_sweep_run_finalisers();
    // What the finalisers kept for later stays, with everything it reaches.
    if (n_finalise_later > n_finalise_later_marked) {
        gc_collect_root(finalise_later + n_finalise_later_marked, n_finalise_later - n_finalise_later_marked);
        gc_deal_with_stack_overflow();
    }
    gc_sweep_free_blocks();
    gc_free_epoch++;
    gc_sweep_epoch++;
    last_free_area_set(&KO_STATE_MEM(area));
    for (ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        area->gc_last_free_atb_index = 0;
    }
    pair_hints_clear();
    resized_forget();
    KO_STATE_THREAD(gc_lock_depth) &= static_cast<uint16_t>(~GC_COLLECT_FLAG);
    gc_perfetto_emit_heap_stats();
    if (finalised) {
        // A finaliser ran deep code (a file's close) whose words hold the addresses of the chunks
        // just freed.
        gc_scrub_stack(GC_SCRUB_STACK_BYTES);
    }
}

void gc_sweep_all(void) {
    final_sweep = true;
    n_finalise_later = 0;
    n_finalise_later_marked = 0;
    gc_collect_start_common();
    gc_collect_end();
    final_sweep = false;
    gc_finalisers_waiting = false;
    finalisers_deferred = false;
}
