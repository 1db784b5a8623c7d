// The collected heap: areas of 16-byte blocks, mark and sweep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/korinport.h"

struct ko_state_mem_area_t {
    ko_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
};

#define KO_GC_STACK_SIZE (64)

// The heap part of the state record: one run, from gc_init to gc_deinit, except as marked.
struct ko_state_mem_t {
    ko_state_mem_area_t area;
    int gc_stack_overflow;                                 // one collection: cleared as each starts
    size_t gc_block_stack[KO_GC_STACK_SIZE];               // one collection: the mark stack
    ko_state_mem_area_t *gc_area_stack[KO_GC_STACK_SIZE];  // one collection, with gc_block_stack
    uint16_t gc_auto_collect_enabled;
    ko_state_mem_area_t *gc_last_free_area;
};

// ---- Geometry and table encodings -----------------------------------------------------------

#define BYTES_PER_BLOCK (16)
#define WORDS_PER_BLOCK (BYTES_PER_BLOCK / sizeof(void *))
#define BLOCKS_PER_ATB (4)
#define BLOCKS_PER_FTB (8)
#define BLOCKS_PER_CTB (8)

// Block states in the allocation table, two bits a block.
#define AT_FREE (0)
#define AT_HEAD (1)
#define AT_TAIL (2)
#define AT_MARK (3)

#define ATB_BLOCK_SHIFT(block) (2 * ((block) & (BLOCKS_PER_ATB - 1)))
#define ATB_GET_KIND(area, block)                                                                                      \
    (((area)->gc_alloc_table_start[(block) / BLOCKS_PER_ATB] >> ATB_BLOCK_SHIFT(block)) & 3)
#define FTB_GET(area, block) (((area)->gc_finaliser_table_start[(block) / BLOCKS_PER_FTB] >> ((block)&7)) & 1)
#define CTB_GET(area, block) (((area)->gc_collect_table_start[(block) / BLOCKS_PER_CTB] >> ((block)&7)) & 1)

// Blocks in an area's pool.
inline size_t gc_area_blocks(const ko_state_mem_area_t *area) {
    return area->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}

// ---- Flags ----------------------------------------------------------------------------------

#define GC_ALLOC_FLAG_HAS_FINALISER (1)
#define GC_ALLOC_FLAG_DO_NOT_COLLECT (2)

// Bit 0 of gc_lock_depth: a collection is under way. The bits above it count held locks.
#define GC_COLLECT_FLAG (1)

// ---- Statistics -----------------------------------------------------------------------------

struct gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;  // in blocks
    size_t num_1block;
    size_t num_2block;
    size_t max_block;  // in blocks
    size_t max_new_split;
};

// ---- Areas and allocation -------------------------------------------------------------------

void gc_init(void *start, void *end);
void gc_deinit(void);
void gc_add(void *start, void *end);
size_t compute_heap_size(size_t total_blocks);
bool gc_try_add_heap(size_t failed_alloc);

bool gc_is_locked(void);
// gc_alloc_possible is inline in py/state.h, beside the state record it reads.

// The allocation entry points take their arguments in registers: they are called everywhere.
[[gnu::regparm(2)]] void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
// Steps whenever blocks are given back (a free, a shrink, a sweep) and when a heap is set up: a
// record keyed by the address of a chunk's contents holds while the count stands still.
extern uint64_t gc_free_epoch;
// Steps at each collection's sweep and when a heap is set up: an object known to be unreachable
// from anywhere but one place keeps its address while the count stands still.
extern uint64_t gc_sweep_epoch;
// gc_alloc(n_bytes, 0) that stores first_word in the chunk's first word, and ends in
// m_malloc_fail when a request of more than 0 bytes finds no room: the allocation of objects and
// of m_malloc.
[[gnu::regparm(2)]] void *gc_alloc_object(size_t n_bytes, const void *first_word);
[[gnu::regparm(1)]] void gc_free(void *ptr);
[[gnu::regparm(3)]] void *gc_realloc(void *ptr_in, size_t n_bytes, bool allow_move);

void gc_info(gc_info_t *info);

bool gc_ptr_on_heap(const void *ptr);
ko_state_mem_area_t *gc_get_ptr_area(const void *ptr);
inline void *gc_get_ptr(void **ptrs, int i) {
    return ptrs[i];
}

// Trace points for a heap tracer; empty in this system.
inline void gc_perfetto_emit_heap_stats(void) {}
inline void gc_perfetto_emit_heap_stopped(void) {}

// The search hint of an area for chunks of two blocks or more: no two free blocks in a row begin
// below its table byte index.
struct gc_pair_hint_t {
    const ko_state_mem_area_t *area;
    size_t index;
};
// The hint of the area where the last search for two blocks found them, while no area before it
// in the chain has two free blocks in a row; null when that is not known. Freeing in another area
// and every collection drop it, and while it is set there is a heap. The inline allocation of
// py/gc_inline.h starts from it.
extern gc_pair_hint_t *gc_pair_first;
// gc_last_free_area, where the inline allocation of one block starts; null in the stress build.
extern ko_state_mem_area_t *gc_block_first;

// ---- Collection -----------------------------------------------------------------------------

void gc_collect_start_common(void);
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);
void gc_sweep_all(void);

// A finaliser that cannot do its work inside a collection (it would run Python code or allocate)
// hands its object here: true when it is kept, through this collection and later ones, until
// gc_run_finalisers_later calls its __del__ again; false outside a collection or in the heap's
// last sweep, and the finaliser does its work at once. Past GC_FINALISE_LATER_MAX waiting objects
// an object is kept alive with its finaliser instead, for a collection that
// gc_run_finalisers_later makes once the others have run.
bool gc_finalise_later(void *obj);
#define GC_FINALISE_LATER_MAX 16
// Whether any finaliser waits; the interpreter's background check then runs them.
extern bool gc_finalisers_waiting;
// Runs the finalisers that wait, outside any collection; none while they are held.
void gc_run_finalisers_later(void);
// The same for the waiting objects for which wanted(object) answers true; the others keep waiting.
void gc_run_finalisers_later_of(bool (*wanted)(const void *obj));
// Held while a volume's device runs Python code of its own (a block device written in Python):
// a dropped file's close would ask that volume again in the middle of its operation. Releasing
// the last hold asks for a background check when finalisers wait.
void gc_hold_finalisers_later(void);
void gc_release_finalisers_later(void);
// Runs, outside any collection, the finaliser of every object on the heap, reachable or not, for
// which wanted(object) answers true; each runs once (its finaliser mark is cleared).
void gc_run_finalisers_of(bool (*wanted)(const void *obj));
// The interpreter's background check, made while ko_background_wanted is set: the finalisers that
// wait, then the queued background work.
inline void ko_background_run(void) {
    if (gc_finalisers_waiting) {
        gc_run_finalisers_later();
    }
    background_callback_run_all();
}
// The same at a jump or a return, taking a run on the port's credit inline when it has one.
inline void ko_background_step(void) {
    if (ko_background_credit != 0 && !__atomic_load_n(&ko_background_kicked, __ATOMIC_RELAXED) &&
        !gc_finalisers_waiting) {
        --ko_background_credit;
        return;
    }
    ko_background_run();
}

// The roots every full collection (gc_collect, py/korinport.h) marks whatever the outside adds:
// the machine registers and stack up to stack_top, and the four state words from vfs_mount_table.
void gc_collect_machine_roots(void);
// Zeroes up to n_bytes of the machine stack below the caller, within the stack's limit. C linkage:
// the collection entry of gc.collect() calls it from assembly.
extern "C" void gc_scrub_stack(size_t n_bytes);
#define GC_SCRUB_STACK_BYTES 8192

// Heap consistency checks stay on in every build: a failed one stops the firmware with a report.
#define GC_ASSERT(cond) KO_ASSERT_OR_FAIL("heap", cond)
