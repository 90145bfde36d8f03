// Host memory: the C library's allocator with the board's small arena, and the board's
// free RAM for the port heap.
//
// The allocator is the host's malloc under a byte budget the size of the board's
// arena. Each block carries a header with its size, so freeing and resizing keep the
// count exact; a request past the budget returns null, as the board's would.
#include "platform/platform.h"

#include <cstddef>
#include <cstdlib>
#include <mutex>

namespace {

// The board's C library arena.
constexpr size_t arena_size = 64 * 1024;
// What the board's allocator spends per block besides the request (its block header).
constexpr size_t block_overhead = 8;

// The header keeps the payload aligned for any type.
struct alignas(std::max_align_t) block_header {
    size_t size;
};

std::mutex &budget_lock() {
    static std::mutex *m = new std::mutex;
    return *m;
}
size_t arena_used = 0;  // guarded by budget_lock()

// Arena bytes a block of `size` takes: the request rounded up to 8, plus the overhead.
constexpr size_t arena_cost(size_t size) { return ((size + 7) & ~static_cast<size_t>(7)) + block_overhead; }

block_header *header_of(void *ptr) { return static_cast<block_header *>(ptr) - 1; }

// Moves the budget from a block costing `old_cost` to one costing `new_cost`; false
// (and nothing changed) if that does not fit.
bool reserve(size_t old_cost, size_t new_cost) {
    std::lock_guard lk(budget_lock());
    if (arena_used - old_cost + new_cost > arena_size) return false;
    arena_used = arena_used - old_cost + new_cost;
    return true;
}

// The board's free RAM, past the firmware's static data.
constexpr size_t free_ram_size = 717064;
alignas(16) uint8_t free_ram[free_ram_size];

}  // namespace

void *platform_malloc(size_t size) {
    if (size > arena_size || !reserve(0, arena_cost(size))) return nullptr;
    auto *block = static_cast<block_header *>(std::malloc(sizeof(block_header) + size));
    if (block == nullptr) {
        reserve(arena_cost(size), 0);
        return nullptr;
    }
    block->size = size;
    return block + 1;
}

void platform_free(void *ptr) {
    if (ptr == nullptr) return;
    block_header *block = header_of(ptr);
    reserve(arena_cost(block->size), 0);
    std::free(block);
}

void *platform_realloc(void *ptr, size_t size) {
    if (ptr == nullptr) return platform_malloc(size);
    if (size == 0) {
        // As the board's C library does: the block is freed and nothing returned.
        platform_free(ptr);
        return nullptr;
    }
    block_header *block = header_of(ptr);
    const size_t old_cost = arena_cost(block->size);
    if (size > arena_size || !reserve(old_cost, arena_cost(size))) return nullptr;
    auto *grown = static_cast<block_header *>(std::realloc(block, sizeof(block_header) + size));
    if (grown == nullptr) {
        reserve(arena_cost(size), old_cost);
        return nullptr;
    }
    grown->size = size;
    return grown + 1;
}

platform_ram_region platform_free_ram(void) {
    auto start = reinterpret_cast<uintptr_t>(free_ram);
    return platform_ram_region{start, start + free_ram_size};
}
