// Weak defaults for services of the supervisor, the built-in modules and the tuple type that the
// printing of objects and exceptions calls. Each does what its owner's definition does on this port, as far as
// the core alone can; the owner's own definition replaces it as soon as it is linked.
#include <cstring>

#include "py/obj.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/state.h"
#include "supervisor/shared/translate/translate.h"

// True while a keyboard interrupt or a reload request is pending.
__attribute__((weak)) bool ko_hal_is_interrupted(void) {
    return KO_STATE_THREAD(ko_pending_exception) != KO_OBJ_NULL;
}

// This port has no stack-health test.
__attribute__((weak)) bool stack_ok(void) {
    return true;
}

// Until sys.stdout exists its text goes to the console.
static void stdout_default_strn(void *data, const char *str, size_t len) {
    (void)data;
    ko_hal_stdout_tx_strn_cooked(str, len);
}
extern const ko_print_t ko_sys_stdout_print __attribute__((weak)) = {nullptr, stdout_default_strn};

// The fixed texts of the common error numbers; the errno module adds the symbolic names of the rest.
__attribute__((weak)) const char *ko_common_errno_to_str(ko_obj_t errno_val, char *buf, size_t len) {
    if (!ko_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    ko_rom_error_text_t msg;
    switch (ko_obj_small_int_value(errno_val)) {
        case 1:
            msg = KO_ERROR_TEXT("Operation not permitted");
            break;
        case 2:
            msg = KO_ERROR_TEXT("No such file/directory");
            break;
        case 5:
            msg = KO_ERROR_TEXT("Input/output error");
            break;
        case 13:
            msg = KO_ERROR_TEXT("Permission denied");
            break;
        case 17:
            msg = KO_ERROR_TEXT("File exists");
            break;
        case 19:
            msg = KO_ERROR_TEXT("No such device");
            break;
        case 22:
            msg = KO_ERROR_TEXT("Invalid argument");
            break;
        case 28:
            msg = KO_ERROR_TEXT("No space left on device");
            break;
        case 30:
            msg = KO_ERROR_TEXT("Read-only filesystem");
            break;
        default:
            return nullptr;
    }
    if (decompress_length(msg) > len) {
        return nullptr;
    }
    return decompress(msg, buf);
}

// "(" and the items in repr form, with a trailing comma for one item, and ")"; JSON gives "[",
// the items as JSON between the printer's item separators, and "]".
__attribute__((weak)) void ko_obj_tuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    const ko_obj_tuple_t *o = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(o_in));
    bool json = kind == PRINT_JSON;
    const char *separator = json ? reinterpret_cast<const ko_print_ext_t *>(print)->item_separator : ", ";
    ko_print_str(print, json ? "[" : "(");
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            ko_print_str(print, separator);
        }
        ko_obj_print_helper(print, o->items[i], json ? PRINT_JSON : PRINT_REPR);
    }
    if (!json && o->len == 1) {
        ko_print_str(print, ",");
    }
    ko_print_str(print, json ? "]" : ")");
}
