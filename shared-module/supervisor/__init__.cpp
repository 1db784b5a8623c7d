// What supervisor.set_next_code_file and the previous traceback leave for the next run.
#include "shared-module/supervisor/__init__.h"

#include <cstring>

#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/port.h"

// Across runs: freed after a run whose ending it does not stick to.
supervisor_next_code_info_t *next_code_configuration;
char *prev_traceback_string;  // across runs: replaced at the end of each run

// Both strings are copied, so the caller's buffers need not outlast the call. Neither may point
// into the current record, which is freed before the copying.
void supervisor_set_next_code(uint8_t options, const char *filename, size_t filename_len, const char *working_directory,
                              size_t working_directory_len) {
    port_free(next_code_configuration);
    // Nulled at once, so a failed allocation below leaves no record rather than a dangling
    // pointer.
    next_code_configuration = nullptr;
    // A working directory given alone is dropped here too.
    if (options == 0 && filename_len == 0) {
        return;
    }
    // With "code.py" and "/lib", 7 + 1 and 4 + 1 make 13 bytes on top of the record.
    size_t size = sizeof(supervisor_next_code_info_t) + filename_len + 1;
    if (working_directory_len > 0) {
        size += working_directory_len + 1;
    }
    supervisor_next_code_info_t *info = static_cast<supervisor_next_code_info_t *>(port_malloc(size, false));
    if (info == nullptr) {
        m_malloc_fail(size);
    }
    char *name = reinterpret_cast<char *>(info + 1);
    std::memcpy(name, filename, filename_len);
    name[filename_len] = '\0';
    info->filename = name;
    info->working_directory = nullptr;
    if (working_directory_len > 0) {
        char *dir = name + filename_len + 1;
        std::memcpy(dir, working_directory, working_directory_len);
        dir[working_directory_len] = '\0';
        info->working_directory = dir;
    }
    // The added flag keeps stored options nonzero: 0x1 becomes 0x21.
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = info;
}

ko_obj_t supervisor_get_previous_traceback(void) {
    // Empty text counts as no traceback.
    if (prev_traceback_string == nullptr || prev_traceback_string[0] == '\0') {
        return ko_const_none;
    }
    ko_obj_str_t *o = static_cast<ko_obj_str_t *>(ko_obj_malloc_helper(sizeof(ko_obj_str_t), &ko_type_str));
    o->hash = 0;
    o->len = std::strlen(prev_traceback_string);
    // Only the str object is new; its text stays in the outer heap block, so it holds good only
    // until that block is released.
    o->data = reinterpret_cast<const uint8_t *>(prev_traceback_string);
    return KO_OBJ_FROM_PTR(o);
}
