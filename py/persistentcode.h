// The loader of precompiled ".kor" module files (read only, bytecode only).
#pragma once

#include "py/emitglue.h"
#include "py/reader.h"

#define KO_PERSISTENT_OBJ_FUN_TABLE (0)
#define KO_PERSISTENT_OBJ_NONE (1)
#define KO_PERSISTENT_OBJ_FALSE (2)
#define KO_PERSISTENT_OBJ_TRUE (3)
#define KO_PERSISTENT_OBJ_ELLIPSIS (4)
#define KO_PERSISTENT_OBJ_STR (5)
#define KO_PERSISTENT_OBJ_BYTES (6)
#define KO_PERSISTENT_OBJ_INT (7)
#define KO_PERSISTENT_OBJ_FLOAT (8)
#define KO_PERSISTENT_OBJ_COMPLEX (9)
#define KO_PERSISTENT_OBJ_TUPLE (10)

#define KO_PERSISTENT_VERSION (6)
#define KO_NATIVE_ARCH_NONE (0)

// Fills cm->context's tables and cm->rc from the reader, which is closed whatever happens.
void ko_raw_code_load(ko_reader_t *reader, ko_compiled_module_t *cm);
void ko_raw_code_load_file(qstr filename, ko_compiled_module_t *cm);
