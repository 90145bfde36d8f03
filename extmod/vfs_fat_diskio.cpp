// The FAT library's callbacks into the system: sector I/O and control through the
// volume's block device (the drive number is the fs_user_mount_t), and the timestamp
// of every file written. Nothing else may live in this file: test programs that drive
// the library over their own disks define these four themselves, and the linker must
// then be able to leave this object out.
#include <errno.h>

#include "extmod/vfs_fat.h"
#include "py/obj.h"
#include "supervisor/filesystem.h"

namespace {

fs_user_mount_t *volume_of(void *drv) {
    return (fs_user_mount_t *)drv;
}

// The status FAT sees: write-protected while Python may not write this volume, or
// when its device cannot be written at all.
DSTATUS volume_status(fs_user_mount_t *vfs) {
    bool writable = pv_vfs_blockdev_can_write(&vfs->blockdev) && filesystem_is_writable_by_python(vfs);
    return writable ? 0 : STA_PROTECT;
}

// An ioctl answer as a number: small ints and bools count; anything else (None, a
// huge int) does not, and nothing here may raise inside the library.
bool ioctl_int(pv_obj_t ret, pv_int_t *value) {
    if (pv_obj_is_small_int(ret)) {
        *value = PV_OBJ_SMALL_INT_VALUE(ret);
        return true;
    }
    if (ret == pv_const_false || ret == pv_const_true) {
        *value = ret == pv_const_true;
        return true;
    }
    return false;
}

// An ioctl answer as a count: false for anything but a non-negative integer.
bool ioctl_count(pv_obj_t ret, pv_int_t *value) {
    return ioctl_int(ret, value) && *value >= 0;
}

}  // namespace

DRESULT disk_read(void *drv, uint8_t *buff, LBA_t sector, unsigned count) {
    int ret = pv_vfs_blockdev_read(&volume_of(drv)->blockdev, sector, count, buff);
    return ret == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(void *drv, const uint8_t *buff, LBA_t sector, unsigned count) {
    int ret = pv_vfs_blockdev_write(&volume_of(drv)->blockdev, sector, count, buff);
    if (ret == -EROFS) {
        return RES_WRPRT;
    }
    return ret == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(void *drv, uint8_t cmd, void *buff) {
    fs_user_mount_t *vfs = volume_of(drv);
    pv_vfs_blockdev_t *dev = &vfs->blockdev;
    switch (cmd) {
        case CTRL_SYNC: {
            pv_obj_t ret = pv_vfs_blockdev_ioctl(dev, PV_BLOCKDEV_IOCTL_SYNC, 0);
            pv_int_t value;
            return ioctl_int(ret, &value) && value != 0 ? RES_ERROR : RES_OK;
        }
        case GET_SECTOR_COUNT: {
            pv_int_t count;
            if (!ioctl_count(pv_vfs_blockdev_ioctl(dev, PV_BLOCKDEV_IOCTL_BLOCK_COUNT, 0), &count)) {
                return RES_ERROR;
            }
            *(LBA_t *)buff = (LBA_t)count;
            return RES_OK;
        }
        case GET_SECTOR_SIZE: {
            // None (or a device without ioctl) means the usual 512 bytes.
            pv_obj_t ret = pv_vfs_blockdev_ioctl(dev, PV_BLOCKDEV_IOCTL_BLOCK_SIZE, 0);
            pv_int_t size = FF_SS;
            if (ret != pv_const_none && (!ioctl_count(ret, &size) || size == 0 || size > 0xFFFF)) {
                return RES_ERROR;
            }
            dev->block_size = (size_t)size;
            *(uint16_t *)buff = (uint16_t)size;
            return RES_OK;
        }
        case GET_BLOCK_SIZE:
            *(uint32_t *)buff = 1;
            return RES_OK;
        case IOCTL_INIT: {
            pv_obj_t ret = pv_vfs_blockdev_ioctl(dev, PV_BLOCKDEV_IOCTL_INIT, 0);
            pv_int_t value;
            if (ioctl_int(ret, &value) && value != 0) {
                *(DSTATUS *)buff = STA_NOINIT;
            } else {
                *(DSTATUS *)buff = volume_status(vfs);
            }
            return RES_OK;
        }
        case IOCTL_STATUS:
            *(DSTATUS *)buff = volume_status(vfs);
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

// There is no real-time clock: every file and directory is dated 2016-09-01 16:43:34.
uint32_t get_fattime(void) {
    constexpr uint32_t year = 2016, month = 9, day = 1, hour = 16, minute = 43, second = 34;
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (second / 2);
}
