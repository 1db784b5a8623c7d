// The outer heap beyond what the core asks of it (port_malloc, port_free, gc_get_max_new_split:
// py/korinport.h): memory that outlives interpreter runs.
#pragma once

#include <cstddef>

#include "py/korinport.h"

// Builds the outer heap over the board's regions, telling announce (when given) of each region
// taken or skipped; before this, port_malloc returns null.
typedef void (*port_heap_announce_t)(const char *fmt, ...);
void port_heap_build(port_heap_announce_t announce);
// The firmware's start-up: announced on the RTOS console print. The host tools build it silently.
void port_heap_init(void);
void port_heap_init_silent(void);
void *port_realloc(void *ptr, size_t size, bool dma_capable);
size_t port_heap_get_largest_free_size(void);
