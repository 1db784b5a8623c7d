// What the bindings of every module share: the deinitialised error and constant properties.
#pragma once

#include "py/nlr.h"
#include "py/obj.h"
#include "py/objproperty.h"

// ValueError "Object has been deinitialized and can no longer be used. Create a new object."
[[noreturn]] void raise_deinited_error(void);

// The native record of type behind obj: obj itself, or the native part of an instance of a Python
// subclass. NotImplementedError before the native initialiser has run; TypeError for anything else.
void *tw_native_obj(ko_obj_t obj, const ko_obj_type_t *type);

// A bus clock in Hz, as the argument parser's signed machine int: a negative value is its unsigned
// 32-bit form; 0, a clock that would move nothing, raises the range error of `baudrate`.
uint32_t tw_validate_baudrate(ko_int_t baudrate);

// A call of a native object's method that may run user code while it works (a read from a block
// device written in Python, a stream's methods): the object is busy for the call's length, however
// it ends, and a call that would re-enter, reset or free it meanwhile raises ValueError "Object is
// in use" instead of working under the running one.
struct tw_busy_call_t {
    nlr_jump_callback_node_t node;
    bool *busy;
};
void tw_busy_begin(tw_busy_call_t *call, bool *busy);
void tw_busy_end(tw_busy_call_t *call);
// Raises the same ValueError while the object is busy: for the calls that free or reset it.
void tw_check_not_busy(bool busy);

// Constant property objects over built-in function objects, for the locals tables of native types.
#define TW_DEFINE_PROPERTY_GET(sym, getter_obj)                                                                        \
    const ko_obj_property_t sym = {{&ko_type_property}, {KO_OBJ_FROM_PTR(&(getter_obj)), ko_const_none, ko_const_none}}
#define TW_DEFINE_PROPERTY_GETSET(sym, getter_obj, setter_obj)                                                         \
    const ko_obj_property_t sym = {{&ko_type_property},                                                                \
                                   {KO_OBJ_FROM_PTR(&(getter_obj)), KO_OBJ_FROM_PTR(&(setter_obj)), ko_const_none}}
