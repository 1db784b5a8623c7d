// The supervisor's records that the supervisor module shares with the main loop: the next-code
// choice and the previous run's traceback (why the current run started is the supervisor's own,
// supervisor/shared/reload.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

#define SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS (0x1)
#define SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR (0x2)
#define SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS (0x4)
#define SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR (0x8)
#define SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD (0x10)
#define SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET (0x20)

// One outer-heap block: the record, then the file name and its NUL, then the working directory and
// its NUL when one was given.
struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory;
    const char *filename;
};
extern supervisor_next_code_info_t *next_code_configuration;

// The traceback text of the last program run or boot run that raised, in the outer heap; null when
// there is none.
extern char *prev_traceback_string;

// Replaces the next-code record, releasing the current one; none is kept when the options are 0 and
// the name is empty. MemoryError when the outer heap has no room.
void supervisor_set_next_code(uint8_t options, const char *filename, size_t filename_len, const char *working_directory,
                              size_t working_directory_len);
// A str sharing the previous traceback's text, or None.
ko_obj_t supervisor_get_previous_traceback(void);
