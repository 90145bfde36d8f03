// The storage module's interface to its implementation: mounting, unmounting and
// re-permissioning volumes, and reformatting the internal drive. Paths are made
// absolute against the current directory.
#pragma once

#include "py/obj.h"
#include "py/objmodule.h"

extern const pv_obj_module_t pv_module_storage;

// `vfs_obj` is a VfsFat; readonly: Python may not write it (the USB host may).
void common_hal_storage_mount(pv_obj_t vfs_obj, const char *path, bool readonly);
void common_hal_storage_umount_path(const char *path);
void common_hal_storage_umount_object(pv_obj_t vfs_obj);
pv_obj_t common_hal_storage_getmount(const char *path);
void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection);
// Re-creates the internal drive from scratch and resets the board.
[[noreturn]] void common_hal_storage_erase_filesystem(void);
// False: the USB device cannot change any more.
bool common_hal_storage_disable_usb_drive(void);
bool common_hal_storage_enable_usb_drive(void);
