// Two-level segregated-fit allocator.
//
// Block layout (sizes include the header word and are multiples of 16):
//
//   used:  [size|flags][payload ...........................]
//   free:  [size|flags][next free][prev free] ... [size]
//
// The header sits 4 bytes below a 16-byte boundary, so payloads are 16-byte aligned. The
// last word of a free block repeats its size, which lets the following block find it.
// Each pool ends with a zero-size used header, so no walk or merge runs past the pool.
//
// Size classes: below 512 bytes one class per 16 bytes; above, each power of two is split
// into 32 equal classes. A class holds a doubly linked list of free blocks; one bitmap
// word says which classes of a power of two are non-empty and another which powers are.

#include "lib/tlsf/tlsf.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kAlign = 16;
constexpr uint32_t kHeader = 4;
constexpr uint32_t kMinBlock = 16;
constexpr uint32_t kSlLog = 5;
constexpr uint32_t kSlCount = 1u << kSlLog;
constexpr uint32_t kFlShift = kSlLog + 4;  // 16-byte steps below this power of two
constexpr uint32_t kSmallBlock = 1u << kFlShift;
constexpr uint32_t kBlockCap = 1u << 31;  // rounding a size up stays within 32 bits
constexpr uint32_t kPoolOverhead = (kAlign - 1) + kHeader + kHeader + (kAlign - 1);

constexpr uint32_t kFree = 1;
constexpr uint32_t kPrevFree = 2;
constexpr uint32_t kFlags = kAlign - 1;

typedef uint32_t __attribute__((may_alias)) word_t;

struct __attribute__((may_alias)) Block {
    uint32_t size;  // with flags
    Block *next_free;
    Block *prev_free;
};

struct Control {
    uint32_t fl_bitmap;
    uint32_t fl_count;
    uint32_t max_block;
    void *first_pool;
    // followed by uint32_t sl_bitmap[fl_count] and Block *heads[fl_count][kSlCount]
};

static_assert(sizeof(void *) == 4, "block layout is 32-bit");
static_assert(sizeof(Block) + sizeof(uint32_t) <= kMinBlock, "a free block holds its links and its size footer");
static_assert(sizeof(Control) % alignof(Block *) == 0);

inline uint32_t block_size(const Block *b) {
    return b->size & ~kFlags;
}
inline bool is_free(const Block *b) {
    return b->size & kFree;
}
inline bool is_prev_free(const Block *b) {
    return b->size & kPrevFree;
}
inline Block *at(uintptr_t addr) {
    return reinterpret_cast<Block *>(addr);
}
inline uintptr_t addr_of(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}
inline void *payload(Block *b) {
    return reinterpret_cast<char *>(b) + kHeader;
}
inline Block *from_payload(void *p) {
    return at(addr_of(p) - kHeader);
}
inline Block *next_phys(Block *b) {
    return at(addr_of(b) + block_size(b));
}
inline Block *prev_phys(Block *b) {
    return at(addr_of(b) - *reinterpret_cast<word_t *>(addr_of(b) - 4));
}
inline void set_footer(Block *b) {
    *reinterpret_cast<word_t *>(addr_of(b) + block_size(b) - 4) = block_size(b);
}

inline Control *control(tlsf_t t) {
    return static_cast<Control *>(t);
}
inline uint32_t *sl_bitmap(Control *c) {
    return reinterpret_cast<uint32_t *>(c + 1);
}
inline Block **heads(Control *c) {
    return reinterpret_cast<Block **>(sl_bitmap(c) + c->fl_count);
}

struct Class {
    uint32_t fl, sl;
};

inline uint32_t msb(uint32_t v) {
    return 31 - std::countl_zero(v);
}

// The class whose list holds a free block of size `size`.
inline Class class_of(uint32_t size) {
    if (size < kSmallBlock) return {0, size / kAlign};
    uint32_t m = msb(size);
    return {m - kFlShift + 1, (size >> (m - kSlLog)) - kSlCount};
}

// The first class all of whose blocks hold `size`: round up to the next class bound.
inline Class class_for_request(uint32_t size) {
    if (size >= kSmallBlock) size += (1u << (msb(size) - kSlLog)) - 1;
    return class_of(size);
}

inline uint32_t class_lower_bound(Class k) {
    if (k.fl == 0) return k.sl * kAlign;
    return (kSlCount + k.sl) << (k.fl + kFlShift - 1 - kSlLog);
}

uint32_t max_block_for(size_t max_bytes) {
    if (max_bytes == 0 || max_bytes > kBlockCap) return kBlockCap;
    uint32_t m = static_cast<uint32_t>(max_bytes) & ~kFlags;
    return m < kMinBlock ? kMinBlock : m;
}

uint32_t fl_count_for(uint32_t max_block) {
    return class_of(max_block).fl + 1;
}

size_t control_size(uint32_t fl_count) {
    return sizeof(Control) + fl_count * sizeof(uint32_t) + fl_count * kSlCount * sizeof(Block *);
}

void list_insert(Control *c, Block *b) {
    Class k = class_of(block_size(b));
    Block **head = &heads(c)[k.fl * kSlCount + k.sl];
    b->next_free = *head;
    b->prev_free = nullptr;
    if (*head) (*head)->prev_free = b;
    *head = b;
    sl_bitmap(c)[k.fl] |= 1u << k.sl;
    c->fl_bitmap |= 1u << k.fl;
}

void list_remove(Control *c, Block *b) {
    Class k = class_of(block_size(b));
    Block **head = &heads(c)[k.fl * kSlCount + k.sl];
    if (b->next_free) b->next_free->prev_free = b->prev_free;
    if (b->prev_free)
        b->prev_free->next_free = b->next_free;
    else
        *head = b->next_free;
    if (!*head) {
        sl_bitmap(c)[k.fl] &= ~(1u << k.sl);
        if (!sl_bitmap(c)[k.fl]) c->fl_bitmap &= ~(1u << k.fl);
    }
}

// Takes a free block of at least `size` bytes off its list, or null.
Block *take_free(Control *c, uint32_t size) {
    Class k = class_for_request(size);
    if (k.fl >= c->fl_count) return nullptr;
    uint32_t sl_map = sl_bitmap(c)[k.fl] & (~0u << k.sl);
    if (!sl_map) {
        uint32_t fl_map = c->fl_bitmap & (~0u << (k.fl + 1));
        if (!fl_map) return nullptr;
        k.fl = std::countr_zero(fl_map);
        sl_map = sl_bitmap(c)[k.fl];
    }
    k.sl = std::countr_zero(sl_map);
    Block *b = heads(c)[k.fl * kSlCount + k.sl];
    list_remove(c, b);
    return b;
}

// Makes a block that is on no list free: merges it with free neighbours and lists it.
void release(Control *c, Block *b) {
    if (is_prev_free(b)) {
        Block *prev = prev_phys(b);
        list_remove(c, prev);
        prev->size += block_size(b);
        b = prev;
    }
    Block *next = next_phys(b);
    if (is_free(next)) {
        list_remove(c, next);
        b->size += block_size(next);
    }
    b->size |= kFree;
    set_footer(b);
    next_phys(b)->size |= kPrevFree;
    list_insert(c, b);
}

void mark_used(Block *b) {
    b->size &= ~kFree;
    next_phys(b)->size &= ~kPrevFree;
}

// Cuts a used block down to `size` bytes and frees the rest when it can stand alone.
void trim_used(Control *c, Block *b, uint32_t size) {
    uint32_t have = block_size(b);
    if (have - size < kMinBlock) return;
    Block *rest = at(addr_of(b) + size);
    rest->size = have - size;
    b->size = size | (b->size & kFlags);
    release(c, rest);
}

// Block size for a request, or 0 when no block could ever hold it.
uint32_t request_size(const Control *c, size_t bytes) {
    if (bytes == 0 || bytes > c->max_block - kHeader) return 0;
    return (static_cast<uint32_t>(bytes) + kHeader + kAlign - 1) & ~kFlags;  // never below kMinBlock
}

// The block behind a pointer that could have come from tlsf_malloc and is in use.
Block *used_block(void *ptr) {
    if (!ptr || addr_of(ptr) % kAlign) return nullptr;
    Block *b = from_payload(ptr);
    if (is_free(b) || block_size(b) < kMinBlock) return nullptr;
    return b;
}

}  // namespace

size_t tlsf_size(size_t max_bytes) {
    return control_size(fl_count_for(max_block_for(max_bytes)));
}

size_t tlsf_block_size_min(void) {
    return kMinBlock - kHeader;
}
size_t tlsf_pool_overhead(void) {
    return kPoolOverhead;
}

size_t tlsf_block_size_max(tlsf_t tlsf) {
    return tlsf ? control(tlsf)->max_block - kHeader : 0;
}

tlsf_t tlsf_create(void *mem, size_t max_bytes) {
    if (!mem) return nullptr;
    uintptr_t start = (addr_of(mem) + alignof(Control) - 1) & ~uintptr_t(alignof(Control) - 1);
    Control *c = reinterpret_cast<Control *>(start);
    c->fl_bitmap = 0;
    c->max_block = max_block_for(max_bytes);
    c->fl_count = fl_count_for(c->max_block);
    c->first_pool = nullptr;
    std::memset(sl_bitmap(c), 0, control_size(c->fl_count) - sizeof(Control));
    return c;
}

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_bytes) {
    size_t need = tlsf_size(max_bytes) + alignof(Control) - 1;
    if (!mem || bytes < need || bytes - 1 > UINTPTR_MAX - addr_of(mem)) return nullptr;
    tlsf_t t = tlsf_create(mem, max_bytes);
    uintptr_t pool = addr_of(t) + tlsf_size(max_bytes);
    if (!tlsf_add_pool(t, reinterpret_cast<void *>(pool), addr_of(mem) + bytes - pool)) return nullptr;
    return t;
}

pool_t tlsf_get_pool(tlsf_t tlsf) {
    return tlsf ? control(tlsf)->first_pool : nullptr;
}

pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes) {
    if (!tlsf || !mem) return nullptr;
    Control *c = control(tlsf);
    uint64_t start = addr_of(mem);
    uint64_t end = start + bytes;
    if (end - 1 > UINTPTR_MAX) return nullptr;
    uint64_t first = ((start + kHeader + kAlign - 1) & ~uint64_t(kFlags)) - kHeader;
    uint64_t sentinel = (end & ~uint64_t(kFlags)) - kHeader;
    uint64_t size = sentinel - first;
    if (size < kMinBlock || size > c->max_block) return nullptr;

    Block *b = at(static_cast<uintptr_t>(first));
    b->size = static_cast<uint32_t>(size);
    next_phys(b)->size = 0;
    release(c, b);
    if (!c->first_pool) c->first_pool = b;
    return b;
}

void tlsf_remove_pool(tlsf_t tlsf, pool_t pool) {
    if (!tlsf || !pool) return;
    Block *b = static_cast<Block *>(pool);
    if (!is_free(b) || block_size(next_phys(b)) != 0) return;
    list_remove(control(tlsf), b);
    if (control(tlsf)->first_pool == pool) control(tlsf)->first_pool = nullptr;
}

void *tlsf_malloc(tlsf_t tlsf, size_t bytes) {
    if (!tlsf) return nullptr;
    Control *c = control(tlsf);
    uint32_t size = request_size(c, bytes);
    if (!size) return nullptr;
    Block *b = take_free(c, size);
    if (!b) return nullptr;
    mark_used(b);
    trim_used(c, b, size);
    return payload(b);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    Block *b = used_block(ptr);
    if (!tlsf || !b) return;
    release(control(tlsf), b);
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size) {
    if (!tlsf) return nullptr;
    if (!ptr) return tlsf_malloc(tlsf, size);
    if (size == 0) {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    Control *c = control(tlsf);
    Block *b = used_block(ptr);
    uint32_t want = request_size(c, size);
    if (!b || !want) return nullptr;

    uint32_t have = block_size(b);
    if (want > have) {
        Block *next = next_phys(b);
        if (is_free(next) && have + block_size(next) >= want) {
            list_remove(c, next);
            b->size += block_size(next);
            next_phys(b)->size &= ~kPrevFree;
        } else {
            void *moved = tlsf_malloc(tlsf, size);
            if (!moved) return nullptr;
            std::memcpy(moved, ptr, have - kHeader < size ? have - kHeader : size);
            release(c, b);
            return moved;
        }
    }
    trim_used(c, b, want);
    return ptr;
}

size_t tlsf_block_size(void *ptr) {
    return ptr ? block_size(from_payload(ptr)) - kHeader : 0;
}

size_t tlsf_fit_size(tlsf_t tlsf, size_t size) {
    if (!tlsf || size < kMinBlock - kHeader) return 0;
    uint32_t max = control(tlsf)->max_block;
    uint32_t block = size > max - kHeader ? max : (static_cast<uint32_t>(size) + kHeader) & ~kFlags;
    return class_lower_bound(class_of(block)) - kHeader;
}

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user) {
    if (!pool || !walker) return;
    for (Block *b = static_cast<Block *>(pool); block_size(b) != 0; b = next_phys(b)) {
        if (!walker(payload(b), block_size(b) - kHeader, !is_free(b), user)) return;
    }
}

int tlsf_check_pool(pool_t pool) {
    if (!pool) return 0;
    int faults = 0;
    bool prev_free = false;
    Block *b = static_cast<Block *>(pool);
    for (;; b = next_phys(b)) {
        if (is_prev_free(b) != prev_free) faults++;
        if (block_size(b) == 0) break;
        if (block_size(b) < kMinBlock) return faults + 1;  // cannot go on walking
        if (is_free(b)) {
            if (prev_free) faults++;  // should have been merged
            if (*reinterpret_cast<word_t *>(addr_of(next_phys(b)) - 4) != block_size(b)) faults++;
        }
        prev_free = is_free(b);
    }
    if (is_free(b)) faults++;
    return faults;
}

int tlsf_check(tlsf_t tlsf) {
    if (!tlsf) return 0;
    Control *c = control(tlsf);
    int faults = 0;
    for (uint32_t fl = 0; fl < c->fl_count; fl++) {
        uint32_t sl_map = sl_bitmap(c)[fl];
        if (bool(c->fl_bitmap & (1u << fl)) != (sl_map != 0)) faults++;
        for (uint32_t sl = 0; sl < kSlCount; sl++) {
            Block *b = heads(c)[fl * kSlCount + sl];
            if (bool(sl_map & (1u << sl)) != (b != nullptr)) faults++;
            for (Block *prev = nullptr; b; prev = b, b = b->next_free) {
                Class k = class_of(block_size(b));
                if (!is_free(b) || k.fl != fl || k.sl != sl || b->prev_free != prev) faults++;
                if (is_free(next_phys(b)) || !is_prev_free(next_phys(b))) faults++;
            }
        }
    }
    if (c->fl_bitmap >> c->fl_count) faults++;
    return faults;
}
