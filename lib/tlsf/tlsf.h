// Two-level segregated-fit allocator: O(1) malloc and free over one or more pools.
//
// Every block carries one 32-bit header word in front of its payload, and block sizes
// (header included) are multiples of 16, so every pointer handed out is 16-byte aligned.
// A free block keeps its list links in its payload and its size in its last word, so
// neighbours merge at once when a block is freed: no two free blocks are ever adjacent.
//
// Requests are rounded up to the lower bound of the next size class before the search,
// so any block found is large enough without scanning a list. The price is that a free
// block only serves requests up to the lower bound of its own class; tlsf_fit_size says
// exactly how large that is.
#pragma once

#include <cstddef>

typedef void *tlsf_t;
typedef void *pool_t;

// Called for each block of a pool in address order: `ptr` is the payload, `size` the
// payload size (the largest request the block could hold by itself), `used` 0 for a free
// block. Returning false ends the walk.
typedef bool (*tlsf_walker)(void *ptr, size_t size, int used, void *user);

// Bytes of control record for an allocator whose pools hold at most `max_bytes` bytes each
// (0: no limit below 2 GiB). Larger limits cost a few more list heads.
size_t tlsf_size(size_t max_bytes);

// Builds the control record at `mem` (word-aligned internally); null when `mem` is null.
tlsf_t tlsf_create(void *mem, size_t max_bytes);
// Control record at the front of [mem, mem + bytes), the rest as the first pool.
// Null when the memory is too small for both or the pool is refused.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_bytes);
// The first pool given to the allocator, or null when it has none.
pool_t tlsf_get_pool(tlsf_t tlsf);

// Adds [mem, mem + bytes) as a further pool; `mem` may have any alignment, the pool trims
// its ends. Null when the region is too small, larger than the allocator's limit, or
// would wrap the address space.
pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);
// Takes a pool back; only a pool with no block in use is removed, others are left alone.
void tlsf_remove_pool(tlsf_t tlsf, pool_t pool);

// A 16-byte-aligned block of at least `bytes` bytes, or null when no free block fits,
// when `bytes` is 0, or when `bytes` is beyond tlsf_block_size_max. Contents not cleared.
void *tlsf_malloc(tlsf_t tlsf, size_t bytes);
// Null `ptr`: tlsf_malloc. Size 0: frees the block and returns null. Otherwise the block
// shrunk or grown in place when it can be, else moved with min(old, new) bytes kept;
// null when there is no room, the old block then staying valid and unchanged.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size);
// Null is ignored, and so is a pointer that is misaligned or whose block is already free.
void tlsf_free(tlsf_t tlsf, void *ptr);

// Usable bytes of an allocated block (at least what was asked for); 0 for null.
size_t tlsf_block_size(void *ptr);

// The largest request `n` such that tlsf_malloc(tlsf, n) is sure to succeed while a free
// block of payload `size` (as the walker reports it) exists: the lower bound of that
// block's size class less the header word. 0 when `size` is below the smallest block.
// Given the largest free size of all pools, it is the largest request that succeeds now,
// and a request one byte larger fails.
size_t tlsf_fit_size(tlsf_t tlsf, size_t size);

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user);

// Consistency checks: 0 when sound, else the number of faults found.
int tlsf_check(tlsf_t tlsf);
int tlsf_check_pool(pool_t pool);

size_t tlsf_block_size_min(void);         // smallest payload a block has: 12
size_t tlsf_block_size_max(tlsf_t tlsf);  // largest request the allocator can ever satisfy
size_t tlsf_pool_overhead(void);          // most bytes of a pool not in its first block's payload
