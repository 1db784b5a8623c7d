// The outer heap: memory that outlives interpreter runs.
#pragma once

#include <cstddef>

// Sets up the outer heap over the port's region; before this, port_malloc returns null.
void port_heap_init(void);
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
// The largest block port_malloc could hand out now; 65536 before the outer heap exists.
size_t gc_get_max_new_split(void);
void *port_realloc(void *ptr, size_t size, bool dma_capable);
size_t port_heap_get_largest_free_size(void);
