// This board's port heap: a TLSF allocator over the RAM left after the firmware's
// static data, with the C library's allocator as fallback. Each block goes back to the
// allocator that made it, told apart by whether it lies inside the TLSF pool.
//
// The main thread is not the only user: the USB host's disk thread reaches the flash
// cache, which lives here. The pool is therefore changed only with interrupts masked,
// which on this single-core board also keeps every other thread out (and is allowed
// in interrupt context, unlike a mutex).
#include "supervisor/port_heap.h"

#include "platform/platform.h"
#include "platform/tlsf/tlsf.h"
#include "py/gc.h"
#include "ports/zephyr-ts/supervisor/port_heap_region.h"

// Smaller regions are what the linker left over, not worth a control structure.
#define PORT_HEAP_MIN_REGION 1024
// What the GC may plan to grow by when every block comes from the C library.
#define PORT_HEAP_FALLBACK_LARGEST_FREE 65536

size_t tlsf_heap_used;

static tlsf_t heap;
static tlsf_pool_t pools;
static uint8_t valid_pool_count;
// The region the pool covers.
static uintptr_t ram_bounds_start;
static uintptr_t ram_bounds_end;
// The C library's heap, when it lies in the region itself.
static uintptr_t zephyr_malloc_bottom;
static uintptr_t zephyr_malloc_top;

void port_heap_init_region(uintptr_t start, uintptr_t end) {
    heap = nullptr;
    pools = nullptr;
    valid_pool_count = 0;
    tlsf_heap_used = 0;
    ram_bounds_start = ram_bounds_end = 0;
    zephyr_malloc_bottom = zephyr_malloc_top = 0;

    // Where does the C library's allocator hand out memory?
    void *probe = platform_malloc(32);
    platform_free(probe);
    uintptr_t probe_addr = reinterpret_cast<uintptr_t>(probe);

    if (end <= start || end - start < PORT_HEAP_MIN_REGION) {
        printk("Skipping region because the linker filled it up.\n");
        return;
    }
    if (probe != nullptr && probe_addr >= start && probe_addr < end) {
        // The C library owns the region: every port allocation goes there.
        printk("Skipping region because Zephyr malloc is within bounds\n");
        zephyr_malloc_bottom = start;
        zephyr_malloc_top = end;
        return;
    }
    printk("Init heap at %p - %p with size %d\n", reinterpret_cast<void *>(start), reinterpret_cast<void *>(end),
           static_cast<int>(end - start));
    heap = tlsf_create_with_pool(reinterpret_cast<void *>(start), end - start);
    if (heap == nullptr) {
        return;
    }
    pools = tlsf_get_pool(heap);
    ram_bounds_start = start;
    ram_bounds_end = end;
    valid_pool_count = 1;
}

void port_heap_init(void) {
    platform_ram_region region = platform_free_ram();
    port_heap_init_region(region.start, region.end);
}

uint8_t port_heap_pool_count(void) { return valid_pool_count; }

static bool in_tlsf_pool(const void *ptr) {
    uintptr_t addr = reinterpret_cast<uintptr_t>(ptr);
    return valid_pool_count > 0 && addr >= ram_bounds_start && addr < ram_bounds_end;
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;  // all RAM of this board is reachable by DMA
    if (valid_pool_count > 0) {
        unsigned int key = irq_lock();
        void *ptr = tlsf_malloc(heap, size);
        if (ptr != nullptr) {
            tlsf_heap_used += tlsf_block_size(ptr);
        }
        irq_unlock(key);
        if (ptr != nullptr) {
            return ptr;
        }
    }
    return platform_malloc(size);
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    if (in_tlsf_pool(ptr)) {
        unsigned int key = irq_lock();
        tlsf_heap_used -= tlsf_block_size(ptr);
        tlsf_free(heap, ptr);
        irq_unlock(key);
    } else {
        platform_free(ptr);
    }
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (!in_tlsf_pool(ptr)) {
        // The C library frees on a zero size and returns null, which a caller would take
        // for failure and keep using the old block: ask for one byte instead.
        return platform_realloc(ptr, size == 0 ? 1 : size);
    }
    unsigned int key = irq_lock();
    size_t old_size = tlsf_block_size(ptr);
    void *moved = tlsf_realloc(heap, ptr, size);
    if (moved != nullptr) {
        tlsf_heap_used = tlsf_heap_used - old_size + tlsf_block_size(moved);
    }
    irq_unlock(key);
    return moved;
}

size_t port_heap_get_largest_free_size(void) {
    if (valid_pool_count == 0) {
        return PORT_HEAP_FALLBACK_LARGEST_FREE;
    }
    unsigned int key = irq_lock();
    size_t largest = tlsf_largest_free_request(heap);
    irq_unlock(key);
    return largest;
}

void tessaly_free_obj(pv_obj_t object) {
    if (object == pv_const_none) {
        return;
    }
    void *ptr = PV_OBJ_TO_PTR(object);
    if (gc_ptr_on_heap(ptr)) {
        gc_free(ptr);
    } else {
        port_free(ptr);
    }
}
