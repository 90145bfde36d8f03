// The storage module: argument checking and the module table; the work is in
// shared-module/storage.
#include "shared-bindings/storage/storage.h"

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

pv_obj_t storage_mount(size_t n_args, const pv_obj_t *pos_args, pv_map_t *kw_args) {
    // These values index args after parsing, so their order must match the rows of allowed_args.
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    // The None defaults of the two required rows are only fillers. readonly can be given by
    // keyword alone and is false when left out.
    static const pv_arg_t allowed_args[] = {
        {PV_QSTR_filesystem, PV_ARG_OBJ | PV_ARG_REQUIRED, {.u_rom_obj = PV_ROM_NONE}},
        {PV_QSTR_mount_path, PV_ARG_OBJ | PV_ARG_REQUIRED, {.u_rom_obj = PV_ROM_NONE}},
        {PV_QSTR_readonly, PV_ARG_BOOL | PV_ARG_KW_ONLY, {.u_bool = false}},
    };
    pv_arg_val_t args[PV_ARRAY_SIZE(allowed_args)];
    pv_arg_parse_all(n_args, pos_args, kw_args, PV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The type must be settled here: the implementation casts the object to fs_user_mount_t
    // without checking it again.
    pv_obj_t vfs_obj = pv_arg_validate_type(args[ARG_filesystem].u_obj, &pv_fat_vfs_type, PV_QSTR_filesystem);
    const char *path = pv_obj_str_get_str(args[ARG_mount_path].u_obj);
    common_hal_storage_mount(vfs_obj, path, args[ARG_readonly].u_bool);
    return pv_const_none;
}
// The 0 leaves the required arguments to the table, so both may also come by keyword.
PV_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

// By mount path or by the mounted filesystem object.
pv_obj_t storage_umount(pv_obj_t mount) {
    // Only a str counts as a path, so bytes take the object branch. The implementation cleans the
    // path first: "/sd/" and "/sd" name the same mount.
    if (pv_obj_is_str(mount)) {
        common_hal_storage_umount_path(pv_obj_str_get_str(mount));
    } else {
        common_hal_storage_umount_object(mount);
    }
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

pv_obj_t storage_getmount(pv_obj_t mount_path) {
    // The cleaned path must equal a mount point exactly. With a volume at "/sd", "/sd/" finds it,
    // while "/sd/lib" raises OSError with EINVAL.
    return common_hal_storage_getmount(pv_obj_str_get_str(mount_path));
}
PV_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

pv_obj_t storage_remount(size_t n_args, const pv_obj_t *pos_args, pv_map_t *kw_args) {
    enum { ARG_mount_path, ARG_readonly, ARG_disable_concurrent_write_protection };
    static const pv_arg_t allowed_args[] = {
        {PV_QSTR_mount_path, PV_ARG_OBJ | PV_ARG_REQUIRED, {.u_rom_obj = PV_ROM_NONE}},
        {PV_QSTR_readonly, PV_ARG_BOOL, {.u_bool = false}},
        {PV_QSTR_disable_concurrent_write_protection, PV_ARG_BOOL | PV_ARG_KW_ONLY, {.u_bool = false}},
    };
    pv_arg_val_t args[PV_ARRAY_SIZE(allowed_args)];
    pv_arg_parse_all(n_args, pos_args, kw_args, PV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Both flags are applied on each call and nothing is kept from an earlier one. remount("/")
    // therefore makes the volume writable by Python, not by the USB host, and turns the concurrent
    // write protection back on, since the implementation inverts the last flag.
    common_hal_storage_remount(pv_obj_str_get_str(args[ARG_mount_path].u_obj), args[ARG_readonly].u_bool,
                               args[ARG_disable_concurrent_write_protection].u_bool);
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 1, storage_remount);

pv_obj_t storage_erase_filesystem(size_t n_args, const pv_obj_t *pos_args, pv_map_t *kw_args) {
    enum { ARG_extended };
    // extended is taken as an object, not a bool, so its truth value decides; the None default
    // counts as false.
    static const pv_arg_t allowed_args[] = {
        {PV_QSTR_extended, PV_ARG_OBJ | PV_ARG_KW_ONLY, {.u_rom_obj = PV_ROM_NONE}},
    };
    pv_arg_val_t args[PV_ARRAY_SIZE(allowed_args)];
    pv_arg_parse_all(n_args, pos_args, kw_args, PV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The drive has one layout only.
    if (pv_obj_is_true(args[ARG_extended].u_obj)) {
        // This must come before the erase, so a refused call leaves the drive as it was. The text
        // reads "extended=True" even if the caller passed 1.
        pv_raise_NotImplementedError_varg(PV_ERROR_TEXT("%q=%q"), PV_QSTR_extended, PV_QSTR_True);
    }
    // There is no return value because this call never comes back: it waits a second, re-creates
    // the drive, flushes it and resets the board.
    common_hal_storage_erase_filesystem();
}
PV_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// Shared by the two USB calls so that they fail with the same message. The attribute holds only as
// long as the raise inside does not return.
[[noreturn]] void raise_usb_fixed(void) {
    pv_raise_RuntimeError(PV_ERROR_TEXT("Cannot change USB devices now"));
}

pv_obj_t storage_disable_usb_drive(void) {
    // False means the USB devices are already fixed. The implementation in shared-module/storage
    // returns false on every call, so the program gets the RuntimeError and None is not reached.
    if (!common_hal_storage_disable_usb_drive()) {
        raise_usb_fixed();
    }
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_disable_usb_drive);

pv_obj_t storage_enable_usb_drive(void) {
    if (!common_hal_storage_enable_usb_drive()) {
        raise_usb_fixed();
    }
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_enable_usb_drive);

// VfsFat is the very type storage_mount checks for, so a program can get the class for its
// filesystem argument from this module.
const pv_rom_map_elem_t storage_module_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_storage)},
    {PV_ROM_QSTR(PV_QSTR_mount), PV_ROM_PTR(&storage_mount_obj)},
    {PV_ROM_QSTR(PV_QSTR_umount), PV_ROM_PTR(&storage_umount_obj)},
    {PV_ROM_QSTR(PV_QSTR_remount), PV_ROM_PTR(&storage_remount_obj)},
    {PV_ROM_QSTR(PV_QSTR_getmount), PV_ROM_PTR(&storage_getmount_obj)},
    {PV_ROM_QSTR(PV_QSTR_erase_filesystem), PV_ROM_PTR(&storage_erase_filesystem_obj)},
    {PV_ROM_QSTR(PV_QSTR_disable_usb_drive), PV_ROM_PTR(&storage_disable_usb_drive_obj)},
    {PV_ROM_QSTR(PV_QSTR_enable_usb_drive), PV_ROM_PTR(&storage_enable_usb_drive_obj)},
    {PV_ROM_QSTR(PV_QSTR_VfsFat), PV_ROM_PTR(&pv_fat_vfs_type)},
};
PV_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);

}  // namespace

// The cast drops const to fit the field; the table is constant and must not be written through
// this pointer.
const pv_obj_module_t pv_module_storage = {{&pv_type_module}, (pv_obj_dict_t *)&storage_module_globals};
