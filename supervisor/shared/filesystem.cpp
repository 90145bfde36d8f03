// The internal drive as the supervisor sees it: finding or creating the FAT volume on
// the flash block device and mounting it at "/", the flush timing of the flash cache,
// the policy of who may write which volume, and the run loop's file helpers.
#include "supervisor/filesystem.h"

#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "platform/fat/ff.h"
#include "py/pvstate.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/tick.h"

namespace {

// Ticks from the first write of a burst to its write-back (about a second).
constexpr uint32_t FLUSH_INTERVAL_TICKS = 1000;

fs_user_mount_t _tessaly_usermount;
// The mount record of "/"; its length is 0 while no volume is present.
pv_vfs_mount_t _tessaly_vfs;

// Changed by the tick in interrupt context, read and reset on the main thread.
volatile uint32_t filesystem_flush_interval_ms = FLUSH_INTERVAL_TICKS;
volatile bool filesystem_flush_requested;

constexpr char PLACEHOLDER_TEXT[] = "SD cards mounted at /sd will hide this file from Python.\n";
constexpr char CODE_PY_TEXT[] = "print(\"Hello World!\")\n";
// Files that tell host computers not to index or keep trash on the drive.
constexpr const char *host_hint_files[] = {"/.fseventsd/no_log", "/.metadata_never_index", "/.Trashes",
                                           "/.Trash-1000"};

void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    vfs->blockdev.flags = on ? static_cast<uint16_t>(vfs->blockdev.flags | flag)
                             : static_cast<uint16_t>(vfs->blockdev.flags & ~flag);
}

// Creates (or truncates) `path` holding `len` bytes of `text`; errors are ignored, as
// the drive works without any of these files.
void make_file(FATFS *fs, const char *path, const char *text, unsigned len) {
    FIL fp;
    if (f_open(fs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return;
    }
    unsigned written;
    if (len > 0) {
        f_write(&fp, text, len, &written);
    }
    f_close(&fp);
}

// Formats the volume and creates the default files. False when the volume could not
// be made usable.
bool create_volume(fs_user_mount_t *vfs) {
    FATFS *fs = &vfs->fatfs;
    uint8_t work[FF_SS];
    if (f_mkfs(fs, FM_ANY, 0, work, sizeof work) != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    if (f_setlabel(fs, "TESSALY") != FR_OK || f_mkdir(fs, "/.fseventsd") != FR_OK) {
        return false;
    }
    for (const char *path : host_hint_files) {
        make_file(fs, path, nullptr, 0);
    }
    f_mkdir(fs, "/sd");
    make_file(fs, "/sd/placeholder.txt", PLACEHOLDER_TEXT, sizeof PLACEHOLDER_TEXT - 1);
    make_file(fs, "/settings.toml", nullptr, 0);
    make_file(fs, "/code.py", CODE_PY_TEXT, sizeof CODE_PY_TEXT - 1);
    if (f_mkdir(fs, "/lib") != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    return true;
}

// Takes the drive's record out of the mount table while the volume is absent.
void unlink_drive_record(void) {
    for (pv_vfs_mount_t **link = &PV_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        if (*link == &_tessaly_vfs) {
            *link = _tessaly_vfs.next;
            break;
        }
    }
    if (PV_STATE_VM(vfs_cur) == &_tessaly_vfs) {
        PV_STATE_VM(vfs_cur) = nullptr;
    }
    _tessaly_vfs.len = 0;
}

}  // namespace

bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_tessaly_usermount;
    unlink_drive_record();
    vfs->blockdev.flags = 0;
    vfs->base.type = &pv_fat_vfs_type;
    supervisor_flash_init_vfs(vfs);

    // Only blank flash is formatted on its own: a drive that holds anything but no
    // volume the library recognises may be one with a damaged boot sector, and
    // formatting it would wipe the user's files.
    FRESULT res = f_mount(&vfs->fatfs);
    if (res != FR_OK || force_create) {
        if (!force_create && !(res == FR_NO_FILESYSTEM && create_allowed && supervisor_flash_is_blank())) {
            return false;
        }
        if (!create_volume(vfs)) {
            return false;
        }
    }

    _tessaly_vfs.str = "/";
    _tessaly_vfs.len = 1;
    _tessaly_vfs.obj = PV_OBJ_FROM_PTR(vfs);
    _tessaly_vfs.next = nullptr;
    PV_STATE_VM(vfs_mount_table) = &_tessaly_vfs;
    PV_STATE_VM(vfs_cur) = &_tessaly_vfs;
    // SD cards are mounted explicitly on this board: nothing to start here.
    return true;
}

void filesystem_flush(void) {
    filesystem_flush_interval_ms = FLUSH_INTERVAL_TICKS;
    supervisor_flash_flush();
    // The RAM cache would take port heap the next program may need.
    supervisor_flash_release_cache();
}

bool filesystem_present(void) { return _tessaly_vfs.len > 0; }

fs_user_mount_t *filesystem_tessaly(void) { return filesystem_present() ? &_tessaly_usermount : nullptr; }

void filesystem_tick(void) {
    if (filesystem_flush_interval_ms <= 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = FLUSH_INTERVAL_TICKS;
    } else {
        filesystem_flush_interval_ms = filesystem_flush_interval_ms - 1;
    }
}

void filesystem_background(void) {
    if (!filesystem_flush_requested) {
        return;
    }
    // Taken before flushing: a request the tick makes meanwhile stays for the next round.
    filesystem_flush_requested = false;
    filesystem_flush_interval_ms = FLUSH_INTERVAL_TICKS;
    supervisor_flash_flush();
}

// ---- write permission -----------------------------------------------------------------

bool filesystem_is_writable_by_python(fs_user_mount_t *vfs) {
    uint16_t flags = vfs->blockdev.flags;
    constexpr uint16_t usb_owned = PV_BLOCKDEV_FLAG_USB_WRITABLE | PV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED;
    return (flags & PV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) != 0 || (flags & usb_owned) != usb_owned;
}

bool filesystem_is_writable_by_usb(fs_user_mount_t *vfs) {
    uint16_t flags = vfs->blockdev.flags;
    return (flags & PV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) != 0 || (flags & PV_BLOCKDEV_FLAG_USB_WRITABLE) != 0 ||
           (flags & PV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED) == 0;
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, PV_BLOCKDEV_FLAG_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, PV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore) {
    set_flag(vfs, PV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, ignore);
}

void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    filesystem_set_writable_by_usb(&_tessaly_usermount, usb_writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_tessaly_usermount, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection_internal(bool ignore) {
    filesystem_set_ignore_write_protection(&_tessaly_usermount, ignore);
}

fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount) {
    pv_vfs_mount_t *mount = pv_vfs_lookup_path(path, path_under_mount);
    if (mount == PV_VFS_ROOT) {
        // "/" itself: the volume mounted there, if any.
        mount = pv_vfs_root_mount();
        *path_under_mount = "/";
    }
    if (mount == nullptr || mount == PV_VFS_NONE) {
        return nullptr;
    }
    pv_obj_base_t *obj = static_cast<pv_obj_base_t *>(PV_OBJ_TO_PTR(mount->obj));
    if (obj->type != &pv_fat_vfs_type) {
        return nullptr;
    }
    return reinterpret_cast<fs_user_mount_t *>(obj);
}

// ---- run-loop helpers -----------------------------------------------------------------

void supervisor_update_boot_out(const char *text, size_t len) {
    FATFS *fs = &_tessaly_usermount.fatfs;
    if (!filesystem_present()) {
        return;
    }
    // The file is left alone when it holds exactly this text, so an unchanged boot
    // writes no flash.
    bool same = false;
    FIL fp;
    uint8_t *old = static_cast<uint8_t *>(port_malloc(len + 1, false));
    if (old != nullptr && f_open(fs, &fp, "/boot_out.txt", FA_READ) == FR_OK) {
        unsigned got = 0;
        same = f_read(&fp, old, static_cast<unsigned>(len + 1), &got) == FR_OK && got == len &&
               memcmp(old, text, len) == 0;
        f_close(&fp);
    }
    port_free(old);
    if (same) {
        return;
    }
    // Give a host that is still reading the drive a moment before it changes.
    pv_hal_delay_ms(1000);
    if (f_open(fs, &fp, "/boot_out.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        unsigned written;
        f_write(&fp, text, static_cast<unsigned>(len), &written);
        f_close(&fp);
    }
    filesystem_flush();
}
