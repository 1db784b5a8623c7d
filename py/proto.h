// Protocol records: a type offers at most one constant record of operations in its protocol slot,
// found by the interned name in the record's first field (name 0 is the stream protocol).
#pragma once

#include <cstdint>

#include "py/obj.h"

// The record of obj's type when its name is name, else NULL.
const void *ko_proto_get(uint16_t name, ko_const_obj_t obj);
// As ko_proto_get, raising TypeError instead of answering NULL.
const void *ko_proto_get_or_throw(uint16_t name, ko_const_obj_t obj);
