// The virtual filesystem: one directory tree over mounted filesystem objects. The mount
// table maps absolute paths to objects; every file operation becomes a method call on
// the object owning the path, with the path made relative to its mount. Also owns the
// current directory, path normalisation, the import stat and file byte readers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/reader.h"

// One mount: on the GC heap, except the internal drive's record, which is static.
struct pv_vfs_mount_t {
    const char *str;  // absolute mount path
    size_t len;       // its length
    pv_obj_t obj;     // the filesystem object
    pv_vfs_mount_t *next;
};

// pv_vfs_lookup_path's answers besides a real mount: the virtual root ("" or "/" owned
// by no mount) and "no mount owns the path".
#define PV_VFS_ROOT ((pv_vfs_mount_t *)0)
#define PV_VFS_NONE ((pv_vfs_mount_t *)1)

// pv_vfs_import_stat's answers.
typedef enum {
    PV_IMPORT_STAT_NO_EXIST = 0,
    PV_IMPORT_STAT_DIR = 1,
    PV_IMPORT_STAT_FILE = 2,
} pv_import_stat_t;

// What a filesystem type may put in its protocol slot so the import stat asks it
// directly instead of calling stat() under an exception handler.
struct pv_vfs_proto_t {
    uint16_t name;  // PV_QSTR_protocol_vfs
    pv_import_stat_t (*import_stat)(void *self, const char *path);
};

// The mount owning `path` (or PV_VFS_ROOT / PV_VFS_NONE); *path_out is the path inside it.
pv_vfs_mount_t *pv_vfs_lookup_path(const char *path, const char **path_out);
// Calls `method` of the mount's object; ENODEV for PV_VFS_NONE, EPERM for PV_VFS_ROOT.
// At most PV_VFS_PROXY_MAX_ARGS arguments.
#define PV_VFS_PROXY_MAX_ARGS 4
pv_obj_t pv_vfs_proxy_call(pv_vfs_mount_t *vfs, qstr method, size_t n_args, const pv_obj_t *args);

pv_import_stat_t pv_vfs_import_stat(const char *path);

// The built-in open(file, mode="r", buffering=-1, encoding=None).
pv_obj_t pv_vfs_open(size_t n_args, const pv_obj_t *pos_args, pv_map_t *kw_args);
extern const pv_obj_fun_builtin_var_t pv_builtin_open_obj;
// Removes the mount with that path text or that object, then calls its umount(); EINVAL if none.
void pv_vfs_umount(pv_obj_t mnt_in);

// The current directory and absolute paths (the os layer's view). abspath returns a
// new text on the GC heap; ".." components are resolved, other paths kept as given.
const char *common_hal_os_path_abspath(const char *path);
void common_hal_os_chdir(const char *path);
pv_obj_t common_hal_os_getcwd(void);

// The os layer's lookups: the owning mount and the in-mount path as a new str object.
// lookup_dir_path also strips trailing "/" (keeping a lone "/").
// The in-mount path has the type of `path` (str or bytes); for PV_VFS_ROOT and
// PV_VFS_NONE *path_out is `path` itself.
pv_vfs_mount_t *pv_vfs_lookup_path_obj(pv_obj_t path, pv_obj_t *path_out);
pv_vfs_mount_t *pv_vfs_lookup_dir_path_obj(pv_obj_t path, pv_obj_t *path_out);

// The mount whose path is exactly "/", or null.
pv_vfs_mount_t *pv_vfs_root_mount(void);

// A byte reader over a file (declared with the readers): pv_reader_new_file in py/reader.h.
