// The iteration protocol: iterators by the type's iteration kind and iter slot, the Python-level
// __getitem__ and __next__ fallbacks, and resumption of the iterator behind a yield from.
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objgenerator.h"
#include "py/objgetitemiter.h"
#include "py/objpolyiter.h"
#include "py/runtime.h"
#include "py/stream.h"

// Gets an iterator for an object and steps it, whatever its type. Stepping tries generators and
// polymorphic iterators by exact type first, then the native kinds named in the type flags, then a
// Python-level __next__. A native step ends with null and may leave a value in the thread's
// stop_iteration_arg, which is cleared before the step so that an old value is not taken for a new
// one. Resuming a yield from builds on the same native step and reports a yield, a normal end or
// an exception.
static inline bool type_is_own_iterator(const ko_obj_type_t *type) {
    return (type->flags & KO_TYPEFLAG_ITER_MASK) != 0;
}

// The iteration kind decides how the iter slot is read: NEXT has the function in the slot itself,
// PAIR has it in a record next to a getiter, and STREAM does not read the slot at all. Other kinds
// give null, which native_iternext turns into a TypeError.
static ko_iternext_fun_t type_get_iternext(const ko_obj_type_t *type) {
    switch (type->flags & KO_TYPEFLAG_ITER_MASK) {
        case KO_TYPEFLAG_ITER_STREAM: return ko_stream_unbuffered_iter;
        case KO_TYPEFLAG_ITER_NEXT: return KO_OBJ_TYPE_GET_SLOT(type, iter).iternext;
        case KO_TYPEFLAG_ITER_PAIR: return KO_OBJ_TYPE_GET_SLOT(type, iter).custom->iternext;
        default: return nullptr;
    }
}

[[noreturn]] static void raise_not_an_iterator(const ko_obj_type_t *type) {
    ko_raise_TypeError_varg(KO_ERROR_TEXT("'%q' object isn't an iterator"), static_cast<qstr>(type->name));
}

// One step of an iterator of a native type, which ends with null and never raises StopIteration.
static ko_obj_t native_iternext(const ko_obj_type_t *type, ko_obj_t o_in) {
    ko_iternext_fun_t iternext = type_get_iternext(type);
    if (iternext == nullptr) {
        raise_not_an_iterator(type);
    }
    KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
    return iternext(o_in);
}

// A generator steps straight into its frame, which checks the machine stack itself as it resumes.
static inline ko_obj_t generator_iternext(ko_obj_t o_in) {
    KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
    return ko_gen_instance_iternext(o_in);
}

// The iterators of lists, tuples, strs and most built-ins carry their next-item function in the object.
static inline ko_obj_t polymorph_iternext(ko_obj_t o_in) {
    KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
    return static_cast<ko_obj_polymorph_iter_t *>(KO_OBJ_TO_PTR(o_in))->iternext(o_in);
}

static ko_obj_iter_buf_t *heap_iter_buf(void) {
    return static_cast<ko_obj_iter_buf_t *>(m_malloc(sizeof(ko_obj_iter_buf_t)));
}

ko_obj_t ko_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf) {
    const ko_obj_type_t *type = ko_obj_get_type(o_in);
    // An iterator is its own iterator, so it is returned before a buffer is allocated for it.
    if (type->flags & KO_TYPEFLAG_ITER_NEXT) {
        return o_in;
    }
    if (KO_OBJ_TYPE_HAS_SLOT(type, iter)) {
        // The getiter of user classes allocates only when it needs to.
        if (iter_buf == nullptr && !ko_obj_is_instance_type(type)) {
            iter_buf = heap_iter_buf();
        }
        ko_getiter_fun_t getiter = (type->flags & KO_TYPEFLAG_ITER_PAIR)
                                       ? KO_OBJ_TYPE_GET_SLOT(type, iter).custom->getiter
                                       : KO_OBJ_TYPE_GET_SLOT(type, iter).getiter;
        ko_obj_t iter = getiter(o_in, iter_buf);
        // A null answer is not yet an error: the object may still be iterable through __getitem__.
        if (iter != KO_OBJ_NULL) {
            return iter;
        }
    }
    ko_obj_t dest[2];
    ko_load_method_maybe(o_in, KO_QSTR___getitem__, dest);
    if (dest[0] != KO_OBJ_NULL) {
        if (iter_buf == nullptr) {
            iter_buf = heap_iter_buf();
        }
        return ko_obj_new_getitem_iter(dest, iter_buf);
    }
    ko_raise_TypeError_varg(KO_ERROR_TEXT("'%q' object isn't iterable"), static_cast<qstr>(type->name));
}

// Differs from ko_iternext in two ways: it makes no stack check, and a StopIteration from a
// Python-level __next__ passes through as a raise. A caller must therefore handle both endings,
// null and the exception.
ko_obj_t ko_iternext_allow_raise(ko_obj_t o_in) {
    const ko_obj_type_t *type = ko_obj_get_type(o_in);
    if (type == &ko_type_gen_instance) {
        return generator_iternext(o_in);
    }
    if (type == &ko_type_polymorph_iter) {
        return polymorph_iternext(o_in);
    }
    if (type_is_own_iterator(type)) {
        return native_iternext(type, o_in);
    }
    ko_obj_t dest[2];
    ko_load_method_maybe(o_in, KO_QSTR___next__, dest);
    if (dest[0] == KO_OBJ_NULL) {
        raise_not_an_iterator(type);
    }
    return ko_call_method_n_kw(0, 0, dest);
}

ko_obj_t ko_iternext(ko_obj_t o_in) {
    const ko_obj_type_t *type = ko_obj_get_type(o_in);
    if (type == &ko_type_gen_instance) {
        return generator_iternext(o_in);
    }
    // Iterators wrapped around one another can come back here once per layer, so the depth is
    // checked before going further. Generators have already left above.
    ko_cstack_check();
    if (type == &ko_type_polymorph_iter) {
        return polymorph_iternext(o_in);
    }
    if (type_is_own_iterator(type)) {
        return native_iternext(type, o_in);
    }
    ko_obj_t dest[2];
    ko_load_method_maybe(o_in, KO_QSTR___next__, dest);
    if (dest[0] == KO_OBJ_NULL) {
        raise_not_an_iterator(type);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t ret = ko_call_method_n_kw(0, 0, dest);
        // The handler must come off before the return, or a later raise would jump into a frame
        // that is gone.
        nlr_pop();
        return ret;
    }
    ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
    // Subclasses of StopIteration end the loop as well, and the exception's value is kept for
    // whoever reads the result. Other exceptions are raised again unchanged.
    if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)), KO_OBJ_FROM_PTR(&ko_type_StopIteration))) {
        return ko_make_stop_iteration(ko_obj_exception_get_value(exc));
    }
    nlr_jump(nlr.ret_val);
}

// Outside the generator case, throw_value is read only when send_value is null, and must then hold
// an exception. A StopIteration raised by a Python-level method is not caught here, so the caller
// needs its own handler for that ending.
ko_vm_return_kind_t ko_resume(ko_obj_t self_in, ko_obj_t send_value, ko_obj_t throw_value, ko_obj_t *ret_val) {
    const ko_obj_type_t *type = ko_obj_get_type(self_in);
    if (type == &ko_type_gen_instance || type == &ko_type_coro_instance) {
        return ko_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }

    if (type_is_own_iterator(type) && send_value == ko_const_none) {
        ko_obj_t ret = native_iternext(type, self_in);
        if (ret != KO_OBJ_NULL) {
            *ret_val = ret;
            return KO_VM_RETURN_YIELD;
        }
        // The value left by the iterator becomes the result of the yield from, and None stands in
        // when there was none.
        ko_obj_t value = KO_STATE_THREAD(stop_iteration_arg);
        *ret_val = value == KO_OBJ_NULL ? ko_const_none : value;
        return KO_VM_RETURN_NORMAL;
    }

    ko_obj_t dest[3];
    // Sending None is a plain next step, so __next__ is preferred. An object without it falls
    // through to send, whose absence raises AttributeError.
    if (send_value == ko_const_none) {
        ko_load_method_maybe(self_in, KO_QSTR___next__, dest);
        if (dest[0] != KO_OBJ_NULL) {
            *ret_val = ko_call_method_n_kw(0, 0, dest);
            return KO_VM_RETURN_YIELD;
        }
    }

    if (send_value != KO_OBJ_NULL) {
        ko_load_method(self_in, KO_QSTR_send, dest);
        // The slots before this one hold the method and its self, so the first argument goes
        // third.
        dest[2] = send_value;
        *ret_val = ko_call_method_n_kw(1, 0, dest);
        return KO_VM_RETURN_YIELD;
    }

    if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(throw_value)),
                                KO_OBJ_FROM_PTR(&ko_type_GeneratorExit))) {
        ko_load_method_maybe(self_in, KO_QSTR_close, dest);
        if (dest[0] != KO_OBJ_NULL) {
            // close() does not yield, so the delegation ends here.
            *ret_val = ko_call_method_n_kw(0, 0, dest);
            return KO_VM_RETURN_NORMAL;
        }
    } else {
        ko_load_method_maybe(self_in, KO_QSTR_throw, dest);
        if (dest[0] != KO_OBJ_NULL) {
            dest[2] = throw_value;
            *ret_val = ko_call_method_n_kw(1, 0, dest);
            return KO_VM_RETURN_YIELD;
        }
    }

    // Nowhere to throw into: the object is a plain iterator and the exception goes to the caller.
    if (ko_obj_exception_match(throw_value, KO_OBJ_FROM_PTR(&ko_type_StopIteration))) {
        *ret_val = ko_obj_new_exception_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = ko_make_raise_obj(throw_value);
    }
    // Nothing is raised here: the exception is handed back in ret_val. StopIteration was swapped
    // for RuntimeError because the caller could take it for an ordinary end.
    return KO_VM_RETURN_EXCEPTION;
}
