// Services of other parts of the core that the compiler's front end calls, declared under the
// names their owners give them. Until those parts exist, each is built in a *_standin.cpp file
// named for its owner; the owner's own header and source replace both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/map.h"
#include "py/obj.h"
#include "py/runtime.h"

typedef ko_uint_t unichar;

#include "py/objsingleton.h"

#include "py/objexcept.h"

// ---- Numbers: big integers from text, complex numbers (objint_standin.cpp, objcomplex_standin.cpp)
// The int of the digits at *str in base 2 to 36, underscores skipped; *str moves past the last
// digit taken.
ko_obj_t ko_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
ko_obj_t ko_obj_new_complex(ko_float_t real, ko_float_t imag);

// ---- Strings: character classes and bytes (unicode_standin.cpp, objstr_standin.cpp) -----------
bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);
ko_uint_t unichar_xdigit_value(unichar c);
ko_obj_t ko_obj_new_bytes(const uint8_t *data, size_t len);

// ---- Built-in modules: errno (moderrno_standin.cpp) --------------------------------------------
extern const ko_obj_module_t ko_module_errno;
