// The os module's bindings.
#include "shared-bindings/os/__init__.h"

#include "extmod/vfs.h"

#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/map.h"
#include "py/objattrtuple.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Binds the os functions for scripts: a wrapper turns script objects into C strings or sizes,
// calls the matching common_hal_os function, and returns its object or None. File system work is
// left to that layer. uname is the exception, answering from constant data laid out here to look
// like a runtime attrtuple. Everything but the module object sits in an unnamed namespace, and
// scripts reach it through the globals table at the end.
struct os_uname_info_t {
    ko_obj_base_t base;
    size_t len;
    ko_rom_obj_t items[5];
    // Has to follow the items directly: attrtuple code looks for the field names in the slot just
    // past the last item, here items[5]. The array size and len must therefore stay equal.
    const qstr *fields;
};

// Matched to the items by position, so the two lists must keep the same order.
const qstr os_uname_info_fields[] = {
    KO_QSTR_sysname, KO_QSTR_nodename, KO_QSTR_release, KO_QSTR_version, KO_QSTR_machine,
};

// The length leaves out the terminating zero: "nrf5340" takes 8 bytes and gets length 7. text must
// be a literal, since sizeof a pointer would give the wrong length.
#define OS_STR_OBJ(sym, text)                                                                                          \
    const ko_obj_str_t sym = {{&ko_type_str}, 0, sizeof(text) - 1, reinterpret_cast<const uint8_t *>(text)}
OS_STR_OBJ(os_uname_info_sysname_obj, "nrf5340");
OS_STR_OBJ(os_uname_info_release_obj, "10.3.0");
OS_STR_OBJ(os_uname_info_version_obj, "10.3.0-alpha.3 on 2026-06-24");
OS_STR_OBJ(os_uname_info_machine_obj, "nRF5340 simulated boards (BabbleSim) with nrf5340");

// The sysname string fills the first two slots, so nodename reads the same as sysname.
const os_uname_info_t os_uname_info_obj = {
    {&ko_type_attrtuple},
    5,
    {KO_ROM_PTR(&os_uname_info_sysname_obj), KO_ROM_PTR(&os_uname_info_sysname_obj),
     KO_ROM_PTR(&os_uname_info_release_obj), KO_ROM_PTR(&os_uname_info_version_obj),
     KO_ROM_PTR(&os_uname_info_machine_obj)},
    os_uname_info_fields};

ko_obj_t os_uname(void) {
    return KO_OBJ_FROM_PTR(&os_uname_info_obj);
}
KO_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

ko_obj_t os_chdir(ko_obj_t path_in) {
    common_hal_os_chdir(ko_vfs_path_str(path_in));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

ko_obj_t os_getcwd(void) {
    return common_hal_os_getcwd();
}
KO_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

ko_obj_t os_getenv(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_key, ARG_default };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_key, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_default, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    // A key that is not a string raises in the conversion, before the lookup starts.
    return common_hal_os_getenv(ko_obj_str_get_str(args[ARG_key].u_obj), args[ARG_default].u_obj);
}
KO_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 0, os_getenv);

// args[0] may be read only when n_args is 1; the function object below allows 0 or 1 arguments.
ko_obj_t os_listdir(size_t n_args, const ko_obj_t *args) {
    if (n_args == 1) {
        return common_hal_os_listdir(ko_vfs_path_str(args[0]));
    }
    // With no argument the current directory is listed. It arrives as a string object and must be
    // unwrapped to a C string first.
    return common_hal_os_listdir(ko_obj_str_get_str(common_hal_os_getcwd()));
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

ko_obj_t os_mkdir(ko_obj_t path_in) {
    common_hal_os_mkdir(ko_vfs_path_str(path_in));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

ko_obj_t os_remove(ko_obj_t path_in) {
    common_hal_os_remove(ko_vfs_path_str(path_in));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

ko_obj_t os_rename(ko_obj_t old_path_in, ko_obj_t new_path_in) {
    // C++ does not fix the order in which the two paths are converted, so when both are bad either
    // one may be reported.
    common_hal_os_rename(ko_vfs_path_str(old_path_in), ko_vfs_path_str(new_path_in));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

ko_obj_t os_rmdir(ko_obj_t path_in) {
    common_hal_os_rmdir(ko_vfs_path_str(path_in));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

ko_obj_t os_stat(ko_obj_t path_in) {
    return common_hal_os_stat(ko_vfs_path_str(path_in));
}
KO_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

ko_obj_t os_statvfs(ko_obj_t path_in) {
    return common_hal_os_statvfs(ko_vfs_path_str(path_in));
}
KO_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

ko_obj_t os_utime(ko_obj_t path_in, ko_obj_t times) {
    // times is handed on as the script gave it, with no check at this level.
    common_hal_os_utime(ko_vfs_path_str(path_in), times);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

ko_obj_t os_sync(void) {
    common_hal_os_sync();
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

ko_obj_t os_urandom(ko_obj_t size_in) {
    ko_int_t size = ko_obj_get_int(size_in);
    // Must come before the cast to size_t, where -1 would become the largest possible size and the
    // allocation would be asked for that much.
    if (size < 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("negative count"));
    }
    // The random bytes are written straight into the result, which avoids a second buffer. For a
    // size of 4 this makes four zero bytes, and len below comes back as 4.
    ko_obj_t result = ko_obj_new_bytes_of_zeros(static_cast<size_t>(size));
    size_t len;
    const char *data = ko_obj_str_get_data(result, &len);
    // Bytes objects are immutable to scripts, but this one has not been handed out yet, so casting
    // const away to fill it goes unseen. If the source fails, the exception leaves the result
    // behind and no zero bytes pass for random ones.
    if (!common_hal_os_urandom(reinterpret_cast<uint8_t *>(const_cast<char *>(data)), len)) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("No hardware random available"));
    }
    return result;
}
KO_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// remove and unlink share one function object, so a change to os_remove affects both names. sep is
// a constant string, not a function.
const ko_rom_map_elem_t os_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_os)},
    {KO_ROM_QSTR(KO_QSTR_uname), KO_ROM_PTR(&os_uname_obj)},
    {KO_ROM_QSTR(KO_QSTR_chdir), KO_ROM_PTR(&os_chdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_getcwd), KO_ROM_PTR(&os_getcwd_obj)},
    {KO_ROM_QSTR(KO_QSTR_getenv), KO_ROM_PTR(&os_getenv_obj)},
    {KO_ROM_QSTR(KO_QSTR_listdir), KO_ROM_PTR(&os_listdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_mkdir), KO_ROM_PTR(&os_mkdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_remove), KO_ROM_PTR(&os_remove_obj)},
    {KO_ROM_QSTR(KO_QSTR_rename), KO_ROM_PTR(&os_rename_obj)},
    {KO_ROM_QSTR(KO_QSTR_rmdir), KO_ROM_PTR(&os_rmdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_stat), KO_ROM_PTR(&os_stat_obj)},
    {KO_ROM_QSTR(KO_QSTR_statvfs), KO_ROM_PTR(&os_statvfs_obj)},
    {KO_ROM_QSTR(KO_QSTR_unlink), KO_ROM_PTR(&os_remove_obj)},
    {KO_ROM_QSTR(KO_QSTR_utime), KO_ROM_PTR(&os_utime_obj)},
    {KO_ROM_QSTR(KO_QSTR_sync), KO_ROM_PTR(&os_sync_obj)},
    {KO_ROM_QSTR(KO_QSTR_urandom), KO_ROM_PTR(&os_urandom_obj)},
    {KO_ROM_QSTR(KO_QSTR_sep), KO_ROM_QSTR(KO_QSTR__slash_)},
};
KO_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

}  // namespace

// Stands outside the unnamed namespace and is marked extern, because either that namespace or a
// plain const would keep the module object private to this source file.
extern const ko_obj_module_t os_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&os_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_os, os_module);
