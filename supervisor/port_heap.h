// The outer heap beyond what the core asks of it (port_malloc, port_free, gc_get_max_new_split:
// py/korinport.h): memory that outlives interpreter runs.
#pragma once

#include <cstddef>

#include "py/korinport.h"

// Sets up the outer heap over the port's region; before this, port_malloc returns null.
void port_heap_init(void);
void *port_realloc(void *ptr, size_t size, bool dma_capable);
size_t port_heap_get_largest_free_size(void);
