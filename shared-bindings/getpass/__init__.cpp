// The getpass module: getpass(prompt, stream).
#include "shared-bindings/getpass/__init__.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

// Turns the script's optional arguments into a C string and an optional printer, then lets the
// shared module do the prompting and reading.
static ko_obj_t getpass_getpass(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_prompt, ARG_stream };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_prompt, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_stream, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    // Only None selects the default prompt. An empty string is a prompt in its own right, so it
    // prints nothing.
    const char *prompt =
        args[ARG_prompt].u_obj == ko_const_none ? "Password: " : ko_obj_str_get_str(args[ARG_prompt].u_obj);
    ko_print_t print;
    ko_print_t *printer = nullptr;
    // Without a stream the printer stays null, which sends the prompt to the console. A given
    // stream is checked for writing first, so an unsuitable object raises before anything is
    // printed.
    if (args[ARG_stream].u_obj != ko_const_none) {
        ko_get_stream_raise(args[ARG_stream].u_obj, KO_STREAM_NEED_WRITE);
        // The printer record lives on this function's stack and is valid only during the call
        // below.
        print = {KO_OBJ_TO_PTR(args[ARG_stream].u_obj), ko_stream_write_adaptor};
        printer = &print;
    }
    return shared_module_getpass_getpass(prompt, printer);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

static const ko_rom_map_elem_t getpass_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_getpass)},
    {KO_ROM_QSTR(KO_QSTR_getpass), KO_ROM_PTR(&getpass_getpass_obj)},
};
static KO_DEFINE_CONST_DICT(getpass_module_globals, getpass_module_globals_table);

extern const ko_obj_module_t getpass_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&getpass_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_getpass, getpass_module);
