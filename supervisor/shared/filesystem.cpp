#include "py/korinport.h"

// No drive is mounted yet, so import finds no files.
ko_import_stat_t ko_vfs_import_stat(const char *path) {
    (void)path;
    return KO_IMPORT_STAT_NO_EXIST;
}
