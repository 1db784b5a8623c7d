// Generator and coroutine instances: a whole frame kept on the heap between resumptions.
#pragma once

#include "py/bc_state.h"
#include "py/objexcept.h"

struct ko_obj_gen_instance_t {
    ko_obj_base_t base;
    ko_obj_t pend_exc;  // None idle, the pending object, or null while running
    ko_code_state_t code_state;
};

extern const ko_obj_type_t ko_type_gen_instance;
extern const ko_obj_type_t ko_type_coro_instance;

// The call slot of generator and coroutine functions: binds the arguments into a new instance.
ko_obj_t gen_wrap_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args);

// The one GeneratorExit that close() throws, reinitialised before each use. It lives outside the
// heap but links heap objects (its traceback, its context), so the collector marks from it.
extern ko_obj_exception_t ko_static_GeneratorExit_obj;

ko_vm_return_kind_t ko_obj_gen_resume(ko_obj_t self_in, ko_obj_t send_value, ko_obj_t throw_value, ko_obj_t *ret_val);

// The iternext of generator and coroutine instances: the next item, or null at the end with the
// return value kept as the stop-iteration argument.
ko_obj_t ko_gen_instance_iternext(ko_obj_t self_in);
