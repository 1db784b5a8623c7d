// The compiler driver: a parse tree in, the module's function (or raw code) out.
#pragma once

#include "py/emitglue.h"
#include "py/obj.h"
#include "py/parse.h"

// Compiles the tree (which it frees, also on a raise) into the function of the module's code,
// bound to a new module context over the current globals. SyntaxError for any compile error.
ko_obj_t ko_compile(ko_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// The same for a caller that has its own module context in cm->context; fills it and cm->rc.
void ko_compile_to_raw_code(ko_parse_tree_t *parse_tree, qstr source_file, bool is_repl, ko_compiled_module_t *cm);
