// Import looks at the host's file system.
#include <sys/stat.h>

#include "py/korinport.h"

ko_import_stat_t ko_vfs_import_stat(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        return KO_IMPORT_STAT_NO_EXIST;
    }
    return S_ISDIR(st.st_mode) ? KO_IMPORT_STAT_DIR : KO_IMPORT_STAT_FILE;
}
