// The os module's interface to its implementation: file-system calls over the virtual
// filesystem, the settings file, and the board's identity. Paths are str or bytes
// objects; the implementation makes them absolute (except for rename). The current
// directory (chdir, getcwd) belongs to the virtual filesystem (extmod/vfs.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/objmodule.h"

extern const pv_obj_module_t pv_module_os;

// (sysname, nodename, release, version, machine) as an attribute tuple.
pv_obj_t common_hal_os_uname(void);
// The settings file's text for `key`, or `default_value` on any settings error.
pv_obj_t common_hal_os_getenv(const char *key, pv_obj_t default_value);
pv_obj_t common_hal_os_listdir(pv_obj_t path);
void common_hal_os_mkdir(pv_obj_t path);
void common_hal_os_remove(pv_obj_t path);
void common_hal_os_rename(pv_obj_t old_path, pv_obj_t new_path);
void common_hal_os_rmdir(pv_obj_t path);
pv_obj_t common_hal_os_stat(pv_obj_t path);
pv_obj_t common_hal_os_statvfs(pv_obj_t path);
void common_hal_os_utime(pv_obj_t path, pv_obj_t times);
void common_hal_os_sync(void);
// Fills buf with n random bytes; false when the board has no random source.
bool common_hal_os_urandom(uint8_t *buf, size_t n);
