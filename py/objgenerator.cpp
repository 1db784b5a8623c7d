// Generators and coroutines: creation from a call, resumption and the instance methods.
#include "py/objgenerator.h"

#include "py/map.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/state.h"

// Calling a generator or coroutine function allocates one heap instance holding its whole frame,
// with the arguments bound but no bytecode run. The iternext slot, send, throw and close all reach
// gen_resume, which runs that frame until it yields, returns or raises, and each turns the outcome
// into what its own caller expects. Two fields carry the state between runs: a null ip marks a
// finished frame, and pend_exc tells idle (None), an exception waiting to be thrown, and running
// (null) apart.
ko_obj_exception_t ko_static_GeneratorExit_obj;  // across runs: reinitialised before each use

// The object itself takes no heap, so close() does not have to allocate an exception.
static ko_obj_t generatorexit(void) {
    ko_obj_exception_initialize0(&ko_static_GeneratorExit_obj, &ko_type_GeneratorExit);
    return KO_OBJ_FROM_PTR(&ko_static_GeneratorExit_obj);
}

ko_obj_t gen_wrap_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_obj_fun_bc_t *fun = static_cast<ko_obj_fun_bc_t *>(KO_OBJ_TO_PTR(self_in));
    size_t n_state;
    size_t frame_size = ko_code_state_size(fun->bytecode, &n_state);
    // Both function types share this call slot, so the function's own type decides which instance
    // is made.
    const ko_obj_type_t *type = fun->base.type == &ko_type_gen_wrap ? &ko_type_gen_instance : &ko_type_coro_instance;
    // The frame's size varies with the function, so the instance is sized up to code_state and the
    // frame's bytes are added.
    size_t size = offsetof(ko_obj_gen_instance_t, code_state) + frame_size;
    ko_obj_gen_instance_t *o = static_cast<ko_obj_gen_instance_t *>(ko_obj_malloc_helper(size, type));
    // None means idle; null here would make the first resume report a generator already executing.
    o->pend_exc = ko_const_none;
    o->code_state.fun_bc = fun;
    o->code_state.n_state = static_cast<uint16_t>(n_state);
    o->code_state.old_globals = nullptr;
    ko_setup_code_state(&o->code_state, n_args, n_kw, args);
    return KO_OBJ_FROM_PTR(o);
}

// Inline in the step of a generator, which runs it most; ko_obj_gen_resume serves every other caller.
static inline ko_vm_return_kind_t gen_resume(ko_obj_t self_in, ko_obj_t send_value, ko_obj_t throw_value,
                                             ko_obj_t *ret_val) {
    ko_cstack_check();
    ko_obj_gen_instance_t *self = static_cast<ko_obj_gen_instance_t *>(KO_OBJ_TO_PTR(self_in));
    ko_code_state_t *cs = &self->code_state;
    // A finished frame answers None as a normal end, before anything sent, thrown or pending is
    // looked at.
    if (cs->ip == nullptr) {
        *ret_val = ko_const_none;
        return KO_VM_RETURN_NORMAL;
    }
    if (self->pend_exc == KO_OBJ_NULL) {
        ko_raise_ValueError(KO_ERROR_TEXT("generator already executing"));
    }
    // A pending exception takes precedence over the one passed in, even the GeneratorExit of
    // close().
    if (self->pend_exc != ko_const_none) {
        throw_value = self->pend_exc;
    }
    // With sp one below the first slot the frame has not started, so no yield expression is
    // waiting for a value. Otherwise the top slot is that expression's result, and the sent value
    // is written over it.
    if (cs->sp == &cs->state[0] - 1) {
        if (send_value != ko_const_none && send_value != KO_OBJ_NULL) {
            ko_raise_TypeError(KO_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        *cs->sp = send_value == KO_OBJ_NULL ? ko_const_none : send_value;
    }
    // Marks the frame as running, so that a body which resumes itself gets the ValueError above.
    // The checks that raise come earlier, which leaves a refused generator idle.
    self->pend_exc = KO_OBJ_NULL;

    // The body must see the globals of its defining module, not the caller's. The two restoring
    // lines after the run rely on an exception coming back as a return kind: a jump past them
    // would leave the wrong globals set and the frame marked as running.
    cs->old_globals = ko_globals_get();
    ko_globals_set(cs->fun_bc->context->module.globals);
    ko_vm_return_kind_t kind = ko_execute_bytecode_fresh(cs, throw_value);
    ko_globals_set(cs->old_globals);
    self->pend_exc = ko_const_none;

    switch (kind) {
        // The yielded item is replaced by None in its slot, so the suspended frame does not keep
        // it alive.
        case KO_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            *cs->sp = ko_const_none;
            return KO_VM_RETURN_YIELD;
        case KO_VM_RETURN_EXCEPTION: {
            cs->ip = nullptr;
            ko_obj_t exc = cs->state[0];
            // A StopIteration escaping the body would look to the consumer like an ordinary end,
            // so it is replaced by a RuntimeError.
            if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)),
                                        KO_OBJ_FROM_PTR(&ko_type_StopIteration))) {
                exc = ko_obj_new_exception_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("generator raised StopIteration"));
            }
            *ret_val = exc;
            return KO_VM_RETURN_EXCEPTION;
        }
        default:
            cs->ip = nullptr;
            *ret_val = *cs->sp;
            return KO_VM_RETURN_NORMAL;
    }
}

ko_vm_return_kind_t ko_obj_gen_resume(ko_obj_t self_in, ko_obj_t send_value, ko_obj_t throw_value, ko_obj_t *ret_val) {
    return gen_resume(self_in, send_value, throw_value, ret_val);
}

static inline ko_obj_t gen_resume_and_raise(ko_obj_t self_in, ko_obj_t send_value, ko_obj_t throw_value,
                                            bool raise_stop_iteration) {
    ko_obj_t ret;
    switch (gen_resume(self_in, send_value, throw_value, &ret)) {
        case KO_VM_RETURN_YIELD: return ret;
        case KO_VM_RETURN_EXCEPTION: nlr_jump(KO_OBJ_TO_PTR(ret));
        default:
            // A None result becomes null, so a plain return gives a stop without an argument.
            if (ret == ko_const_none) {
                ret = KO_OBJ_NULL;
            }
            // send and throw raise StopIteration; the iternext path reports the end by its return
            // value, without a jump.
            if (raise_stop_iteration) {
                ko_raise_StopIteration(ret);
            }
            return ko_make_stop_iteration(ret);
    }
}

ko_obj_t ko_gen_instance_iternext(ko_obj_t self_in) {
    return gen_resume_and_raise(self_in, ko_const_none, KO_OBJ_NULL, false);
}

ko_int_total_t *ko_gen_int_total;  // one call: set only while ko_gen_instance_iternext_total runs

bool ko_int_total_add_product(int64_t *total, ko_int_t a, ko_int_t b) {
    int64_t r;
    // Widening a before the multiplication matters: -2^30 times -2^30 is 2^60, far past 32 bits.
    // The sum goes to r first, so an overflow leaves *total as it was.
    if (__builtin_add_overflow(*total, static_cast<int64_t>(a) * b, &r)) {
        return false;
    }
    *total = r;
    return true;
}

// Between two yields the total takes, no code runs but the frame's own: the resume's steps around
// them would change nothing anyone can see. The total is fed only while this call runs.
ko_obj_t ko_gen_instance_iternext_total(ko_obj_t self_in, ko_int_total_t *total) {
    // The body may itself start another such call on a different generator, so the previous total
    // is saved and put back on both ways out.
    ko_int_total_t *outer = ko_gen_int_total;
    total->frame = &static_cast<ko_obj_gen_instance_t *>(KO_OBJ_TO_PTR(self_in))->code_state;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_gen_int_total = total;
        ko_obj_t ret = ko_gen_instance_iternext(self_in);
        ko_gen_int_total = outer;
        nlr_pop();
        return ret;
    }
    // Restored before the exception travels on; otherwise the global would still point at this
    // caller's total after the call has ended.
    ko_gen_int_total = outer;
    nlr_jump(nlr.ret_val);
}

static ko_obj_t gen_instance_send(ko_obj_t self_in, ko_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, KO_OBJ_NULL, true);
}
static KO_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

static ko_obj_t gen_instance_throw(size_t n_args, const ko_obj_t *args) {
    ko_obj_t exc = args[1];
    // A second argument other than None, the exception value, replaces the first; a third is
    // accepted and ignored.
    if (n_args > 2 && args[2] != ko_const_none) {
        exc = args[2];
    }
    return gen_resume_and_raise(args[0], ko_const_none, exc, true);
}
// The counts include the instance, so Python code passes one to three arguments.
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

static ko_obj_t gen_instance_close(ko_obj_t self_in) {
    ko_obj_t ret;
    // Yielding again is an error, a GeneratorExit or subclass coming back means success, and
    // another exception is passed on. A normal return, which includes a generator already
    // finished, also gives None.
    switch (ko_obj_gen_resume(self_in, ko_const_none, generatorexit(), &ret)) {
        case KO_VM_RETURN_YIELD: ko_raise_RuntimeError(KO_ERROR_TEXT("generator ignored GeneratorExit"));
        case KO_VM_RETURN_EXCEPTION:
            if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(ret)),
                                        KO_OBJ_FROM_PTR(&ko_type_GeneratorExit))) {
                return ko_const_none;
            }
            nlr_jump(KO_OBJ_TO_PTR(ret));
        default: return ko_const_none;
    }
}
static KO_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

static ko_obj_t gen_instance_pend_throw(ko_obj_t self_in, ko_obj_t exc_in) {
    ko_obj_gen_instance_t *self = static_cast<ko_obj_gen_instance_t *>(KO_OBJ_TO_PTR(self_in));
    // A running frame holds null here, and storing over it would make the frame look idle.
    if (self->pend_exc == KO_OBJ_NULL) {
        ko_raise_ValueError(KO_ERROR_TEXT("generator already executing"));
    }
    // The new object is thrown at the next resume. The old one is returned, None if nothing was
    // pending, and passing None cancels a pending exception.
    ko_obj_t prev = self->pend_exc;
    self->pend_exc = exc_in;
    return prev;
}
static KO_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static ko_obj_t coro_instance_await(ko_obj_t self_in) {
    // A coroutine instance is its own iterator, through the iter slot of its type.
    return self_in;
}
static KO_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

static void gen_instance_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_gen_instance_t *self = static_cast<ko_obj_gen_instance_t *>(KO_OBJ_TO_PTR(self_in));
    ko_printf(print, "<generator object '%q' at %p>", ko_obj_fun_get_name(self->code_state.fun_bc), self);
}

static void coro_instance_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_gen_instance_t *self = static_cast<ko_obj_gen_instance_t *>(KO_OBJ_TO_PTR(self_in));
    ko_printf(print, "<coroutine object '%q' at %p>", ko_obj_fun_get_name(self->code_state.fun_bc), self);
}

static const ko_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_close), KO_ROM_PTR(&gen_instance_close_obj)},
    {KO_ROM_QSTR(KO_QSTR_send), KO_ROM_PTR(&gen_instance_send_obj)},
    {KO_ROM_QSTR(KO_QSTR_throw), KO_ROM_PTR(&gen_instance_throw_obj)},
    {KO_ROM_QSTR(KO_QSTR_pend_throw), KO_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static KO_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

// The generator's methods serve coroutines unchanged, since both instances have the same layout;
// only __await__ is added.
static const ko_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_close), KO_ROM_PTR(&gen_instance_close_obj)},
    {KO_ROM_QSTR(KO_QSTR_send), KO_ROM_PTR(&gen_instance_send_obj)},
    {KO_ROM_QSTR(KO_QSTR_throw), KO_ROM_PTR(&gen_instance_throw_obj)},
    {KO_ROM_QSTR(KO_QSTR_pend_throw), KO_ROM_PTR(&gen_instance_pend_throw_obj)},
    {KO_ROM_QSTR(KO_QSTR___await__), KO_ROM_PTR(&coro_instance_await_obj)},
};
static KO_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

// With this flag the iter slot holds the iternext function itself.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_gen_instance, KO_QSTR_generator, KO_TYPEFLAG_ITER_NEXT, print, gen_instance_print,
                         iter, static_cast<ko_iternext_fun_t>(ko_gen_instance_iternext), locals_dict,
                         &gen_instance_locals_dict);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_coro_instance, KO_QSTR_coroutine, KO_TYPEFLAG_ITER_NEXT, print, coro_instance_print,
                         iter, static_cast<ko_iternext_fun_t>(ko_gen_instance_iternext), locals_dict,
                         &coro_instance_locals_dict);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_gen_wrap, KO_QSTR_generator, KO_TYPEFLAG_BINDS_TO_INSTANCE, call, gen_wrap_call, attr,
                         ko_obj_fun_bc_attr);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_coro_wrap, KO_QSTR_coroutine, KO_TYPEFLAG_BINDS_TO_INSTANCE, call, gen_wrap_call, attr,
                         ko_obj_fun_bc_attr);
