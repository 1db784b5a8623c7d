// The storage module's bindings.
#include "shared-bindings/storage/__init__.h"

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Turns Python calls into common_hal_storage_ calls: a function parses or converts its arguments
// here, and the common HAL does the mounting, unmounting or erasing. The two USB drive switches go
// no further than an exception. Where keywords are accepted, the ARG_ enum and the allowed_args
// table must keep the same order, because parsed values are stored by table position. File systems
// travel as Python objects and mount points as C strings taken from path objects.
ko_obj_t storage_mount(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_filesystem, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_mount_path, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_readonly, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    const char *mount_path = ko_vfs_path_str(args[ARG_mount_path].u_obj);
    // Only an object of the FAT type gets as far as the common HAL; the argument's name is passed
    // along for the error.
    ko_obj_t vfs_obj = ko_arg_validate_type(args[ARG_filesystem].u_obj, &ko_fat_vfs_type, KO_QSTR_filesystem);
    common_hal_storage_mount(vfs_obj, mount_path, args[ARG_readonly].u_bool);
    return ko_const_none;
}
// The minimum of 0 lets required arguments come by keyword; ko_arg_parse_all is what insists on
// them.
KO_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

// A str is taken as a mount path, and any other object is handed on as the mounted file system
// itself, with no type check at this level.
ko_obj_t storage_umount(ko_obj_t mnt_in) {
    if (ko_obj_is_str(mnt_in)) {
        common_hal_storage_umount_path(ko_vfs_path_str(mnt_in));
    } else {
        common_hal_storage_umount_object(mnt_in);
    }
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

ko_obj_t storage_remount(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_mount_path, ARG_readonly, ARG_disable_concurrent_write_protection };
    // Unlike in mount, readonly may be given by position here. It defaults to False, so
    // remount("/") asks for a writable file system.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_mount_path, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_readonly, KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_disable_concurrent_write_protection, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    common_hal_storage_remount(ko_vfs_path_str(args[ARG_mount_path].u_obj), args[ARG_readonly].u_bool,
                               args[ARG_disable_concurrent_write_protection].u_bool);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 0, storage_remount);

ko_obj_t storage_getmount(ko_obj_t mnt_in) {
    return common_hal_storage_getmount(ko_vfs_path_str(mnt_in));
}
KO_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

// The option is taken as a plain object and judged by its truth value, so leaving it out, None and
// False all mean a normal erase. The refusal of a true value comes before the erase call, so
// nothing has been touched when it raises.
ko_obj_t storage_erase_filesystem(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_extended };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_extended, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[1];
    ko_arg_parse_all(n_args, pos_args, kw_args, 1, allowed_args, args);
    if (ko_obj_is_true(args[ARG_extended].u_obj)) {
        // The text is built from two fixed names, so extended=1 is also reported as extended=True.
        ko_raise_NotImplementedError_varg(KO_ERROR_TEXT("%q=%q"), KO_QSTR_extended, KO_QSTR_True);
    }
    // This call is declared noreturn, which is why no return statement follows it.
    common_hal_storage_erase_filesystem(false);
}
KO_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// Keeps the name callable, so a program gets this RuntimeError and not a missing attribute.
ko_obj_t storage_disable_usb_drive(void) {
    ko_raise_RuntimeError(KO_ERROR_TEXT("Cannot change USB devices now"));
}
KO_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_disable_usb_drive);

ko_obj_t storage_enable_usb_drive(void) {
    ko_raise_RuntimeError(KO_ERROR_TEXT("Cannot change USB devices now"));
}
KO_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_enable_usb_drive);

// VfsFat is the same type that storage_mount checks for, so a program can get the class of its
// filesystem argument from this module.
const ko_rom_map_elem_t storage_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_storage)},
    {KO_ROM_QSTR(KO_QSTR_mount), KO_ROM_PTR(&storage_mount_obj)},
    {KO_ROM_QSTR(KO_QSTR_umount), KO_ROM_PTR(&storage_umount_obj)},
    {KO_ROM_QSTR(KO_QSTR_remount), KO_ROM_PTR(&storage_remount_obj)},
    {KO_ROM_QSTR(KO_QSTR_getmount), KO_ROM_PTR(&storage_getmount_obj)},
    {KO_ROM_QSTR(KO_QSTR_erase_filesystem), KO_ROM_PTR(&storage_erase_filesystem_obj)},
    {KO_ROM_QSTR(KO_QSTR_disable_usb_drive), KO_ROM_PTR(&storage_disable_usb_drive_obj)},
    {KO_ROM_QSTR(KO_QSTR_enable_usb_drive), KO_ROM_PTR(&storage_enable_usb_drive_obj)},
    {KO_ROM_QSTR(KO_QSTR_VfsFat), KO_ROM_PTR(&ko_fat_vfs_type)},
};
KO_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);

}  // namespace

extern const ko_obj_module_t storage_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&storage_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_storage, storage_module);
