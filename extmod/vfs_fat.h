// FAT volumes as filesystem objects (the VfsFat type): the volume record, its block
// device, the FAT library's disk entries, and the file objects volumes open.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "extmod/vfs.h"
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

// Native block-device functions (flag 0x01): `self` is readblocks[1]. Read and write
// return 0 on success, anything else is an I/O error; ioctl returns the request's
// result as an object word (a small int, or None for "no answer").
typedef pv_uint_t (*pv_blockdev_read_fn_t)(void *self, uint8_t *buf, uint32_t block, uint32_t count);
typedef pv_uint_t (*pv_blockdev_write_fn_t)(void *self, const uint8_t *buf, uint32_t block, uint32_t count);
typedef pv_obj_t (*pv_blockdev_ioctl_fn_t)(void *self, uint32_t op, uint32_t arg);

// What a native block-device type (an SD card) puts in its protocol slot so that
// VfsFat(device) binds its C functions instead of its Python methods; `self` is the
// device object. A null writeblocks makes the device read-only.
struct pv_vfs_blockdev_native_p_t {
    uint16_t name;  // PV_QSTR_protocol_blockdev
    pv_blockdev_read_fn_t readblocks;
    pv_blockdev_write_fn_t writeblocks;
    pv_blockdev_ioctl_fn_t ioctl;
};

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
// Block I/O through the record (block_size bytes per block): 0 on success, else a
// negative errno; writing to a device without writeblocks gives -EROFS.
int pv_vfs_blockdev_read(pv_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf);
int pv_vfs_blockdev_write(pv_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf);
// The ioctl result (None when the device has no such request).
pv_obj_t pv_vfs_blockdev_ioctl(pv_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg);

// Whether the device can be written at all (a Python device without writeblocks cannot).
bool pv_vfs_blockdev_can_write(const pv_vfs_blockdev_t *self);

// The errno of a library result, and raising it as OSError.
int pv_vfs_fat_errno(FRESULT res);
[[noreturn]] void pv_vfs_fat_raise(FRESULT res);
// Whether Python may write the volume now (the storage policy and the device); the
// check raises OSError EROFS when not.
bool pv_vfs_fat_writable(fs_user_mount_t *vfs);
void pv_vfs_fat_check_writable(fs_user_mount_t *vfs);
// The text of a str or bytes path argument (TypeError for anything else).
const char *pv_vfs_fat_path(pv_obj_t path);

// Formats the device of `vfs` (option 0x09 FAT12/16 without partition table, then FAT32).
FRESULT pv_vfs_fat_mkfs(fs_user_mount_t *vfs);
// The import stat of a path on the volume (the filesystem protocol entry of VfsFat).
pv_import_stat_t fat_vfs_import_stat(void *vfs, const char *path);

// File objects: opens `path` on the volume with an open() mode text ("r", "wb", ...):
// a FileIO for binary modes, a TextIOWrapper for text modes.
pv_obj_t pv_vfs_fat_file_open(fs_user_mount_t *vfs, pv_obj_t path, pv_obj_t mode);
