// Import of modules and packages: built-in tables first, then the directories of sys.path.
#pragma once

#include "py/korinport.h"
#include "py/obj.h"

// Asks the file system what a path is.
ko_import_stat_t ko_import_stat(const char *path);

ko_obj_t ko_builtin___import___default(size_t n_args, const ko_obj_t *args);
