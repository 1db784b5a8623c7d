// The raising family: every error of the firmware is made here and handed to nlr_jump.
#include <cstdarg>

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// Turns an exception type with a message, a format, plain arguments or an errno into an exception
// object and passes it to ko_raise_o, which does not return. Two macros stamp out the functions
// for single types: the plain ones forward to ko_raise_msg, the formatted ones build the object
// from their own variadic arguments. The last function is the exception to this pattern: it
// returns an exception instance for whatever it was given and leaves the raising to its caller.
void ko_raise_msg(const ko_obj_type_t *exc_type, ko_rom_error_text_t msg) {
    // A null message gives an exception without arguments, and control does not come back to the
    // line below.
    if (msg == nullptr) {
        ko_raise_o(ko_obj_new_exception(exc_type));
    }
    ko_raise_o(ko_obj_new_exception_msg(exc_type, msg));
}

void ko_raise_msg_vlist(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, va_list args) {
    ko_raise_o(ko_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void ko_raise_msg_varg(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The object is built before va_end and raised after it, since ko_raise_o leaves by a jump and
    // a statement behind it would not run.
    ko_obj_t exc = ko_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    ko_raise_o(exc);
}

// Text from outside is an argument of "%s", never a format, so its percent signs stay as they are.
void ko_raise_msg_str(const ko_obj_type_t *exc_type, const char *msg) {
    if (msg == nullptr) {
        ko_raise_o(ko_obj_new_exception(exc_type));
    }
    ko_raise_o(ko_obj_new_exception_msg_varg(exc_type, KO_ERROR_TEXT("%s"), msg));
}

// The object becomes the exception's only argument as it is, with no text made from it.
void ko_raise_type_arg(const ko_obj_type_t *exc_type, ko_obj_t arg) {
    ko_raise_o(ko_obj_new_exception_arg1(exc_type, arg));
}

#define KO_DEFINE_RAISE_MSG(fn, type)                                                                                  \
    void fn(ko_rom_error_text_t msg) {                                                                                 \
        ko_raise_msg(&type, msg);                                                                                      \
    }
// A variadic function cannot pass its "..." on to another, so each of these starts its own list
// and keeps the order build, va_end, raise.
#define KO_DEFINE_RAISE_VARG(fn, type)                                                                                 \
    void fn(ko_rom_error_text_t fmt, ...) {                                                                            \
        va_list args;                                                                                                  \
        va_start(args, fmt);                                                                                           \
        ko_obj_t exc = ko_obj_new_exception_msg_vlist(&type, fmt, args);                                               \
        va_end(args);                                                                                                  \
        ko_raise_o(exc);                                                                                               \
    }

// Each use expands to a whole function definition, so no semicolon follows. The second argument is
// the type object itself, because the macro takes its address.
KO_DEFINE_RAISE_MSG(ko_raise_ValueError, ko_type_ValueError)
KO_DEFINE_RAISE_VARG(ko_raise_ValueError_varg, ko_type_ValueError)
KO_DEFINE_RAISE_MSG(ko_raise_AttributeError, ko_type_AttributeError)
KO_DEFINE_RAISE_MSG(ko_raise_RuntimeError, ko_type_RuntimeError)
KO_DEFINE_RAISE_VARG(ko_raise_RuntimeError_varg, ko_type_RuntimeError)
KO_DEFINE_RAISE_MSG(ko_raise_IndexError, ko_type_IndexError)
KO_DEFINE_RAISE_VARG(ko_raise_IndexError_varg, ko_type_IndexError)
KO_DEFINE_RAISE_MSG(ko_raise_TypeError, ko_type_TypeError)
KO_DEFINE_RAISE_VARG(ko_raise_TypeError_varg, ko_type_TypeError)
KO_DEFINE_RAISE_MSG(ko_raise_OSError_msg, ko_type_OSError)
KO_DEFINE_RAISE_MSG(ko_raise_ConnectionError, ko_type_ConnectionError)
KO_DEFINE_RAISE_MSG(ko_raise_NotImplementedError, ko_type_NotImplementedError)
KO_DEFINE_RAISE_VARG(ko_raise_NotImplementedError_varg, ko_type_NotImplementedError)
KO_DEFINE_RAISE_VARG(ko_raise_OverflowError_varg, ko_type_OverflowError)

void ko_raise_OSError(int errno_) {
    // The number is the sole argument: errno 2 gives OSError(2), with no text attached.
    ko_raise_type_arg(&ko_type_OSError, ko_obj_new_small_int(errno_));
}

void ko_raise_OSError_errno_str(int errno_, ko_obj_t str) {
    // The number stays first, so code that reads args[0] finds the errno in both forms.
    ko_obj_t args[2] = {ko_obj_new_small_int(errno_), str};
    ko_raise_o(ko_obj_new_exception_args(&ko_type_OSError, 2, args));
}

void ko_raise_StopIteration(ko_obj_t arg) {
    // Null means no value at all and gives empty args, whereas None is an object and would be kept
    // as an argument.
    if (arg == KO_OBJ_NULL) {
        ko_raise_msg(&ko_type_StopIteration, nullptr);
    }
    ko_raise_type_arg(&ko_type_StopIteration, arg);
}

void ko_raise_TypeError_int_conversion(ko_const_obj_t arg) {
    // Only the type of arg is used: a str gives "can't convert str to int".
    ko_raise_TypeError_varg(KO_ERROR_TEXT("can't convert %s to int"), ko_obj_get_type_str(arg));
}

void ko_raise_ZeroDivisionError(void) {
    ko_raise_msg(&ko_type_ZeroDivisionError, KO_ERROR_TEXT("division by zero"));
}

void ko_raise_recursion_depth(void) {
    ko_raise_RuntimeError(KO_ERROR_TEXT("maximum recursion depth exceeded"));
}

void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        // No allocation can succeed now, so the exception reaches its handler without arguments.
        ko_raise_msg(&ko_type_MemoryError, KO_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    // The cast matches %u, which takes an unsigned int from the variadic list, while size_t may be
    // wider.
    ko_raise_msg_varg(&ko_type_MemoryError, KO_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      static_cast<unsigned int>(num_bytes));
}

// The result is an exception instance in each case: an instance comes back unchanged, a class is
// called without arguments, so ValueError becomes ValueError(), and anything else yields a
// TypeError. Calling the class can run Python code and may itself raise.
ko_obj_t ko_make_raise_obj(ko_obj_t o) {
    // An exception type's own type is the type of types, never an exception type, so no object is
    // both an exception instance and an exception type: the instance, the usual case, is asked
    // first, and a native one at once.
    if ((ko_obj_is_obj(o) && ko_obj_exception_type_is_native(static_cast<const ko_obj_base_t *>(o)->type)) ||
        ko_obj_is_exception_instance(o)) {
        return o;
    }
    if (ko_obj_is_exception_type(o)) {
        o = ko_call_function_n_kw(o, 0, 0, nullptr);
        // A class can produce something other than an instance of itself, so the result is tested
        // again and otherwise ends in the TypeError below.
        if (ko_obj_is_exception_instance(o)) {
            return o;
        }
    }
    return ko_obj_new_exception_msg(&ko_type_TypeError, KO_ERROR_TEXT("exceptions must derive from BaseException"));
}
