// Internals of this port's heap, for start-up and tests: the heap set up over a
// region of the caller's choice, and the bytes in use from its TLSF pool.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Forgets any previous heap and sets one up over [start, end) as port_heap_init does
// over the platform's free RAM (the same checks, log lines and fallback).
void port_heap_init_region(uintptr_t start, uintptr_t end);

// Number of TLSF pools in use (0 when every allocation goes to the C library).
uint8_t port_heap_pool_count(void);

// Payload bytes currently allocated from the pools.
extern size_t tlsf_heap_used;
