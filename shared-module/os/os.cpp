// The os module's behaviour: every call finds the volume owning its (absolute) path
// through the virtual filesystem and calls that volume's method with the in-mount
// path. The virtual root "/" belongs to no volume: it reads as an empty directory
// dated nowhere, lists and measures as the mount at "/", and cannot be changed.
#include "shared-bindings/os/os.h"

#include <errno.h>
#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "platform/fat/ff.h"
#include "py/objexcept.h"
#include "py/objnamedtuple.h"
#include "py/objstr.h"
#include "py/pvstate.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/version.h"

namespace {

// Mode bit of a directory in stat results.
constexpr pv_int_t STAT_MODE_DIR = 0x4000;
// statvfs's name length for the virtual root with nothing mounted at "/".
constexpr pv_int_t ROOT_NAME_MAX = 96;

// A text as an object of the same kind (str or bytes) as `like`.
pv_obj_t path_like(pv_obj_t like, const char *text) {
    const pv_obj_type_t *type = pv_obj_is_str(like) ? &pv_type_str : &pv_type_bytes;
    return pv_obj_new_str_of_type(type, (const uint8_t *)text, strlen(text));
}

pv_obj_t absolute(pv_obj_t path) { return path_like(path, common_hal_os_path_abspath(pv_obj_str_get_str(path))); }

pv_vfs_mount_t *lookup(pv_obj_t path, pv_obj_t *path_out) {
    return pv_vfs_lookup_path_obj(absolute(path), path_out);
}

// As lookup, with trailing "/" removed from the in-mount path.
pv_vfs_mount_t *lookup_dir(pv_obj_t path, pv_obj_t *path_out) {
    return pv_vfs_lookup_dir_path_obj(absolute(path), path_out);
}

bool is_lone_slash(pv_obj_t path) {
    size_t len;
    const char *text = pv_obj_str_get_data(path, &len);
    return len == 1 && text[0] == '/';
}

// The virtual root lists and measures as the mount at "/" does for its own "/".
pv_vfs_mount_t *root_mount_for(pv_obj_t like, pv_obj_t *path_out) {
    pv_vfs_mount_t *root = pv_vfs_root_mount();
    if (root != nullptr) {
        *path_out = path_like(like, "/");
    }
    return root;
}

pv_obj_t tuple_of_ints(const pv_int_t *values, size_t n) {
    pv_obj_t items[10];
    for (size_t i = 0; i < n; i++) {
        items[i] = PV_OBJ_NEW_SMALL_INT(values[i]);
    }
    return pv_obj_new_tuple(n, items);
}

}  // namespace

pv_obj_t common_hal_os_uname(void) {
    static const qstr fields[] = {PV_QSTR_sysname, PV_QSTR_nodename, PV_QSTR_release, PV_QSTR_version,
                                  PV_QSTR_machine};
    const pv_obj_t items[] = {
        pv_obj_new_str_from_cstr(TESSALY_CHIP_NAME),
        pv_obj_new_str_from_cstr(TESSALY_CHIP_NAME),
        pv_obj_new_str_from_cstr(TESSALY_RELEASE_VERSION),
        pv_obj_new_str_from_cstr(TESSALY_RELEASE_VERSION " on " TESSALY_BUILD_DATE),
        pv_obj_new_str_from_cstr(TESSALY_BOARD_NAME " with " TESSALY_CHIP_NAME),
    };
    return pv_obj_new_attrtuple(fields, PV_ARRAY_SIZE(fields), items);
}

pv_obj_t common_hal_os_getenv(const char *key, pv_obj_t default_value) {
    vstr_t vstr;
    vstr_init(&vstr, 32);
    // A value that is not UTF-8 cannot be a str: it counts as a settings error.
    if (settings_get_raw_vstr(key, &vstr) != SETTINGS_OK || !utf8_check((const uint8_t *)vstr.buf, vstr.len)) {
        vstr_clear(&vstr);
        return default_value;
    }
    return pv_obj_new_str_from_utf8_vstr(&vstr);
}

pv_obj_t common_hal_os_listdir(pv_obj_t path) {
    pv_obj_t path_out;
    pv_vfs_mount_t *vfs = lookup_dir(path, &path_out);
    if (vfs == PV_VFS_ROOT) {
        vfs = root_mount_for(path, &path_out);
        if (vfs == nullptr) {
            pv_raise_OSError(EPERM);
        }
    }
    pv_obj_t entries = pv_vfs_proxy_call(vfs, PV_QSTR_ilistdir, 1, &path_out);
    pv_obj_t names = pv_obj_new_list(0, nullptr);
    pv_obj_t entry;
    while ((entry = pv_iternext(entries)) != PV_OBJ_STOP_ITERATION) {
        pv_obj_list_append(names, pv_obj_subscr(entry, PV_OBJ_NEW_SMALL_INT(0), PV_OBJ_SENTINEL));
        // Long listings keep the drive's flush and the USB work going.
        background_callback_run_all();
    }
    return names;
}

void common_hal_os_mkdir(pv_obj_t path) {
    pv_obj_t path_out;
    pv_vfs_mount_t *vfs = lookup_dir(path, &path_out);
    // The virtual root and every mount point exist already.
    if (vfs == PV_VFS_ROOT || (vfs != PV_VFS_NONE && is_lone_slash(path_out))) {
        pv_raise_OSError(EEXIST);
    }
    pv_vfs_proxy_call(vfs, PV_QSTR_mkdir, 1, &path_out);
}

void common_hal_os_remove(pv_obj_t path) {
    pv_obj_t path_out;
    pv_vfs_mount_t *vfs = lookup_dir(path, &path_out);
    pv_vfs_proxy_call(vfs, PV_QSTR_remove, 1, &path_out);
}

void common_hal_os_rename(pv_obj_t old_path, pv_obj_t new_path) {
    // Looked up as given: relative paths belong to the current mount.
    pv_obj_t args[2];
    pv_vfs_mount_t *old_vfs = pv_vfs_lookup_path_obj(old_path, &args[0]);
    pv_vfs_mount_t *new_vfs = pv_vfs_lookup_path_obj(new_path, &args[1]);
    if (old_vfs != new_vfs) {
        pv_raise_OSError(EPERM);
    }
    pv_vfs_proxy_call(old_vfs, PV_QSTR_rename, 2, args);
}

void common_hal_os_rmdir(pv_obj_t path) {
    pv_obj_t path_out;
    pv_vfs_mount_t *vfs = lookup_dir(path, &path_out);
    pv_vfs_proxy_call(vfs, PV_QSTR_rmdir, 1, &path_out);
}

pv_obj_t common_hal_os_stat(pv_obj_t path) {
    pv_obj_t path_out;
    pv_vfs_mount_t *vfs = lookup_dir(path, &path_out);
    if (vfs == PV_VFS_ROOT) {
        static constexpr pv_int_t root_stat[10] = {STAT_MODE_DIR, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        return tuple_of_ints(root_stat, PV_ARRAY_SIZE(root_stat));
    }
    return pv_vfs_proxy_call(vfs, PV_QSTR_stat, 1, &path_out);
}

pv_obj_t common_hal_os_statvfs(pv_obj_t path) {
    pv_obj_t path_out;
    pv_vfs_mount_t *vfs = lookup_dir(path, &path_out);
    if (vfs == PV_VFS_ROOT) {
        vfs = root_mount_for(path, &path_out);
        if (vfs == nullptr) {
            static constexpr pv_int_t empty_root[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, ROOT_NAME_MAX};
            return tuple_of_ints(empty_root, PV_ARRAY_SIZE(empty_root));
        }
    }
    return pv_vfs_proxy_call(vfs, PV_QSTR_statvfs, 1, &path_out);
}

void common_hal_os_utime(pv_obj_t path, pv_obj_t times) {
    pv_obj_t args[2] = {PV_OBJ_NULL, times};
    pv_vfs_mount_t *vfs = lookup(path, &args[0]);
    pv_vfs_proxy_call(vfs, PV_QSTR_utime, 2, args);
}

void common_hal_os_sync(void) {
    for (pv_vfs_mount_t *vfs = PV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (pv_obj_is_type(vfs->obj, &pv_fat_vfs_type)) {
            f_syncfs(&((fs_user_mount_t *)PV_OBJ_TO_PTR(vfs->obj))->fatfs);
        }
    }
}

bool common_hal_os_urandom(uint8_t *, size_t) {
    // The board has no hardware random source.
    return false;
}
