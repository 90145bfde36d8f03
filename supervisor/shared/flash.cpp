// The internal drive's block device: a synthetic master boot record at block 0 in
// front of the port's flash blocks, and the dirty mark that keeps the periodic tick
// running until the cache has been written back.
#include "supervisor/shared/flash.h"

#include <string.h>

#include "extmod/vfs_fat.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint32_t BLOCK_SIZE = 512;
// The FAT partition starts right after the boot record.
constexpr uint32_t PART1_START_BLOCK = 1;
constexpr uint32_t PARTITION_TABLE_OFFSET = 446;
constexpr uint8_t PARTITION_TYPE_FAT16 = 0x06;

// Written since the last flush. Set and cleared with the flash lock held, together
// with the tick it stands for, so a write racing a flush always leaves a tick running.
bool filesystem_dirty;

void put_le32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// One 16-byte partition entry; CHS addresses are left to LBA ("unusable", 0xFFFFFF).
void build_partition(uint8_t *entry, uint8_t status, uint8_t type, uint32_t first_block, uint32_t block_count) {
    uint8_t chs = block_count == 0 ? 0x00 : 0xFF;
    entry[0] = status;
    entry[1] = entry[2] = entry[3] = chs;
    entry[4] = type;
    entry[5] = entry[6] = entry[7] = chs;
    put_le32(entry + 8, first_block);
    put_le32(entry + 12, block_count);
}

void build_master_boot_record(uint8_t *dest) {
    memset(dest, 0, BLOCK_SIZE);
    build_partition(dest + PARTITION_TABLE_OFFSET, 0x00, PARTITION_TYPE_FAT16, PART1_START_BLOCK,
                    supervisor_flash_get_block_count());
    dest[510] = 0x55;
    dest[511] = 0xAA;
}

}  // namespace

bool supervisor_flash_dirty(void) { return filesystem_dirty; }

void supervisor_flash_flush(void) {
    supervisor_flash_lock();
    port_internal_flash_flush();
    if (filesystem_dirty) {
        supervisor_disable_tick();
        filesystem_dirty = false;
    }
    supervisor_flash_unlock();
}

pv_uint_t flash_read_blocks(void *, uint8_t *dest, uint32_t block, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    if (block == 0) {
        build_master_boot_record(dest);
        if (count == 1) {
            return 0;
        }
        dest += BLOCK_SIZE;
        block++;
        count--;
    }
    return supervisor_flash_read_blocks(dest, block - PART1_START_BLOCK, count);
}

pv_uint_t flash_write_blocks(void *, const uint8_t *src, uint32_t block, uint32_t count) {
    if (block == 0) {
        // The boot record is made up on every read; rewriting it is a no-op, but the
        // partition behind it may not be written as part of the same request.
        return count > 1 ? 1 : 0;
    }
    supervisor_flash_lock();
    pv_uint_t result = supervisor_flash_write_blocks(src, block - PART1_START_BLOCK, count);
    if (!filesystem_dirty) {
        filesystem_dirty = true;
        supervisor_enable_tick();
    }
    supervisor_flash_unlock();
    return result;
}

pv_obj_t flash_ioctl(void *, uint32_t op, uint32_t) {
    switch (op) {
        case PV_BLOCKDEV_IOCTL_INIT:
            supervisor_flash_init();
            return PV_OBJ_NEW_SMALL_INT(0);
        case PV_BLOCKDEV_IOCTL_DEINIT:
        case PV_BLOCKDEV_IOCTL_SYNC:
            supervisor_flash_flush();
            return PV_OBJ_NEW_SMALL_INT(0);
        case PV_BLOCKDEV_IOCTL_BLOCK_COUNT:
            return PV_OBJ_NEW_SMALL_INT(supervisor_flash_get_block_count() + PART1_START_BLOCK);
        case PV_BLOCKDEV_IOCTL_BLOCK_SIZE:
            return PV_OBJ_NEW_SMALL_INT(supervisor_flash_get_block_size());
        default:
            return pv_const_none;
    }
}

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->blockdev.flags |= PV_BLOCKDEV_FLAG_NATIVE | PV_BLOCKDEV_FLAG_HAVE_IOCTL;
    vfs->blockdev.block_size = BLOCK_SIZE;
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 1;  // the partition behind the boot record
    vfs->blockdev.readblocks[0] = PV_OBJ_NULL;
    vfs->blockdev.readblocks[1] = PV_OBJ_NULL;
    vfs->blockdev.readblocks[2] = reinterpret_cast<pv_obj_t>(flash_read_blocks);
    vfs->blockdev.writeblocks[0] = PV_OBJ_NULL;
    vfs->blockdev.writeblocks[1] = PV_OBJ_NULL;
    vfs->blockdev.writeblocks[2] = reinterpret_cast<pv_obj_t>(flash_write_blocks);
    vfs->blockdev.u.ioctl[0] = PV_OBJ_NULL;
    vfs->blockdev.u.ioctl[1] = PV_OBJ_NULL;
    vfs->blockdev.u.ioctl[2] = reinterpret_cast<pv_obj_t>(flash_ioctl);
}
