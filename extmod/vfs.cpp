// The virtual filesystem: the mount table, path lookup, calls forwarded to the object
// owning a path, the current directory and absolute paths, the import stat, the
// built-in open() and unmounting.
#include "extmod/vfs.h"

#include <errno.h>
#include <string.h>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// The mount path without its leading "/" ("" for the root mount).
const char *mount_name(const pv_vfs_mount_t *vfs, size_t *len) {
    *len = vfs->len - 1;
    return vfs->str + 1;
}

// A record still waiting for its volume has length 0 and owns nothing.
bool mount_present(const pv_vfs_mount_t *vfs) {
    return vfs->len > 0 && vfs->str != nullptr && vfs->str[0] == '/';
}

// Whether the text holds a ".." component: "/.." followed by "/" or the end.
bool has_dotdot_component(const char *path) {
    for (const char *p = strstr(path, "/.."); p != nullptr; p = strstr(p + 1, "/..")) {
        if (p[3] == '/' || p[3] == '\0') {
            return true;
        }
    }
    return false;
}

// Resolves "." and ".." (and drops empty components) of an absolute path in place.
// Output never runs ahead of input, so one buffer serves both; ".." backs up to the
// previous "/" of the output, and never above the root.
void normalise_in_place(char *path) {
    char *out = path;  // out[0] is always the leading "/"
    size_t out_len = 1;
    const char *in = path + 1;
    while (*in != '\0') {
        const char *end = strchr(in, '/');
        size_t comp_len = end != nullptr ? (size_t)(end - in) : strlen(in);
        if (comp_len == 0 || (comp_len == 1 && in[0] == '.')) {
            // Nothing to keep.
        } else if (comp_len == 2 && in[0] == '.' && in[1] == '.') {
            while (out_len > 1 && out[out_len - 1] != '/') {
                out_len--;
            }
            if (out_len > 1) {
                out_len--;  // the "/" before the dropped component
            }
        } else {
            if (out_len > 1) {
                out[out_len++] = '/';
            }
            memmove(out + out_len, in, comp_len);
            out_len += comp_len;
        }
        in += comp_len;
        if (*in == '/') {
            in++;
        }
    }
    out[out_len] = '\0';
}

// A new text on the heap joining a and b with one "/" between them when `slash` is
// set. Texts hold no pointers, so the block is never scanned.
char *new_text(const char *a, size_t a_len, bool slash, const char *b, size_t b_len) {
    size_t mid = slash ? 1 : 0;
    char *s = (char *)m_malloc_without_collect(a_len + mid + b_len + 1);
    memcpy(s, a, a_len);
    if (slash) {
        s[a_len] = '/';
    }
    memcpy(s + a_len + mid, b, b_len);
    s[a_len + mid + b_len] = '\0';
    return s;
}

// The in-mount path as an object of the same kind as `like` (str or bytes).
pv_obj_t new_path_obj(pv_obj_t like, const char *path, size_t len) {
    const pv_obj_type_t *type = pv_obj_is_str(like) ? &pv_type_str : &pv_type_bytes;
    return pv_obj_new_str_of_type(type, (const uint8_t *)path, len);
}

// The byte text of a str or bytes path argument.
const char *path_text(pv_obj_t path) {
    if (!pv_obj_is_str_or_bytes(path)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                pv_obj_get_type_name(path), PV_QSTR_str);
    }
    size_t len;
    return pv_obj_str_get_data(path, &len);
}

pv_vfs_mount_t *lookup_obj(pv_obj_t path, pv_obj_t *path_out, bool strip_trailing_slash) {
    const char *p_out;
    pv_vfs_mount_t *vfs = pv_vfs_lookup_path(path_text(path), &p_out);
    if (vfs == PV_VFS_ROOT || vfs == PV_VFS_NONE) {
        *path_out = path;
        return vfs;
    }
    size_t len = strlen(p_out);
    if (strip_trailing_slash) {
        while (len > 1 && p_out[len - 1] == '/') {
            len--;
        }
    }
    *path_out = new_path_obj(path, p_out, len);
    return vfs;
}

}  // namespace

pv_vfs_mount_t *pv_vfs_lookup_path(const char *path, const char **path_out) {
    const char *p = path;
    if (*p == '/') {
        p++;
    } else if (PV_STATE_VM(vfs_cur) != PV_VFS_ROOT) {
        // Relative: the current mount resolves it against its own current directory.
        *path_out = path;
        return PV_STATE_VM(vfs_cur);
    }
    if (*p == '\0') {
        return PV_VFS_ROOT;
    }
    // (SD cards are mounted explicitly on this board: there is no automount hook.)
    for (pv_vfs_mount_t *vfs = PV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (!mount_present(vfs)) {
            continue;
        }
        size_t len;
        const char *name = mount_name(vfs, &len);
        if (len == 0) {
            // The root mount owns everything below it, path as given.
            *path_out = path;
            return vfs;
        }
        if (strncmp(p, name, len) == 0 && (p[len] == '/' || p[len] == '\0')) {
            *path_out = p[len] == '\0' ? "/" : p + len;
            return vfs;
        }
    }
    return PV_VFS_NONE;
}

pv_vfs_mount_t *pv_vfs_root_mount(void) {
    for (pv_vfs_mount_t *vfs = PV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (mount_present(vfs) && vfs->len == 1) {
            return vfs;
        }
    }
    return nullptr;
}

pv_vfs_mount_t *pv_vfs_lookup_path_obj(pv_obj_t path, pv_obj_t *path_out) {
    return lookup_obj(path, path_out, false);
}

pv_vfs_mount_t *pv_vfs_lookup_dir_path_obj(pv_obj_t path, pv_obj_t *path_out) {
    return lookup_obj(path, path_out, true);
}

pv_obj_t pv_vfs_proxy_call(pv_vfs_mount_t *vfs, qstr method, size_t n_args, const pv_obj_t *args) {
    if (vfs == PV_VFS_NONE) {
        pv_raise_OSError(ENODEV);
    }
    if (vfs == PV_VFS_ROOT) {
        pv_raise_OSError(EPERM);
    }
    PV_ASSERT(n_args <= PV_VFS_PROXY_MAX_ARGS);
    pv_obj_t call[2 + PV_VFS_PROXY_MAX_ARGS];
    pv_load_method(vfs->obj, method, call);
    for (size_t i = 0; i < n_args; i++) {
        call[2 + i] = args[i];
    }
    return pv_call_method_n_kw(n_args, 0, call);
}

// ---- current directory and absolute paths ---------------------------------------------

const char *common_hal_os_path_abspath(const char *path) {
    const char *base = "/";
    if (path[0] != '/') {
        if (PV_STATE_VM(cwd_path) == nullptr) {
            PV_STATE_VM(cwd_path) = new_text("/", 1, false, "", 0);
        }
        base = PV_STATE_VM(cwd_path);
    }
    // Exactly one "/" between the base and the path.
    size_t base_len = strlen(base);
    if (base_len > 0 && base[base_len - 1] == '/') {
        base_len--;
    }
    const char *rest = path[0] == '/' ? path + 1 : path;
    char *abs = new_text(base, base_len, true, rest, strlen(rest));
    if (has_dotdot_component(abs)) {
        normalise_in_place(abs);
    }
    return abs;
}

void common_hal_os_chdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    const char *in_mount;
    pv_vfs_mount_t *vfs = pv_vfs_lookup_path(abs, &in_mount);
    if (vfs == PV_VFS_NONE) {
        pv_raise_OSError(ENODEV);
    }
    // The volume changes directory first: a failure leaves the current directory alone.
    if (vfs == PV_VFS_ROOT) {
        pv_vfs_mount_t *root = pv_vfs_root_mount();
        if (root != nullptr) {
            pv_obj_t slash = PV_OBJ_NEW_QSTR(PV_QSTR__slash_);
            pv_vfs_proxy_call(root, PV_QSTR_chdir, 1, &slash);
        }
    } else {
        size_t len = strlen(in_mount);
        while (len > 1 && in_mount[len - 1] == '/') {
            len--;
        }
        pv_obj_t dir = pv_obj_new_str(in_mount, len);
        pv_vfs_proxy_call(vfs, PV_QSTR_chdir, 1, &dir);
    }
    PV_STATE_VM(cwd_path) = (char *)abs;
    PV_STATE_VM(vfs_cur) = vfs;
}

pv_obj_t common_hal_os_getcwd(void) {
    const char *cwd = PV_STATE_VM(cwd_path);
    if (cwd == nullptr) {
        return PV_OBJ_NEW_QSTR(PV_QSTR__slash_);
    }
    return pv_obj_new_str(cwd, strlen(cwd));
}

// ---- import stat, open, umount ------------------------------------------------------------

pv_import_stat_t pv_vfs_import_stat(const char *path) {
    const char *in_mount;
    pv_vfs_mount_t *vfs = pv_vfs_lookup_path(path, &in_mount);
    if (vfs == PV_VFS_ROOT || vfs == PV_VFS_NONE) {
        return PV_IMPORT_STAT_NO_EXIST;
    }
    // Only a native object is the record its type's entry expects (a Python subclass
    // instance is not), so anything else goes through stat().
    const pv_vfs_proto_t *proto = nullptr;
    if (!(pv_obj_get_type(vfs->obj)->flags & PV_TYPE_FLAG_INSTANCE_TYPE)) {
        proto = (const pv_vfs_proto_t *)pv_proto_get(PV_QSTR_protocol_vfs, vfs->obj);
    }
    if (proto != nullptr && proto->import_stat != nullptr) {
        return proto->import_stat(PV_OBJ_TO_PTR(vfs->obj), in_mount);
    }
    // Any other filesystem object: its stat(), where any exception means "missing".
    volatile pv_import_stat_t result = PV_IMPORT_STAT_NO_EXIST;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        pv_obj_t arg = pv_obj_new_str(in_mount, strlen(in_mount));
        pv_obj_t st = pv_vfs_proxy_call(vfs, PV_QSTR_stat, 1, &arg);
        pv_obj_t mode = pv_obj_subscr(st, PV_OBJ_NEW_SMALL_INT(0), PV_OBJ_SENTINEL);
        result = (pv_obj_get_int(mode) & 0x4000) ? PV_IMPORT_STAT_DIR : PV_IMPORT_STAT_FILE;
        nlr_pop();
    }
    return result;
}

pv_obj_t pv_vfs_open(size_t n_args, const pv_obj_t *pos_args, pv_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const pv_arg_t allowed_args[] = {
        {PV_QSTR_file, PV_ARG_OBJ | PV_ARG_REQUIRED, {.u_rom_obj = PV_ROM_NONE}},
        {PV_QSTR_mode, PV_ARG_OBJ, {.u_rom_obj = PV_ROM_QSTR(PV_QSTR_r)}},
        {PV_QSTR_buffering, PV_ARG_INT, {.u_int = -1}},
        {PV_QSTR_encoding, PV_ARG_OBJ, {.u_rom_obj = PV_ROM_NONE}},
    };
    pv_arg_val_t args[PV_ARRAY_SIZE(allowed_args)];
    pv_arg_parse_all(n_args, pos_args, kw_args, PV_ARRAY_SIZE(allowed_args), allowed_args, args);

    // Relative paths and ".." resolve as they do for the os functions.
    pv_obj_t file = args[ARG_file].u_obj;
    const char *abs = common_hal_os_path_abspath(path_text(file));
    const char *in_mount;
    pv_vfs_mount_t *vfs = pv_vfs_lookup_path(abs, &in_mount);
    pv_obj_t call_args[2] = {PV_OBJ_NULL, args[ARG_mode].u_obj};
    if (vfs != PV_VFS_ROOT && vfs != PV_VFS_NONE) {
        call_args[0] = new_path_obj(file, in_mount, strlen(in_mount));
    }
    // in_mount points inside abs, which nothing else references: the text is given
    // back only now, so that a collection while the path object is made cannot free
    // it under the copy.
    m_free((void *)abs);
    return pv_vfs_proxy_call(vfs, PV_QSTR_open, 2, call_args);
}
PV_DEFINE_CONST_FUN_OBJ_KW(pv_builtin_open_obj, 0, pv_vfs_open);

void pv_vfs_umount(pv_obj_t mnt_in) {
    const char *mnt_str = nullptr;
    size_t mnt_len = 0;
    if (pv_obj_is_str(mnt_in)) {
        mnt_str = pv_obj_str_get_data(mnt_in, &mnt_len);
    }
    for (pv_vfs_mount_t **link = &PV_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        pv_vfs_mount_t *vfs = *link;
        bool match = mnt_str != nullptr ? (vfs->len == mnt_len && memcmp(vfs->str, mnt_str, mnt_len) == 0)
                                        : vfs->obj == mnt_in;
        if (!match) {
            continue;
        }
        *link = vfs->next;
        vfs->next = nullptr;
        if (PV_STATE_VM(vfs_cur) == vfs) {
            PV_STATE_VM(vfs_cur) = PV_VFS_ROOT;
        }
        // The record is off the table: call its object directly.
        pv_obj_t call[2];
        pv_load_method(vfs->obj, PV_QSTR_umount, call);
        pv_call_method_n_kw(0, 0, call);
        return;
    }
    pv_raise_OSError(EINVAL);
}
