// The internal drive's block device. The port provides the flash itself as 512-byte
// blocks behind a one-page write-back cache (the supervisor_flash_* operations below);
// this layer puts a synthetic master boot record in front of those blocks, so the FAT
// library and the USB host both see a disk with one partition, and it starts the
// periodic tick at the first write after a flush so the cache is written back about a
// second later.
//
// Disk layout: block 0 is the master boot record; blocks 1..N are flash blocks 0..N-1.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

struct fs_user_mount_t;

// ---- the port's flash (every port implements these) ---------------------------------

// Finds the flash region and sets the cache up; later calls return at once.
void supervisor_flash_init(void);
// 512.
uint32_t supervisor_flash_get_block_size(void);
// N: the region's blocks, without the pages the port keeps for itself (its scratch
// page and write-back journal); 0 when there is no region.
uint32_t supervisor_flash_get_block_count(void);
// Flash blocks [block, block + count); 0 on success, 1 on any failure.
pv_uint_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count);
pv_uint_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count);
// Whether all N blocks read as erased flash (the drive never held anything).
bool supervisor_flash_is_blank(void);
// Writes the cached page back, keeping the RAM cache.
void port_internal_flash_flush(void);
// Writes the cached page back and frees the RAM cache.
void supervisor_flash_release_cache(void);
// The lock around every flash operation (recursive). The USB host's disk thread and
// the main thread both come through here.
void supervisor_flash_lock(void);
void supervisor_flash_unlock(void);

// ---- the block device ---------------------------------------------------------------

// Writes the cache back; stops the tick the first write after the last flush started.
void supervisor_flash_flush(void);

// Binds the block device of the internal drive to `vfs` (its type is set by the
// caller): native functions, FAT partition 1, 512-byte blocks.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);

// The native block-device functions (`self` is unused). Block 0 is the boot record.
pv_uint_t flash_read_blocks(void *self, uint8_t *dest, uint32_t block, uint32_t count);
// Writes to block 0 are ignored, and fail when they also cover further blocks.
pv_uint_t flash_write_blocks(void *self, const uint8_t *src, uint32_t block, uint32_t count);
// 1 init, 2 deinit, 3 sync, 4 block count (N + 1), 5 block size; None for others.
pv_obj_t flash_ioctl(void *self, uint32_t op, uint32_t arg);

// Written since the last flush (the tick is running for the deferred flush).
bool supervisor_flash_dirty(void);
