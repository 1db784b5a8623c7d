// The shared __exit__ of native classes that are context managers: it calls the object's deinit.
#pragma once

#include "py/objfun.h"

KO_DECLARE_CONST_FUN_OBJ_VAR(default___exit___obj);
