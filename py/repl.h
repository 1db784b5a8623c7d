// What the interactive prompt asks of the compiler: its prompts, whether the text typed so far
// needs another line, and completion of the dotted name before the cursor.
#pragma once

#include <cstddef>

#include "py/map.h"
#include "py/obj.h"
#include "py/print.h"

const char *ko_repl_get_ps1(void);
const char *ko_repl_get_ps2(void);
bool ko_repl_continue_with_input(const char *input);
size_t ko_repl_autocomplete(const char *str, size_t len, const ko_print_t *print, const char **compl_str);

// Services of the module subsystem that completion uses, declared under their final names until
// objmodule.h offers them.
extern const ko_obj_module_t ko_module___main__;
extern const ko_map_t ko_builtin_module_map;
extern const ko_map_t ko_builtin_extensible_module_map;
