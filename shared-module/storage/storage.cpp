// The storage module's behaviour: the mount table's Python-side changes (mount,
// umount, getmount), who may write a volume (remount), and reformatting the drive.
#include "shared-bindings/storage/storage.h"

#include <errno.h>
#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/pvstate.h"
#include "py/runtime.h"
#include "supervisor/filesystem.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

// Time for the host to see the drive go before it is re-created.
constexpr uint32_t ERASE_DELAY_MS = 1000;

// The absolute form of a mount path in the one spelling lookups compare against:
// no empty or "." components and no trailing "/" (a lone "/" stays). abspath has
// resolved ".." and hands out a new text, so it is cleaned in place.
char *mount_path_text(const char *path, size_t *len) {
    char *abs = (char *)common_hal_os_path_abspath(path);
    size_t out = 0;
    for (const char *in = abs; *in != '\0';) {
        while (*in == '/') {
            in++;
        }
        size_t comp = strcspn(in, "/");
        if (comp == 0 || (comp == 1 && in[0] == '.')) {
            in += comp;
            continue;
        }
        abs[out++] = '/';
        memmove(abs + out, in, comp);
        out += comp;
        in += comp;
    }
    if (out == 0) {
        abs[out++] = '/';
    }
    abs[out] = '\0';
    *len = out;
    return abs;
}

pv_vfs_mount_t *find_mount(const char *path, size_t len) {
    for (pv_vfs_mount_t *vfs = PV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == len && memcmp(vfs->str, path, len) == 0) {
            return vfs;
        }
    }
    return nullptr;
}

// With nothing mounted no mount can own the current directory.
void forget_current_mount_if_table_empty(void) {
    if (PV_STATE_VM(vfs_mount_table) == nullptr) {
        PV_STATE_VM(vfs_cur) = PV_VFS_ROOT;
    }
}

}  // namespace

void common_hal_storage_mount(pv_obj_t vfs_obj, const char *path, bool readonly) {
    size_t len;
    char *mount_path = mount_path_text(path, &len);
    bool is_root = len == 1;
    if (!is_root && pv_vfs_import_stat(mount_path) != PV_IMPORT_STAT_DIR) {
        pv_raise_RuntimeError(PV_ERROR_TEXT("Mount point directory missing"));
    }
    // Mounts do not nest: only the root mount may own the new mount point.
    const char *in_mount;
    pv_vfs_mount_t *owner = pv_vfs_lookup_path(mount_path, &in_mount);
    if (is_root ? pv_vfs_root_mount() != nullptr
                : (owner != PV_VFS_ROOT && owner != PV_VFS_NONE && owner->len != 1)) {
        pv_raise_OSError(EPERM);
    }

    // The volume checks (and may format) itself first; the host may write it exactly
    // when Python may not.
    pv_obj_t call[4];
    pv_load_method(vfs_obj, PV_QSTR_mount, call);
    call[2] = PV_OBJ_NEW_BOOL(readonly);
    call[3] = pv_const_false;
    pv_call_method_n_kw(2, 0, call);
    fs_user_mount_t *vfs = (fs_user_mount_t *)PV_OBJ_TO_PTR(vfs_obj);
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, true);

    pv_vfs_mount_t *record = m_new_obj(pv_vfs_mount_t);
    record->str = mount_path;
    record->len = len;
    record->obj = vfs_obj;
    record->next = PV_STATE_VM(vfs_mount_table);
    PV_STATE_VM(vfs_mount_table) = record;
}

void common_hal_storage_umount_path(const char *path) {
    size_t len;
    char *mount_path = mount_path_text(path, &len);
    pv_vfs_umount(pv_obj_new_str(mount_path, len));
    forget_current_mount_if_table_empty();
}

void common_hal_storage_umount_object(pv_obj_t vfs_obj) {
    pv_vfs_umount(vfs_obj);
    forget_current_mount_if_table_empty();
}

pv_obj_t common_hal_storage_getmount(const char *path) {
    size_t len;
    char *mount_path = mount_path_text(path, &len);
    pv_vfs_mount_t *vfs = find_mount(mount_path, len);
    if (vfs == nullptr) {
        pv_raise_OSError(EINVAL);
    }
    return vfs->obj;
}

void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection) {
    size_t len;
    char *mount_path = mount_path_text(path, &len);
    // "/" itself is the virtual root to the lookup: it means the mount at "/".
    const char *in_mount = "/";
    fs_user_mount_t *vfs = nullptr;
    if (len == 1) {
        pv_vfs_mount_t *root = pv_vfs_root_mount();
        if (root != nullptr && pv_obj_is_type(root->obj, &pv_fat_vfs_type)) {
            vfs = (fs_user_mount_t *)PV_OBJ_TO_PTR(root->obj);
        }
    } else {
        vfs = filesystem_for_path(mount_path, &in_mount);
    }
    // Nothing mounted at all: there is no volume to change.
    if (vfs == nullptr) {
        pv_raise_OSError(ENODEV);
    }
    // Only whole volumes change hands: the path must be a mount point.
    if (!(in_mount[0] == '\0' || (in_mount[0] == '/' && in_mount[1] == '\0'))) {
        pv_raise_OSError(EINVAL);
    }
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, !disable_concurrent_write_protection);
}

void common_hal_storage_erase_filesystem(void) {
    pv_hal_delay_ms(ERASE_DELAY_MS);
    filesystem_init(false, true);
    filesystem_flush();
    reset_cpu();
}

bool common_hal_storage_disable_usb_drive(void) {
    // USB starts once, after boot.py, and its devices are fixed from then on.
    return false;
}

bool common_hal_storage_enable_usb_drive(void) {
    return false;
}
