// The struct module: binary records packed and unpacked by format strings.
#include "shared-bindings/struct/__init__.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

// The position `offset` bytes into a buffer of len bytes, a negative offset counting from the end.
// An offset past the end forms no address: the format is still checked first, then the record
// cannot fit.
static byte *record_start(ko_obj_t fmt_in, const ko_buffer_info_t &bufinfo, ko_int_t offset,
                          ko_rom_error_text_t too_small) {
    size_t len = bufinfo.len;
    if (offset < 0) {
        // The offset is widened to 64 bits before it is negated, since the lowest 32-bit value has
        // no positive counterpart in 32 bits. With len 10, offset -4 passes and becomes 6, -10
        // becomes 0, and -11 raises.
        if (static_cast<size_t>(-static_cast<int64_t>(offset)) > len) {
            ko_raise_RuntimeError(KO_ERROR_TEXT("Buffer too small"));
        }
        offset += static_cast<ko_int_t>(len);
    }
    // An offset equal to len is let through: it gives a pointer one past the end, which is legal
    // to form and leaves zero usable bytes for the record walker to judge.
    if (static_cast<size_t>(offset) > len) {
        // Called only for the errors it may raise, so a bad format is reported ahead of the short
        // buffer; the size is dropped.
        shared_modules_struct_calcsize(fmt_in);
        ko_raise_RuntimeError(too_small);
    }
    return static_cast<byte *>(bufinfo.buf) + offset;
}

// The unsigned constructor keeps a size above the signed range from turning negative.
static ko_obj_t struct_calcsize(ko_obj_t fmt_in) {
    return ko_obj_new_int_from_uint(shared_modules_struct_calcsize(fmt_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

// The registered minimum of one argument guarantees args[0] and keeps n_args - 1 from wrapping
// below zero.
static ko_obj_t struct_pack(size_t n_args, const ko_obj_t *args) {
    return shared_modules_struct_pack(args[0], n_args - 1, args + 1);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

// Runs everything that may call Python code first, then fixes the address and writes. This order
// matters because a conversion can resize the target and leave an earlier pointer stale.
static ko_obj_t struct_pack_into(size_t n_args, const ko_obj_t *args) {
    ko_buffer_info_t bufinfo;
    // This first fetch also rejects an object that is not a writable buffer before any conversion
    // runs.
    ko_get_buffer_raise(args[1], &bufinfo, KO_BUFFER_WRITE);
    bool ran_python = ko_obj_conversion_runs_python(args[2]);
    ko_int_t offset = ko_obj_get_int(args[2]);
    // Yields values that need no further Python code, so nothing can move the buffer between the
    // bounds check and the write. A result other than args + 3 tells that a conversion was needed.
    const ko_obj_t *values = shared_modules_struct_plain_values(args[0], n_args - 3, args + 3);
    if (ran_python || values != args + 3) {
        // The conversions may have resized the buffer: it is taken again.
        ko_get_buffer_raise(args[1], &bufinfo, KO_BUFFER_WRITE);
    }
    // The offset is resolved against the latest length: if a conversion shrank the buffer from 8
    // to 6 bytes, offset -2 means position 4, not 6.
    byte *p = record_start(args[0], bufinfo, offset, KO_ERROR_TEXT("Buffer too small"));
    shared_modules_struct_pack_into(args[0], p, static_cast<byte *>(bufinfo.buf) + bufinfo.len, n_args - 3, values);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

// A third argument is accepted and never read.
static ko_obj_t struct_unpack(size_t n_args, const ko_obj_t *args) {
    (void)n_args;
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(args[1], &bufinfo, KO_BUFFER_READ);
    byte *p = static_cast<byte *>(bufinfo.buf);
    // With exact_size true the buffer must hold one record and nothing more, so a 2-byte format
    // refuses a 3-byte buffer.
    return KO_OBJ_FROM_PTR(shared_modules_struct_unpack_from(args[0], p, p + bufinfo.len, true));
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(struct_unpack_obj, 2, 3, struct_unpack);

// Reads one record at an offset and tolerates bytes after it, as exact_size is false. With 10
// bytes and offset 4, the walker gets the 6 bytes from position 4 to the end.
static ko_obj_t struct_unpack_from(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_format, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_buffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_offset, KO_ARG_INT, {.u_int = 0}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(args[ARG_buffer].u_obj, &bufinfo, KO_BUFFER_READ);
    ko_obj_t fmt_in = args[ARG_format].u_obj;
    byte *p = record_start(fmt_in, bufinfo, args[ARG_offset].u_int, KO_ERROR_TEXT("buffer too small"));
    return KO_OBJ_FROM_PTR(
        shared_modules_struct_unpack_from(fmt_in, p, static_cast<byte *>(bufinfo.buf) + bufinfo.len, false));
}
static KO_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 0, struct_unpack_from);

static const ko_rom_map_elem_t ko_module_struct_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_struct)},
    {KO_ROM_QSTR(KO_QSTR_calcsize), KO_ROM_PTR(&struct_calcsize_obj)},
    {KO_ROM_QSTR(KO_QSTR_pack), KO_ROM_PTR(&struct_pack_obj)},
    {KO_ROM_QSTR(KO_QSTR_pack_into), KO_ROM_PTR(&struct_pack_into_obj)},
    {KO_ROM_QSTR(KO_QSTR_unpack), KO_ROM_PTR(&struct_unpack_obj)},
    {KO_ROM_QSTR(KO_QSTR_unpack_from), KO_ROM_PTR(&struct_unpack_from_obj)},
};
static KO_DEFINE_CONST_DICT(ko_module_struct_globals, ko_module_struct_globals_table);

extern const ko_obj_module_t struct_module = {{&ko_type_module},
                                              const_cast<ko_obj_dict_t *>(&ko_module_struct_globals)};
KO_REGISTER_MODULE(KO_QSTR_struct, struct_module);
