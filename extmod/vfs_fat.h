// FAT volumes as filesystem objects (the VfsFat type): the volume record, its block
// device, the FAT library's disk entries, and the file objects volumes open.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/fat/ff.h"
#include "py/obj.h"

// Block-device flags.
enum : uint16_t {
    PV_BLOCKDEV_FLAG_NATIVE = 0x01,            // readblocks[2]/writeblocks[2]/ioctl are C functions, context readblocks[1]
    PV_BLOCKDEV_FLAG_FREE_OBJ = 0x02,          // created by VfsFat(...) from Python
    PV_BLOCKDEV_FLAG_HAVE_IOCTL = 0x04,        // else the legacy sync()/count()
    PV_BLOCKDEV_FLAG_NO_FILESYSTEM = 0x08,     // no filesystem found when the volume was created
    PV_BLOCKDEV_FLAG_USB_WRITABLE = 0x10,      // the host may write (Python may not, while protected)
    PV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED = 0x20,
    PV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION = 0x80,
};

// Block-device ioctl requests.
enum : uint8_t {
    PV_BLOCKDEV_IOCTL_INIT = 1,
    PV_BLOCKDEV_IOCTL_DEINIT = 2,
    PV_BLOCKDEV_IOCTL_SYNC = 3,
    PV_BLOCKDEV_IOCTL_BLOCK_COUNT = 4,
    PV_BLOCKDEV_IOCTL_BLOCK_SIZE = 5,
};

// Native block-device functions (flag 0x01): `self` is readblocks[1].
typedef pv_uint_t (*pv_blockdev_read_fn_t)(void *self, uint8_t *buf, uint32_t block, uint32_t count);
typedef pv_uint_t (*pv_blockdev_write_fn_t)(void *self, const uint8_t *buf, uint32_t block, uint32_t count);
// Returns the request's result as an object word (a small int, None, True/False).
typedef pv_obj_t (*pv_blockdev_ioctl_fn_t)(void *self, uint32_t op, uint32_t arg);

// A block device: the words of a method call ready to be completed with arguments. For
// a Python device readblocks = {method, self, block, buf, -}, likewise writeblocks; for
// a native one word 2 holds the C function and word 1 its context.
struct pv_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    pv_obj_t readblocks[5];
    pv_obj_t writeblocks[5];
    union {
        pv_obj_t ioctl[5];  // method, self, op, arg, -
        struct {
            pv_obj_t sync[2];
            pv_obj_t count[2];
        } old;
    } u;
};

// A FAT volume: the VfsFat object.
struct fs_user_mount_t {
    pv_obj_base_t base;
    pv_vfs_blockdev_t blockdev;
    FATFS fatfs;  // fatfs.drv points back to this record
    int8_t lock_count;
};

extern const pv_obj_type_t pv_fat_vfs_type;
extern const pv_obj_type_t pv_type_vfs_fat_fileio;
extern const pv_obj_type_t pv_type_vfs_fat_textio;

// The errno of each FRESULT.
extern const uint8_t fresult_to_errno_table[20];

// Binds `device` (a Python object with readblocks/writeblocks/ioctl, or a native device)
// to the block device record.
void pv_vfs_blockdev_init(pv_vfs_blockdev_t *self, pv_obj_t device);
// Block I/O through the record: 0 on success, else a negative errno (or positive EINVAL).
int pv_vfs_blockdev_read(pv_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf);
int pv_vfs_blockdev_write(pv_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf);
// The ioctl result (None when the device has no such request).
pv_obj_t pv_vfs_blockdev_ioctl(pv_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg);

// Formats the device of `vfs` (option 0x09 FAT12/16 without partition table, then FAT32).
FRESULT pv_vfs_fat_mkfs(fs_user_mount_t *vfs);
// The import stat of a path on the volume (0 missing, 1 directory, 2 file).
int fat_vfs_import_stat(void *vfs, const char *path);
