// The port heap: memory that outlives a VM phase (the GC heap and Python stack of each
// phase, the stored traceback, caches and buffers of the drive, USB and displays).
// Every port implements these; blocks are freed explicitly.
#pragma once

#include <stddef.h>

#include "py/obj.h"

// Sets the heap up over the board's free RAM (once, at start-up).
void port_heap_init(void);

// A block of `size` bytes, or null. `dma_capable` asks for memory a DMA engine can reach.
void *port_malloc(size_t size, bool dma_capable);
// Returns a block to the allocator that produced it; null does nothing.
void port_free(void *ptr);
// Resizes a block (null allocates). On failure returns null and keeps the old block.
void *port_realloc(void *ptr, size_t size, bool dma_capable);

// The largest single block port_malloc is expected to provide from the heap now.
size_t port_heap_get_largest_free_size(void);

// Releases an object that outlived its phase: None does nothing, an object on the live
// GC heap is freed there, anything else is a port heap block.
void tessaly_free_obj(pv_obj_t object);
