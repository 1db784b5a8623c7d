// The errno module: the error numbers OSError carries, their names, and the texts exception
// printing shows for them.
#include "py/builtin.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "supervisor/shared/translate/translate.h"

// Keeps the error codes in two constant tables that mirror each other: this one goes from number
// to name, the module's globals go from name to number. Scripts reach the first as
// errno.errorcode, and ko_errno_to_str searches the same table for the C++ side.
// ko_common_errno_to_str prefers a readable text from its own switch and falls back on that
// search. Nothing ties the tables together, so a new code has to be entered in both by hand.
static const ko_rom_map_elem_t errorcode_table[] = {
    {KO_ROM_INT(1), KO_ROM_QSTR(KO_QSTR_EPERM)},
    {KO_ROM_INT(2), KO_ROM_QSTR(KO_QSTR_ENOENT)},
    {KO_ROM_INT(5), KO_ROM_QSTR(KO_QSTR_EIO)},
    {KO_ROM_INT(9), KO_ROM_QSTR(KO_QSTR_EBADF)},
    {KO_ROM_INT(11), KO_ROM_QSTR(KO_QSTR_EAGAIN)},
    {KO_ROM_INT(12), KO_ROM_QSTR(KO_QSTR_ENOMEM)},
    {KO_ROM_INT(13), KO_ROM_QSTR(KO_QSTR_EACCES)},
    {KO_ROM_INT(17), KO_ROM_QSTR(KO_QSTR_EEXIST)},
    {KO_ROM_INT(19), KO_ROM_QSTR(KO_QSTR_ENODEV)},
    {KO_ROM_INT(21), KO_ROM_QSTR(KO_QSTR_EISDIR)},
    {KO_ROM_INT(22), KO_ROM_QSTR(KO_QSTR_EINVAL)},
    {KO_ROM_INT(28), KO_ROM_QSTR(KO_QSTR_ENOSPC)},
    {KO_ROM_INT(30), KO_ROM_QSTR(KO_QSTR_EROFS)},
    {KO_ROM_INT(95), KO_ROM_QSTR(KO_QSTR_EOPNOTSUPP)},
    {KO_ROM_INT(98), KO_ROM_QSTR(KO_QSTR_EADDRINUSE)},
    {KO_ROM_INT(103), KO_ROM_QSTR(KO_QSTR_ECONNABORTED)},
    {KO_ROM_INT(104), KO_ROM_QSTR(KO_QSTR_ECONNRESET)},
    {KO_ROM_INT(105), KO_ROM_QSTR(KO_QSTR_ENOBUFS)},
    {KO_ROM_INT(107), KO_ROM_QSTR(KO_QSTR_ENOTCONN)},
    {KO_ROM_INT(110), KO_ROM_QSTR(KO_QSTR_ETIMEDOUT)},
    {KO_ROM_INT(111), KO_ROM_QSTR(KO_QSTR_ECONNREFUSED)},
    {KO_ROM_INT(113), KO_ROM_QSTR(KO_QSTR_EHOSTUNREACH)},
    {KO_ROM_INT(114), KO_ROM_QSTR(KO_QSTR_EALREADY)},
    {KO_ROM_INT(115), KO_ROM_QSTR(KO_QSTR_EINPROGRESS)},
};
// The keys are integers, not qstrs, hence the any-keys form of the macro; the globals below have
// qstr keys and use the plain form.
static KO_DEFINE_CONST_DICT_ANY_KEYS(errorcode_dict, errorcode_table);

static const ko_rom_map_elem_t ko_module_errno_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_errno)},
    {KO_ROM_QSTR(KO_QSTR_errorcode), KO_ROM_PTR(&errorcode_dict)},
    {KO_ROM_QSTR(KO_QSTR_EPERM), KO_ROM_INT(1)},
    {KO_ROM_QSTR(KO_QSTR_ENOENT), KO_ROM_INT(2)},
    {KO_ROM_QSTR(KO_QSTR_EIO), KO_ROM_INT(5)},
    {KO_ROM_QSTR(KO_QSTR_EBADF), KO_ROM_INT(9)},
    {KO_ROM_QSTR(KO_QSTR_EAGAIN), KO_ROM_INT(11)},
    {KO_ROM_QSTR(KO_QSTR_ENOMEM), KO_ROM_INT(12)},
    {KO_ROM_QSTR(KO_QSTR_EACCES), KO_ROM_INT(13)},
    {KO_ROM_QSTR(KO_QSTR_EEXIST), KO_ROM_INT(17)},
    {KO_ROM_QSTR(KO_QSTR_ENODEV), KO_ROM_INT(19)},
    {KO_ROM_QSTR(KO_QSTR_EISDIR), KO_ROM_INT(21)},
    {KO_ROM_QSTR(KO_QSTR_EINVAL), KO_ROM_INT(22)},
    {KO_ROM_QSTR(KO_QSTR_ENOSPC), KO_ROM_INT(28)},
    {KO_ROM_QSTR(KO_QSTR_EROFS), KO_ROM_INT(30)},
    {KO_ROM_QSTR(KO_QSTR_EOPNOTSUPP), KO_ROM_INT(95)},
    {KO_ROM_QSTR(KO_QSTR_EADDRINUSE), KO_ROM_INT(98)},
    {KO_ROM_QSTR(KO_QSTR_ECONNABORTED), KO_ROM_INT(103)},
    {KO_ROM_QSTR(KO_QSTR_ECONNRESET), KO_ROM_INT(104)},
    {KO_ROM_QSTR(KO_QSTR_ENOBUFS), KO_ROM_INT(105)},
    {KO_ROM_QSTR(KO_QSTR_ENOTCONN), KO_ROM_INT(107)},
    {KO_ROM_QSTR(KO_QSTR_ETIMEDOUT), KO_ROM_INT(110)},
    {KO_ROM_QSTR(KO_QSTR_ECONNREFUSED), KO_ROM_INT(111)},
    {KO_ROM_QSTR(KO_QSTR_EHOSTUNREACH), KO_ROM_INT(113)},
    {KO_ROM_QSTR(KO_QSTR_EALREADY), KO_ROM_INT(114)},
    {KO_ROM_QSTR(KO_QSTR_EINPROGRESS), KO_ROM_INT(115)},
};
static KO_DEFINE_CONST_DICT(ko_module_errno_globals, ko_module_errno_globals_table);

const ko_obj_module_t ko_module_errno = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&ko_module_errno_globals)};
KO_REGISTER_MODULE(KO_QSTR_errno, ko_module_errno);

qstr ko_errno_to_str(ko_obj_t errno_val) {
    // A plain lookup adds no entry, so casting away const for the parameter type does not lead to
    // a write into the constant table.
    ko_map_elem_t *elem = ko_map_lookup(const_cast<ko_map_t *>(&errorcode_dict.map), errno_val, KO_MAP_LOOKUP);
    // A number outside the table gives KO_QSTRnull instead of an error: 2 yields ENOENT, while 3
    // has no entry.
    return elem == nullptr ? static_cast<qstr>(KO_QSTRnull) : ko_obj_qstr_value(elem->value);
}

// The result may come from decompress working on buf or be a qstr's own characters, so callers
// must use the returned pointer and not assume buf was filled. A null result means there is
// nothing to show for the value, which includes any value that is not a small int.
const char *ko_common_errno_to_str(ko_obj_t errno_val, char *buf, size_t len) {
    if (!ko_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    // Stays null for codes without a text of their own: 9 takes the default case and ends up as
    // the name EBADF.
    ko_rom_error_text_t msg = nullptr;
    switch (ko_obj_small_int_value(errno_val)) {
        case 1: msg = KO_ERROR_TEXT("Operation not permitted"); break;
        case 2: msg = KO_ERROR_TEXT("No such file/directory"); break;
        case 5: msg = KO_ERROR_TEXT("Input/output error"); break;
        case 13: msg = KO_ERROR_TEXT("Permission denied"); break;
        case 17: msg = KO_ERROR_TEXT("File exists"); break;
        case 19: msg = KO_ERROR_TEXT("No such device"); break;
        case 22: msg = KO_ERROR_TEXT("Invalid argument"); break;
        case 28: msg = KO_ERROR_TEXT("No space left on device"); break;
        case 30: msg = KO_ERROR_TEXT("Read-only filesystem"); break;
        default: break;
    }
    // A text that does not fit is not cut short; control drops to the name instead. With a buffer
    // that is too small, 2 gives ENOENT rather than the sentence.
    if (msg != nullptr && len >= decompress_length(msg)) {
        return decompress(msg, buf);
    }
    const char *name = qstr_str(ko_errno_to_str(errno_val));
    // Turns a name without characters into a null pointer, so the caller has one test for both
    // kinds of failure.
    return name[0] != '\0' ? name : nullptr;
}
