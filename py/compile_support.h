// The services of other parts of the core that the compiler's front end calls: numbers from text,
// complex numbers, character classes, bytes and the errno module, gathered from their owners'
// headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/builtin.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objsingleton.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/unicode.h"
