// Import of modules and packages: built-in tables first, then the directories of sys.path.
#pragma once

#include "py/korinport.h"
#include "py/obj.h"

// What a path names, for import.
typedef enum {
    KO_IMPORT_STAT_NO_EXIST = 0,
    KO_IMPORT_STAT_DIR = 1,
    KO_IMPORT_STAT_FILE = 2,
} ko_import_stat_t;

// Asks the file system what a path is: the virtual file system's answer (extmod/vfs.cpp).
ko_import_stat_t ko_import_stat(const char *path);
ko_import_stat_t ko_vfs_import_stat(const char *path);

ko_obj_t ko_builtin___import___default(size_t n_args, const ko_obj_t *args);
