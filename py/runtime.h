// The runtime: raising, calls, attribute lookup and the pending-exception machinery.
#pragma once

#include "py/nlr.h"
#include "py/obj.h"
#include "py/state.h"
#include "supervisor/shared/translate/compressed_string.h"

// ---- Raising -------------------------------------------------------------------------------
[[noreturn]] void ko_raise_msg(const ko_obj_type_t *exc_type, ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_msg_varg(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_type_arg(const ko_obj_type_t *exc_type, ko_obj_t arg);
[[noreturn]] void ko_raise_TypeError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_ValueError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_recursion_depth(void);
[[noreturn]] void ko_raise_NotImplementedError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_AttributeError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_TypeError_varg(ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_ValueError_varg(ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_IndexError_varg(ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_TypeError_int_conversion(ko_const_obj_t arg);
[[noreturn]] void ko_raise_ZeroDivisionError(void);
[[noreturn]] void m_malloc_fail(size_t num_bytes);
[[noreturn]] void ko_raise_o(ko_obj_t exc);

// ---- Operators ------------------------------------------------------------------------------
extern const uint8_t ko_unary_op_method_name[];
extern const uint8_t ko_binary_op_method_name[];
ko_obj_t ko_unary_op(ko_unary_op_t op, ko_obj_t arg);
ko_obj_t ko_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs);

// ---- Iteration ------------------------------------------------------------------------------
ko_obj_t ko_getiter(ko_obj_t o, ko_obj_iter_buf_t *iter_buf);
ko_obj_t ko_iternext(ko_obj_t o);

// ---- Exceptions -----------------------------------------------------------------------------
bool ko_obj_is_exception_type(ko_obj_t self_in);
bool ko_obj_is_exception_instance(ko_obj_t self_in);
bool ko_obj_exception_match(ko_obj_t exc, ko_obj_t exc_type);
bool ko_obj_is_subclass_fast(ko_const_obj_t object, ko_const_obj_t classinfo);

// ---- Runtime start and names -----------------------------------------------------------------
void ko_init(void);
void ko_deinit(void);
inline ko_obj_dict_t *ko_locals_get(void) {
    return KO_STATE_THREAD(dict_locals);
}
inline void ko_locals_set(ko_obj_dict_t *d) {
    KO_STATE_THREAD(dict_locals) = d;
}
inline ko_obj_dict_t *ko_globals_get(void) {
    return KO_STATE_THREAD(dict_globals);
}
inline void ko_globals_set(ko_obj_dict_t *d) {
    KO_STATE_THREAD(dict_globals) = d;
}
inline ko_obj_t ko_make_stop_iteration(ko_obj_t o) {
    KO_STATE_THREAD(stop_iteration_arg) = o;
    return KO_OBJ_NULL;
}
ko_obj_t ko_load_name(qstr qst);
ko_obj_t ko_load_global(qstr qst);
ko_obj_t ko_load_build_class(void);
void ko_store_name(qstr qst, ko_obj_t obj);
void ko_delete_name(qstr qst);
void ko_store_global(qstr qst, ko_obj_t obj);
void ko_delete_global(qstr qst);

struct nlr_jump_callback_node_globals_locals_t {
    nlr_jump_callback_node_t callback;
    ko_obj_dict_t *globals;
    ko_obj_dict_t *locals;
};
struct nlr_jump_callback_node_call_function_1_t {
    nlr_jump_callback_node_t callback;
    void (*func)(void *);
    void *arg;
};
void ko_globals_locals_set_from_nlr_jump_callback(void *ctx_in);
void ko_call_function_1_from_nlr_jump_callback(void *ctx_in);

// ---- Calls and lookup ------------------------------------------------------------------------
struct ko_call_args_t {
    ko_obj_t fun;
    size_t n_args;
    size_t n_kw;
    size_t n_alloc;
    ko_obj_t *args;
};

ko_obj_t ko_call_function_n_kw(ko_obj_t fun_in, size_t n_args, size_t n_kw, const ko_obj_t *args);
ko_obj_t ko_call_function_0(ko_obj_t fun);
ko_obj_t ko_call_function_1(ko_obj_t fun, ko_obj_t arg);
ko_obj_t ko_call_function_2(ko_obj_t fun, ko_obj_t arg1, ko_obj_t arg2);
ko_obj_t ko_call_method_n_kw(size_t n_args, size_t n_kw, const ko_obj_t *args);
void ko_call_prepare_args_n_kw_var(bool have_self, size_t n_args_n_kw, const ko_obj_t *args, ko_call_args_t *out_args);
ko_obj_t ko_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ko_obj_t *args);
ko_obj_t ko_call_function_1_protected(ko_obj_t fun, ko_obj_t arg);
ko_obj_t ko_obj_new_checked_fun(const ko_obj_type_t *type, ko_obj_t fun);
// The same for a native method reached through a user class: self may also be of a type derived
// from type.
ko_obj_t ko_obj_new_checked_fun_derived(const ko_obj_type_t *type, ko_obj_t fun);
extern const ko_obj_type_t ko_type_checked_fun;
void ko_unpack_sequence(ko_obj_t seq_in, size_t num, ko_obj_t *items);
void ko_unpack_ex(ko_obj_t seq_in, size_t num_in, ko_obj_t *items);

void ko_load_method_maybe(ko_obj_t obj, qstr attr, ko_obj_t *dest);
void ko_load_method(ko_obj_t base, qstr attr, ko_obj_t *dest);
ko_obj_t ko_load_attr(ko_obj_t base, qstr attr);
void ko_convert_member_lookup(ko_obj_t self, const ko_obj_type_t *type, ko_obj_t member, ko_obj_t *dest);

// ---- Stack limits and pending exceptions -----------------------------------------------------
void ko_stack_ctrl_init(void);
void ko_stack_set_top(void *top);
void ko_stack_set_limit(size_t limit);
size_t ko_cstack_usage(void);

// The machine stack's depth at the caller, without a call: the stack pointer where the inline
// check stands, which is a word or two above where ko_cstack_usage's own frame would be.
inline char *ko_cstack_here(void) {
#if defined(__i386__)
    char *sp;
    __asm__("mov %%esp, %0" : "=r"(sp));
    return sp;
#else
    return static_cast<char *>(__builtin_frame_address(0));
#endif
}

inline void ko_cstack_check(void) {
    if (static_cast<size_t>(KO_STATE_THREAD(stack_top) - ko_cstack_here()) >= KO_STATE_THREAD(stack_limit)) {
        ko_raise_recursion_depth();
    }
}

typedef enum {
    KO_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    KO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    KO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
} ko_handle_pending_behaviour_t;

void ko_sched_exception(ko_obj_t exc);
void ko_sched_keyboard_interrupt(void);
void ko_handle_pending_internal(ko_handle_pending_behaviour_t behavior);
inline void ko_handle_pending(bool raise_exc) {
    ko_handle_pending_internal(raise_exc ? KO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS
                                         : KO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}

// =============================================================================================
// Attribute store, guarded lookup, the full iteration protocol, slot-backed special methods,
// the raising family and the import statements.
// =============================================================================================
#include <cstdarg>

#include "py/objfun.h"
#include "py/parse.h"

// ---- Attributes (runtime_attr.cpp) ----------------------------------------------------------
// Fills dest like ko_load_method_maybe but never lets an AttributeError out (nor, with
// catch_all_exc, any exception); dest[0] null afterwards means the attribute is absent.
void ko_load_method_protected(ko_obj_t obj, qstr attr, ko_obj_t *dest, bool catch_all_exc);
// Stores value as an attribute of base; a null value deletes it.
void ko_store_attr(ko_obj_t base, qstr attr, ko_obj_t value);

// ---- Iteration and resumption (runtime_iter.cpp) --------------------------------------------
typedef enum {
    KO_VM_RETURN_NORMAL = 0,
    KO_VM_RETURN_YIELD = 1,
    KO_VM_RETURN_EXCEPTION = 2,
} ko_vm_return_kind_t;

// The next item, or null at the end; a StopIteration raised by a Python-level __next__ propagates.
ko_obj_t ko_iternext_allow_raise(ko_obj_t o_in);
// Drives the inner iterator of a yield from: exactly one of send_value and throw_value is
// non-null; *ret_val is always written.
ko_vm_return_kind_t ko_resume(ko_obj_t self_in, ko_obj_t send_value, ko_obj_t throw_value, ko_obj_t *ret_val);

// ---- Special methods over native slots (runtime_special.cpp) --------------------------------
extern const ko_obj_fun_builtin_fixed_t ko_op_getitem_obj;
extern const ko_obj_fun_builtin_fixed_t ko_op_setitem_obj;
extern const ko_obj_fun_builtin_fixed_t ko_op_delitem_obj;
extern const ko_obj_fun_builtin_fixed_t ko_op_contains_obj;

// ---- Raising (runtime_raise.cpp) -------------------------------------------------------------
[[noreturn]] void ko_raise_msg_vlist(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, va_list args);
[[noreturn]] void ko_raise_msg_str(const ko_obj_type_t *exc_type, const char *msg);
[[noreturn]] void ko_raise_RuntimeError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_RuntimeError_varg(ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_IndexError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_OSError_msg(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_OSError(int errno_);
[[noreturn]] void ko_raise_OSError_errno_str(int errno_, ko_obj_t str);
[[noreturn]] void ko_raise_ConnectionError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_NotImplementedError_varg(ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_OverflowError_varg(ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_StopIteration(ko_obj_t arg);
// The exception to raise for the operand of a raise statement (or a value thrown into an
// iterator); it raises only what instantiating an exception class raises.
ko_obj_t ko_make_raise_obj(ko_obj_t o);

// ---- Import statements (runtime_import.cpp) -------------------------------------------------
ko_obj_t ko_import_name(qstr name, ko_obj_t fromlist, ko_obj_t level);
ko_obj_t ko_import_from(ko_obj_t module, qstr name);
void ko_import_all(ko_obj_t module);
// Parses, compiles and (with globals) runs the source of lex, which it consumes; returns the
// code's value, or the module function itself when globals is null.
ko_obj_t ko_parse_compile_execute(ko_lexer_t *lex, ko_parse_input_kind_t parse_input_kind, ko_obj_dict_t *globals,
                                  ko_obj_dict_t *locals);
