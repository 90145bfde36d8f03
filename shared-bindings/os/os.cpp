// The os module: argument checking and the module table. The file-system calls go to
// shared-module/os, the current directory to the virtual filesystem.
#include "shared-bindings/os/os.h"

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

// Paths are str or bytes; anything else is a TypeError naming its type.
pv_obj_t path_arg(pv_obj_t path) {
    if (!pv_obj_is_str_or_bytes(path)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                pv_obj_get_type_name(path), PV_QSTR_str);
    }
    // The object is handed back rather than its text because the implementation builds the
    // absolute path in the same kind, str for str and bytes for bytes.
    return path;
}

pv_obj_t os_uname(void) { return common_hal_os_uname(); }
PV_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

pv_obj_t os_chdir(pv_obj_t path) {
    // This call takes plain text, so unlike the calls that pass the object on, the kind of path is
    // lost here.
    common_hal_os_chdir(pv_obj_str_get_str(path_arg(path)));
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

pv_obj_t os_getcwd(void) { return common_hal_os_getcwd(); }
PV_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

pv_obj_t os_getenv(size_t n_args, const pv_obj_t *args) {
    // A key must be str; bytes are refused here although the path arguments accept them.
    if (!pv_obj_is_str(args[0])) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("%q must be of type %q, not %q"), PV_QSTR_key, PV_QSTR_str,
                                pv_obj_get_type_name(args[0]));
    }
    // Without a second argument the default is None, so a missing key reads as None instead of
    // raising. args[1] may be read only when n_args is 2.
    return common_hal_os_getenv(pv_obj_str_get_str(args[0]), n_args > 1 ? args[1] : pv_const_none);
}
// The lower bound of 1 is what lets os_getenv read args[0] without looking at n_args.
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_getenv_obj, 1, 2, os_getenv);

pv_obj_t os_listdir(size_t n_args, const pv_obj_t *args) {
    // listdir() lists the current directory. With no argument args[0] must not be touched, because
    // the bounds below allow n_args to be 0.
    pv_obj_t path = n_args > 0 ? path_arg(args[0]) : common_hal_os_getcwd();
    return common_hal_os_listdir(path);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

pv_obj_t os_mkdir(pv_obj_t path) {
    common_hal_os_mkdir(path_arg(path));
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

pv_obj_t os_remove(pv_obj_t path) {
    common_hal_os_remove(path_arg(path));
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

pv_obj_t os_rename(pv_obj_t old_path, pv_obj_t new_path) {
    // Both types are checked before the implementation runs, so a wrong one leaves the files
    // alone. C++ does not fix which is checked first, which matters only for the type named when
    // both are wrong.
    common_hal_os_rename(path_arg(old_path), path_arg(new_path));
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

pv_obj_t os_rmdir(pv_obj_t path) {
    common_hal_os_rmdir(path_arg(path));
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

pv_obj_t os_stat(pv_obj_t path) { return common_hal_os_stat(path_arg(path)); }
PV_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

pv_obj_t os_statvfs(pv_obj_t path) { return common_hal_os_statvfs(path_arg(path)); }
PV_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

pv_obj_t os_utime(pv_obj_t path, pv_obj_t times) {
    // Only the path is checked; times goes through untouched to the volume's own utime method.
    common_hal_os_utime(path_arg(path), times);
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

pv_obj_t os_sync(void) {
    common_hal_os_sync();
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

pv_obj_t os_urandom(pv_obj_t size_in) {
    // The minimum has to be checked before the casts to size_t below, where -1 would turn into the
    // largest size. Zero is allowed.
    pv_int_t size = pv_arg_validate_int_min(pv_obj_get_int(size_in), 0, PV_QSTR_size);
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)size);
    // The random bytes go straight into the builder's buffer. A false result means there is no
    // random source, and then the buffer's contents must not reach the program; the implementation
    // in shared-module/os returns false for every size, even 0.
    if (!common_hal_os_urandom((uint8_t *)vstr.buf, (size_t)size)) {
        pv_raise_NotImplementedError(PV_ERROR_TEXT("No hardware random available"));
    }
    return pv_obj_new_bytes_from_vstr(&vstr);
}
PV_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// Names map to the function objects defined above. remove and unlink share one object, so a change
// to os_remove changes both.
const pv_rom_map_elem_t os_module_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_os)},
    {PV_ROM_QSTR(PV_QSTR_uname), PV_ROM_PTR(&os_uname_obj)},
    {PV_ROM_QSTR(PV_QSTR_chdir), PV_ROM_PTR(&os_chdir_obj)},
    {PV_ROM_QSTR(PV_QSTR_getcwd), PV_ROM_PTR(&os_getcwd_obj)},
    {PV_ROM_QSTR(PV_QSTR_getenv), PV_ROM_PTR(&os_getenv_obj)},
    {PV_ROM_QSTR(PV_QSTR_listdir), PV_ROM_PTR(&os_listdir_obj)},
    {PV_ROM_QSTR(PV_QSTR_mkdir), PV_ROM_PTR(&os_mkdir_obj)},
    {PV_ROM_QSTR(PV_QSTR_remove), PV_ROM_PTR(&os_remove_obj)},
    {PV_ROM_QSTR(PV_QSTR_rename), PV_ROM_PTR(&os_rename_obj)},
    {PV_ROM_QSTR(PV_QSTR_rmdir), PV_ROM_PTR(&os_rmdir_obj)},
    {PV_ROM_QSTR(PV_QSTR_stat), PV_ROM_PTR(&os_stat_obj)},
    {PV_ROM_QSTR(PV_QSTR_statvfs), PV_ROM_PTR(&os_statvfs_obj)},
    {PV_ROM_QSTR(PV_QSTR_unlink), PV_ROM_PTR(&os_remove_obj)},
    {PV_ROM_QSTR(PV_QSTR_utime), PV_ROM_PTR(&os_utime_obj)},
    {PV_ROM_QSTR(PV_QSTR_sync), PV_ROM_PTR(&os_sync_obj)},
    {PV_ROM_QSTR(PV_QSTR_urandom), PV_ROM_PTR(&os_urandom_obj)},
};
PV_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

}  // namespace

// The extern declaration in os.h gives this const object external linkage; without it C++ would
// keep the name local. The cast only fits the field's type, and nothing may write through it.
const pv_obj_module_t pv_module_os = {{&pv_type_module}, (pv_obj_dict_t *)&os_module_globals};
