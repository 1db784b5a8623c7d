// The traceback module: print_exception and format_exception.
#include "shared-bindings/traceback/__init__.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// The fields of an exception record that one print changes, put back however the print ends.
struct record_backup_t {
    // Must stay the first member: the push is given only this node's address, and restore_record
    // casts the pointer it receives to the whole struct.
    nlr_jump_callback_node_t callback;
    // The native record whose fields are changed, which for an instance of a Python subclass is
    // not the object handed to the printer.
    ko_obj_exception_t *exc;
    ko_obj_traceback_t *trace_backup;
    ko_obj_t cause_backup;
    ko_obj_t context_backup;
};

void restore_record(void *ctx) {
    record_backup_t *b = static_cast<record_backup_t *>(ctx);
    // All three fields are put back without asking which were changed; an untouched one simply
    // gets its own value again.
    b->exc->traceback = b->trace_backup;
    b->exc->cause = b->cause_backup;
    b->exc->context = b->context_backup;
}

}  // namespace

// Shared body of both functions: it parses the arguments, picks the output, edits the exception
// record for the length of one print and restores it. The checks on the arguments come before the
// first edit.
static void traceback_exception_common(bool is_print_exception, ko_print_t *print, size_t n_args,
                                       const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain };
    // value and tb default to a null object rather than None, so that an omitted tb can be told
    // from tb=None: the first prints the exception's own traceback, the second an empty one. The
    // order of the entries must match the enum above, which indexes args.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_value, KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_tb, KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_limit, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_file, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_chain, KO_ARG_BOOL, {.u_bool = true}},
    };
    ko_arg_val_t args[6];
    ko_arg_parse_all(n_args, pos_args, kw_args, 6, allowed_args, args);

    // In the three-argument form the first argument is a placeholder.
    ko_obj_t value = args[ARG_value].u_obj != KO_OBJ_NULL ? args[ARG_value].u_obj : args[ARG_exc].u_obj;
    ko_obj_t file = args[ARG_file].u_obj;
    if (file != ko_const_none) {
        // Both functions share the argument table, so format_exception has to turn down a file
        // here; file=None passes in either.
        if (!is_print_exception) {
            ko_raise_TypeError_varg(KO_ERROR_TEXT("unexpected keyword argument '%q'"), KO_QSTR_file);
        }
        // The stream is checked for write support before the printer is pointed at it.
        ko_get_stream_raise(file, KO_STREAM_NEED_WRITE);
        print->data = KO_OBJ_TO_PTR(file);
        print->print_strn = ko_stream_write_adaptor;
    }
    if (!ko_obj_is_exception_instance(value)) {
        ko_raise_TypeError(KO_ERROR_TEXT("invalid exception"));
    }
    ko_int_t limit = 0;
    bool print_tb = true;
    if (args[ARG_limit].u_obj != ko_const_none) {
        limit = ko_obj_get_int(args[ARG_limit].u_obj);
        // An explicit limit of 0 asks for no traceback, so a given tb is then neither type-checked
        // nor used, and the empty traceback takes its place. No limit also leaves 0 in limit, but
        // print_tb stays true.
        print_tb = limit != 0;
    }
    ko_obj_t tb = args[ARG_tb].u_obj;
    bool tb_checked = tb != KO_OBJ_NULL && tb != ko_const_none && print_tb;
    if (tb_checked) {
        ko_arg_validate_type(tb, &ko_type_traceback, KO_QSTR_tb);
    }

    ko_obj_exception_t *exc = ko_obj_exception_get_native(value);
    // The old values are saved before any change. The backup lives in this stack frame, so its
    // callback has to be popped before the function returns.
    record_backup_t backup = {{nullptr, nullptr}, exc, exc->traceback, exc->cause, exc->context};
    // Registered before the first edit, so that an exception raised while printing, for instance
    // by a user's stream, still restores the record.
    nlr_push_jump_callback(&backup.callback, restore_record);
    if (!args[ARG_chain].u_bool) {
        // With chain=False the links to other exceptions are hidden from the printer by clearing
        // them for this one print.
        exc->cause = KO_OBJ_NULL;
        exc->context = KO_OBJ_NULL;
    }
    if (tb != KO_OBJ_NULL) {
        // The const_cast only satisfies the field's type; the shared empty traceback is a constant
        // and must not be written through this pointer.
        exc->traceback = tb_checked ? static_cast<ko_obj_traceback_t *>(KO_OBJ_TO_PTR(tb))
                                    : const_cast<ko_obj_traceback_t *>(&ko_const_empty_traceback_obj);
    }
    // The printer gets the object the caller passed, not the native record, so the two must not be
    // swapped for subclass instances.
    shared_module_traceback_print_exception(static_cast<ko_obj_exception_t *>(KO_OBJ_TO_PTR(value)), print, limit);
    // Passing true runs restore_record as it is popped, which is how the record is restored on the
    // normal path.
    nlr_pop_jump_callback(true);
}

static ko_obj_t traceback_format_exception(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    ko_print_t print;
    vstr_t vstr;
    // Ties the printer to the growing string, so whatever the common code prints ends up in vstr.
    vstr_init_print(&vstr, 0, &print);
    traceback_exception_common(false, &print, n_args, pos_args, kw_args);
    ko_obj_t output = ko_obj_new_str_from_vstr(&vstr);
    // The whole text is one string in a list of length 1, not one string per line.
    return ko_obj_new_list(1, &output);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 0, traceback_format_exception);

static ko_obj_t traceback_print_exception(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // Works on a copy, because a file argument overwrites the printer's target and the platform
    // printer must stay as it is.
    ko_print_t print = ko_plat_print;
    traceback_exception_common(true, &print, n_args, pos_args, kw_args);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 0, traceback_print_exception);

static const ko_rom_map_elem_t traceback_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_traceback)},
    {KO_ROM_QSTR(KO_QSTR_format_exception), KO_ROM_PTR(&traceback_format_exception_obj)},
    {KO_ROM_QSTR(KO_QSTR_print_exception), KO_ROM_PTR(&traceback_print_exception_obj)},
};
static KO_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);

extern const ko_obj_module_t traceback_module = {{&ko_type_module},
                                                 const_cast<ko_obj_dict_t *>(&traceback_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_traceback, traceback_module);
