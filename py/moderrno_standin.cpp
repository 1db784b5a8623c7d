// Stand-in for the errno module of the built-in modules: the module object with its codes,
// reachable through the attribute lookup the core has now.
#include "py/compile_support.h"
#include "py/map.h"

// Lays out the errno names and numbers as a dictionary built by hand and uses it twice: as the
// globals of the module object and as the locals_dict of that object's own type. Attribute lookup
// can therefore find the codes through the type. Both places point at the same table, so an entry
// added there shows up in each.
#define ERRNO_ENTRY(q, code) {const_cast<ko_obj_t>(KO_ROM_QSTR(q)), const_cast<ko_obj_t>(KO_ROM_INT(code))}

static const ko_map_elem_t errno_globals_table[] = {
    ERRNO_ENTRY(KO_QSTR_EPERM, 1), ERRNO_ENTRY(KO_QSTR_ENOENT, 2), ERRNO_ENTRY(KO_QSTR_EIO, 5), ERRNO_ENTRY(KO_QSTR_EBADF, 9),
    ERRNO_ENTRY(KO_QSTR_EAGAIN, 11), ERRNO_ENTRY(KO_QSTR_ENOMEM, 12), ERRNO_ENTRY(KO_QSTR_EACCES, 13), ERRNO_ENTRY(KO_QSTR_EEXIST, 17),
    ERRNO_ENTRY(KO_QSTR_ENODEV, 19), ERRNO_ENTRY(KO_QSTR_EISDIR, 21), ERRNO_ENTRY(KO_QSTR_EINVAL, 22), ERRNO_ENTRY(KO_QSTR_ENOSPC, 28),
    ERRNO_ENTRY(KO_QSTR_EROFS, 30), ERRNO_ENTRY(KO_QSTR_EOPNOTSUPP, 95), ERRNO_ENTRY(KO_QSTR_EADDRINUSE, 98),
    ERRNO_ENTRY(KO_QSTR_ECONNABORTED, 103), ERRNO_ENTRY(KO_QSTR_ECONNRESET, 104), ERRNO_ENTRY(KO_QSTR_ENOBUFS, 105),
    ERRNO_ENTRY(KO_QSTR_ENOTCONN, 107), ERRNO_ENTRY(KO_QSTR_ETIMEDOUT, 110), ERRNO_ENTRY(KO_QSTR_ECONNREFUSED, 111),
    ERRNO_ENTRY(KO_QSTR_EHOSTUNREACH, 113), ERRNO_ENTRY(KO_QSTR_EALREADY, 114), ERRNO_ENTRY(KO_QSTR_EINPROGRESS, 115),
};

// Both sizes are computed from the array, 24 entries at present, so they follow when a line is
// added or removed.
static const ko_obj_dict_t errno_globals = {
    {&ko_type_dict},
    {1, 1, 1, sizeof(errno_globals_table) / sizeof(errno_globals_table[0]),
     sizeof(errno_globals_table) / sizeof(errno_globals_table[0]), const_cast<ko_map_elem_t *>(errno_globals_table)},
};

KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, ko_type_module_errno_standin, KO_QSTR_module, KO_TYPEFLAG_NONE,
    locals_dict, &errno_globals);

const ko_obj_module_t ko_module_errno = {{&ko_type_module_errno_standin}, const_cast<ko_obj_dict_t *>(&errno_globals)};
