// The outer heap: the supervisor's allocations and the Python heap's areas come from one RAM region.
#include "supervisor/port_heap.h"

#include <cstdint>

#include "lib/tlsf/tlsf.h"

// The board's one region of RAM for the outer heap.
#define TARNWICK_OUTER_HEAP_SIZE (512 * 1024)
// Serves memory from the regions in ram_bounds through one TLSF heap. port_heap_build turns every
// region that is large enough into a pool, and port_malloc, port_free and port_realloc then work
// on the heap those pools share. The build has to come first: until it has run, valid_pool_count
// is zero and the allocating calls answer null. The size queries walk the same pools for the
// largest free block.
static const size_t tarnwick_max_ram_size = TARNWICK_OUTER_HEAP_SIZE;
alignas(16) static uint8_t outer_heap_region[TARNWICK_OUTER_HEAP_SIZE];  // across runs: the outer heap's memory

struct ram_bounds_t {
    uint8_t *start;
    uint8_t *end;
};
static const ram_bounds_t ram_bounds[] = {
    {outer_heap_region, outer_heap_region + sizeof(outer_heap_region)},
};
#define RAM_REGION_COUNT (sizeof(ram_bounds) / sizeof(ram_bounds[0]))

static tlsf_t heap;                     // across runs: built once at start-up
static pool_t pools[RAM_REGION_COUNT];  // across runs, with heap
static uint8_t valid_pool_count;        // across runs, with heap

// Trace hooks for a heap tracer; empty in this firmware.
void perfetto_emit_outer_heap_stats(void) {}

void port_heap_build(port_heap_announce_t announce) {
    for (size_t i = 0; i < RAM_REGION_COUNT; ++i) {
        size_t size = static_cast<size_t>(ram_bounds[i].end - ram_bounds[i].start);
        // A region of 1023 bytes or fewer gets no pool, and its slot in pools stays null.
        if (size <= 0x3ff) {
            if (announce != nullptr) {
                announce("Skipping region because the linker filled it up.\n");
            }
            continue;
        }
        if (announce != nullptr) {
            announce("Init heap at %p - %p with size %d\n", static_cast<void *>(ram_bounds[i].start),
                     static_cast<void *>(ram_bounds[i].end), static_cast<int>(size));
        }
        // The first region accepted also carries TLSF's control structure; later ones only add a
        // pool to it. The count decides this, not i, because region 0 may have been skipped.
        if (valid_pool_count == 0) {
            heap = tlsf_create_with_pool(ram_bounds[i].start, size, tarnwick_max_ram_size);
            pools[i] = tlsf_get_pool(heap);
        } else {
            pools[i] = tlsf_add_pool(heap, ram_bounds[i].start + 4, size - 4);
        }
        ++valid_pool_count;
    }
    perfetto_emit_outer_heap_stats();
}

void port_heap_init_silent(void) {
    port_heap_build(nullptr);
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    if (valid_pool_count == 0) {
        return nullptr;
    }
    void *block = tlsf_malloc(heap, size);
    if (block != nullptr) {
        perfetto_emit_outer_heap_stats();
    }
    return block;
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    if (valid_pool_count != 0) {
        tlsf_free(heap, ptr);
    }
    perfetto_emit_outer_heap_stats();
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (valid_pool_count == 0) {
        return nullptr;
    }
    // A failed resize leaves the old block allocated, so the caller must keep ptr until it has
    // seen the result. TLSF takes a size of 0 as a free and answers null for that too.
    void *block = tlsf_realloc(heap, ptr, size);
    if (block != nullptr) {
        perfetto_emit_outer_heap_stats();
    }
    return block;
}

static bool max_size_walker(void *ptr, size_t size, int used, void *user) {
    (void)ptr;
    size_t *largest = static_cast<size_t *>(user);
    if (!used && size > *largest) {
        *largest = size;
    }
    // True keeps the walk going to the end of the pool.
    return true;
}

size_t port_heap_get_largest_free_size(void) {
    if (valid_pool_count == 0) {
        return 0x10000;
    }
    size_t largest = 0;
    for (size_t i = 0; i < RAM_REGION_COUNT; ++i) {
        if (pools[i] != nullptr) {
            tlsf_walk_pool(pools[i], max_size_walker, &largest);
        }
    }
    // TLSF rounds a request up to a size class when it searches, so a free block may not serve a
    // request of its full size; the raw figure is turned into one that fits.
    return tlsf_fit_size(heap, largest);
}

// The limit is one contiguous block, not the sum of the free memory.
size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}
