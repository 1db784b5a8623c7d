// Stand-in for the bytes constructor of the strings subsystem.
#include "py/compile_support.h"
#include "py/objstr.h"

ko_obj_t ko_obj_new_bytes(const uint8_t *data, size_t len) {
    return ko_obj_new_str_copy(&ko_type_bytes, data, len);
}
