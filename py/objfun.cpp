// Function objects: the call slots of built-in functions, and calls of bytecode functions and closures.
#include "py/objfun.h"

#include "py/argcheck.h"
#include "py/bc.h"
#include "py/bc0.h"
#include "py/bc_state.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/korinport.h"
#include "py/malloc.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/map.h"
#include "py/runtime.h"
#include "py/scope.h"

static ko_obj_t fun_builtin_0_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)args;
    ko_arg_check_num(n_args, n_kw, 0, 0, false);
    return static_cast<const ko_obj_fun_builtin_fixed_t *>(KO_OBJ_TO_PTR(self_in))->fun._0();
}

static ko_obj_t fun_builtin_1_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    return static_cast<const ko_obj_fun_builtin_fixed_t *>(KO_OBJ_TO_PTR(self_in))->fun._1(args[0]);
}

static ko_obj_t fun_builtin_2_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 2, 2, false);
    return static_cast<const ko_obj_fun_builtin_fixed_t *>(KO_OBJ_TO_PTR(self_in))->fun._2(args[0], args[1]);
}

static ko_obj_t fun_builtin_3_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 3, 3, false);
    return static_cast<const ko_obj_fun_builtin_fixed_t *>(KO_OBJ_TO_PTR(self_in))->fun._3(args[0], args[1], args[2]);
}

// A function taking keywords gets them as a map over the argument array.
[[gnu::noinline]] static ko_obj_t fun_builtin_kw_call(const ko_obj_fun_builtin_var_t *self, size_t n_args, size_t n_kw,
                                                      const ko_obj_t *args) {
    ko_map_t kw_args;
    ko_map_init_fixed_table(&kw_args, n_kw, args + n_args);
    return self->fun.kw(n_args, args, &kw_args);
}

[[gnu::noinline]] static ko_obj_t fun_builtin_var_call_checked(const ko_obj_fun_builtin_var_t *self, size_t n_args,
                                                               size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num_sig_full(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        return fun_builtin_kw_call(self, n_args, n_kw, args);
    }
    return self->fun.var(n_args, args);
}

// The count check of a call that fits is inline, so the common call saves no registers.
static ko_obj_t fun_builtin_var_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    const ko_obj_fun_builtin_var_t *self = static_cast<const ko_obj_fun_builtin_var_t *>(KO_OBJ_TO_PTR(self_in));
    if (!ko_arg_num_fits(n_args, n_kw, self->sig)) {
        return fun_builtin_var_call_checked(self, n_args, n_kw, args);
    }
    if (self->sig & 1) {
        return fun_builtin_kw_call(self, n_args, n_kw, args);
    }
    return self->fun.var(n_args, args);
}

#define KO_BUILTIN_FLAGS (KO_TYPEFLAG_BINDS_TO_INSTANCE | KO_TYPEFLAG_NATIVE_FUNCTION)
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_0, KO_QSTR_function, KO_BUILTIN_FLAGS, call, fun_builtin_0_call);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_1, KO_QSTR_function, KO_BUILTIN_FLAGS, call, fun_builtin_1_call);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_2, KO_QSTR_function, KO_BUILTIN_FLAGS, call, fun_builtin_2_call);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_3, KO_QSTR_function, KO_BUILTIN_FLAGS, call, fun_builtin_3_call);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_var, KO_QSTR_function, KO_BUILTIN_FLAGS, call, fun_builtin_var_call);

KO_DEFINE_CONST_FUN_OBJ_1(ko_identity_obj, ko_identity);

// ---- Bytecode functions ------------------------------------------------------------------------

ko_obj_t ko_obj_new_fun_bc(const ko_obj_t *def_args, const uint8_t *code, const ko_module_context_t *context,
                           ko_raw_code_t *const *child_table) {
    size_t n_def_args = 0;
    size_t n_extra_args = 0;
    const ko_obj_tuple_t *def_pos_args = nullptr;
    ko_obj_t def_kw_args = KO_OBJ_NULL;
    if (def_args != nullptr && def_args[0] != KO_OBJ_NULL) {
        if (!ko_obj_is_exact_type(def_args[0], &ko_type_tuple)) {
            ko_raise_TypeError(nullptr);  // only precompiled code can give anything else
        }
        def_pos_args = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(def_args[0]));
        n_def_args = def_pos_args->len;
        n_extra_args = n_def_args;
    }
    if (def_args != nullptr && def_args[1] != KO_OBJ_NULL) {
        if (!ko_obj_is_exact_type(def_args[1], &ko_type_dict)) {
            ko_raise_TypeError(nullptr);
        }
        def_kw_args = def_args[1];
        n_extra_args += 1;
    }
    // Frame set-up takes as many defaults as the prelude names, and the keyword-only ones when its
    // flag says so; precompiled code could give others.
    // A one-byte signature names neither.
    size_t sig_def_pos_args = 0;
    bool sig_def_kw_args = false;
    if (code[0] & 0x80) {
        const uint8_t *ip = code;
        ko_bytecode_prelude_sig_t sig;
        ko_bytecode_decode_sig(&ip, &sig);
        sig_def_pos_args = sig.n_def_pos_args;
        sig_def_kw_args = (sig.scope_flags & KO_SCOPE_FLAG_DEFKWARGS) != 0;
    }
    if (n_def_args != sig_def_pos_args || (def_kw_args != KO_OBJ_NULL) != sig_def_kw_args) {
        ko_raise_TypeError(nullptr);
    }
    ko_obj_fun_bc_t *o = ko_obj_malloc_var(ko_obj_fun_bc_t, extra_args, ko_obj_t, n_extra_args, &ko_type_fun_bc);
    o->bytecode = code;
    o->context = context;
    o->child_table = child_table;
    for (size_t i = 0; i < n_def_args; ++i) {
        o->extra_args[i] = def_pos_args->items[i];
    }
    if (def_kw_args != KO_OBJ_NULL) {
        o->extra_args[n_def_args] = def_kw_args;
    }
    return KO_OBJ_FROM_PTR(o);
}

qstr ko_obj_fun_get_name(ko_const_obj_t fun_in) {
    const ko_obj_fun_bc_t *fun = static_cast<const ko_obj_fun_bc_t *>(fun_in);
    const uint8_t *ip = fun->bytecode;
    ko_bytecode_prelude_sig_t sig;
    size_t n_info, n_cell;
    ko_bytecode_decode_sig(&ip, &sig);
    ko_bytecode_decode_size(&ip, &n_info, &n_cell);
    return fun->context->constants.qstr_table[ko_decode_uint(&ip)];
}

static void fun_bc_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_printf(print, "<function %q at %p>", ko_obj_fun_get_name(self_in), KO_OBJ_TO_PTR(self_in));
}

void ko_obj_fun_bc_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    if (dest[0] != KO_OBJ_NULL) {
        return;
    }
    const ko_obj_fun_bc_t *self = static_cast<const ko_obj_fun_bc_t *>(KO_OBJ_TO_PTR(self_in));
    if (attr == KO_QSTR___name__) {
        dest[0] = ko_obj_new_qstr(ko_obj_fun_get_name(self_in));
    } else if (attr == KO_QSTR___globals__) {
        dest[0] = KO_OBJ_FROM_PTR(self->context->module.globals);
    }
}


// The general binder's own fast case: exactly as many positional arguments as parameters, none of
// *args, **kwargs or keyword-only parameters. The general binder would take the same steps; any other
// call goes to it with the frame untouched.
static inline bool bind_simple(ko_code_state_t *code_state, const ko_bytecode_prelude_sig_t &sig, size_t n_args,
                               size_t n_kw, const ko_obj_t *args) {
    const uint8_t *ip = code_state->ip;
    if (n_kw != 0 || n_args != sig.n_pos_args || sig.n_kwonly_args != 0 || sig.n_def_pos_args > n_args ||
        n_args > sig.n_state ||
        (sig.scope_flags & (KO_SCOPE_FLAG_VARARGS | KO_SCOPE_FLAG_VARKEYWORDS | KO_SCOPE_FLAG_DEFKWARGS)) != 0) {
        return false;
    }
    code_state->exc_sp_idx = 0;
    ko_obj_t *slot = ko_code_state_clear_slots(code_state->state, sig.n_state - n_args);
    for (size_t i = n_args; i != 0; --i) {
        *slot++ = args[i - 1];
    }
    size_t n_info, n_cell;
    ko_bytecode_decode_size(&ip, &n_info, &n_cell);
    if (n_cell == 0) {
        code_state->ip = ip + n_info;
    } else {
        code_state->ip = ip;
        ko_code_state_make_cells(code_state, n_info, n_cell);
    }
    return true;
}

// Runs a bound frame in the function's own module globals; the caller's are current again before
// the result or the exception goes back.
static inline ko_obj_t run_frame(ko_obj_fun_bc_t *self, ko_code_state_t *code_state) {
    code_state->old_globals = ko_globals_get();
    ko_globals_set(self->context->module.globals);
    ko_vm_return_kind_t kind = ko_execute_bytecode_fresh(code_state, KO_OBJ_NULL);
    ko_globals_set(code_state->old_globals);

    if (__builtin_expect(kind == KO_VM_RETURN_NORMAL, 1)) {
        ko_obj_t result = *code_state->sp;
        ko_pystack_free(code_state);
        return result;
    }
    if (kind != KO_VM_RETURN_EXCEPTION) {
        ko_fatal_error("map assertion failed: a function frame returns or raises");
    }
    ko_obj_t exc = code_state->state[0];
    ko_pystack_free(code_state);
    nlr_jump(KO_OBJ_TO_PTR(exc));
}

// The frame of a one-byte signature in units of 8 bytes, the frame stack's rounding, by the
// signature byte, or 0 when the call takes the general way: a signature that goes on (bit 7) or a
// frame of fewer slots than parameters (only a corrupt precompiled file has one).
struct frame_units_table_t {
    uint8_t at[256];
};
static constexpr frame_units_table_t make_frame_units_table() {
    frame_units_table_t t{};
    for (size_t z = 0; z < 128; ++z) {
        size_t n_state = (z >> 3) + 1;
        size_t n = sizeof(ko_code_state_t) + n_state * sizeof(ko_obj_t) + ((z >> 2) & 1) * sizeof(ko_exc_stack_t);
        t.at[z] = (z & 3) > n_state ? 0 : static_cast<uint8_t>((n + 7) / 8);
    }
    return t;
}
static constexpr frame_units_table_t frame_units_1 = make_frame_units_table();

// The distance from a one-byte prelude to its first opcode, by its size byte (no cells): the two
// prelude bytes and the code info.
struct code_offset_table_t {
    uint8_t at[128];
};
static constexpr code_offset_table_t make_code_offset_table() {
    code_offset_table_t t{};
    for (size_t y = 0; y < 128; ++y) {
        t.at[y] = static_cast<uint8_t>(2 + (y >> 1));
    }
    return t;
}
static constexpr code_offset_table_t code_offset_1 = make_code_offset_table();

// True for the commonest call of all: a one-byte signature and a one-byte size without cells, given
// exactly its positional parameters (n_total words) and no keywords.
[[gnu::always_inline]] static inline bool one_byte_prelude(const uint8_t *ip, size_t n_total, size_t n_kw) {
    uint32_t z = ip[0];
    uint32_t y = ip[1];
    return ((y & 0x81) | n_kw | (n_total ^ (z & 3))) == 0 && frame_units_1.at[z] != 0;
}

// The frame of a call that one_byte_prelude accepted, bound: the n_lead words, then the arguments, are
// the positional parameters in order, and every other slot is null.
[[gnu::always_inline]] static inline ko_code_state_t *
one_byte_frame(ko_obj_fun_bc_t *self, size_t n_lead, const ko_obj_t *lead, size_t n_args, const ko_obj_t *args) {
    const uint8_t *ip = self->bytecode;
    uint32_t z = ip[0];
    size_t n_state = (z >> 3) + 1;
    ko_code_state_t *code_state = static_cast<ko_code_state_t *>(ko_pystack_alloc(frame_units_1.at[z] * 8u));
    ko_pystack_clear_last_word();
    code_state->fun_bc = self;
    ko_code_state_set_counts(code_state, n_state);
    code_state->sp = &code_state->state[0] - 1;
    ko_obj_t *slot = ko_code_state_clear_slots(code_state->state, n_state - n_lead - n_args);
    for (size_t i = n_args; i != 0; --i) {
        *slot++ = args[i - 1];
    }
    // Most closures share one cell.
    if (n_lead == 1) {
        *slot = lead[0];
    } else {
        for (size_t i = n_lead; i != 0; --i) {
            *slot++ = lead[i - 1];
        }
    }
    code_state->ip = ip + code_offset_1.at[ip[1]];
    return code_state;
}

// What the short form of a prelude gives a call that needs no binder: a signature of one or two
// bytes (so no *args, **kwargs or keyword-only parameters), size bytes of one or two.
struct small_prelude_t {
    size_t n_state;
    size_t frame_bytes;
    size_t n_info;
    size_t n_cell;
    const uint8_t *code_info;
};

// True when the call gives exactly the positional parameters (n_total words, no keywords) and the
// prelude has the short form; reads the prelude and nothing else.
static inline bool small_prelude(const uint8_t *ip, size_t n_total, size_t n_kw, small_prelude_t *out) {
    uint32_t z = ip[0];
    size_t S = (z >> 3) & 0x0f, E = (z >> 2) & 1, A = z & 3, D = 0;
    ip += 1;
    if (z & 0x80) {
        z = *ip++;
        if (z & (0x80 | 0x08)) {
            return false;
        }
        S |= z & 0x30;
        E |= z & 2;
        A |= z & 4;
        D = z & 1;
    }
    if (n_kw != 0 || n_total != A || D > n_total || n_total > S + 1) {
        return false;
    }
    uint32_t y = *ip++;
    size_t n_info = (y >> 1) & 0x3f, n_cell = y & 1;
    if (y & 0x80) {
        y = *ip++;
        if (y & 0x80) {
            return false;
        }
        n_info |= ((y >> 1) & 0x3f) << 6;
        n_cell |= (y & 1) << 1;
    }
    out->n_state = S + 1;
    out->frame_bytes = sizeof(ko_code_state_t) + (S + 1) * sizeof(ko_obj_t) + E * sizeof(ko_exc_stack_t);
    out->n_info = n_info;
    out->n_cell = n_cell;
    out->code_info = ip;
    return true;
}

// The frame of a call that small_prelude accepted, bound: the n_lead words, then the arguments, are
// the positional parameters in order; every other slot is null before the cells are made.
static inline ko_code_state_t *small_frame(ko_obj_fun_bc_t *self, const small_prelude_t &pre, size_t n_lead,
                                           const ko_obj_t *lead, size_t n_args, const ko_obj_t *args) {
    ko_code_state_t *code_state = static_cast<ko_code_state_t *>(ko_pystack_alloc(pre.frame_bytes));
    ko_pystack_clear_last_word();
    code_state->fun_bc = self;
    ko_code_state_set_counts(code_state, pre.n_state);
    code_state->sp = &code_state->state[0] - 1;
    ko_obj_t *slot = ko_code_state_clear_slots(code_state->state, pre.n_state - n_lead - n_args);
    for (size_t i = n_args; i != 0; --i) {
        *slot++ = args[i - 1];
    }
    for (size_t i = n_lead; i != 0; --i) {
        *slot++ = lead[i - 1];
    }
    if (pre.n_cell == 0) {
        code_state->ip = pre.code_info + pre.n_info;
    } else {
        code_state->ip = pre.code_info;
        ko_code_state_make_cells(code_state, pre.n_info, pre.n_cell);
    }
    return code_state;
}

// A closure call that the one-byte frame does not take.
[[gnu::noinline]] static ko_obj_t closure_call_other(ko_obj_t self_in, size_t n_args, size_t n_kw,
                                                     const ko_obj_t *args) {
    const ko_obj_closure_t *closure = static_cast<const ko_obj_closure_t *>(KO_OBJ_TO_PTR(self_in));
    small_prelude_t pre;
    if (ko_obj_is_exact_type(closure->fun, &ko_type_fun_bc)) {
        ko_obj_fun_bc_t *self = static_cast<ko_obj_fun_bc_t *>(KO_OBJ_TO_PTR(closure->fun));
        if (small_prelude(self->bytecode, closure->n_closed + n_args, n_kw, &pre)) {
            ko_cstack_check();
            return run_frame(self, small_frame(self, pre, closure->n_closed, closure->closed, n_args, args));
        }
    }
    return ko_closure_call_general(self_in, n_args, n_kw, args);
}

ko_obj_t ko_closure_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    const ko_obj_closure_t *closure = static_cast<const ko_obj_closure_t *>(KO_OBJ_TO_PTR(self_in));
    if (!ko_obj_is_exact_type(closure->fun, &ko_type_fun_bc)) {
        return ko_closure_call_general(self_in, n_args, n_kw, args);
    }
    ko_obj_fun_bc_t *self = static_cast<ko_obj_fun_bc_t *>(KO_OBJ_TO_PTR(closure->fun));
    size_t n_lead = closure->n_closed;
    if (!one_byte_prelude(self->bytecode, n_lead + n_args, n_kw)) {
        return closure_call_other(self_in, n_args, n_kw, args);
    }
    ko_cstack_check();
    return run_frame(self, one_byte_frame(self, n_lead, closure->closed, n_args, args));
}

// Any call the short form does not take: the frame from the prelude, then the binder.
static inline ko_obj_t fun_bc_call_bind(ko_obj_fun_bc_t *self, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    const uint8_t *ip = self->bytecode;
    ko_bytecode_prelude_sig_t sig;
    ko_bytecode_decode_sig(&ip, &sig);
    size_t state_size = m_array_bytes(sizeof(ko_obj_t), sig.n_state);
    size_t exc_size = m_array_bytes(sizeof(ko_exc_stack_t), sig.n_exc_stack);
    ko_code_state_t *code_state =
        static_cast<ko_code_state_t *>(ko_pystack_alloc(sizeof(ko_code_state_t) + state_size + exc_size));
    ko_pystack_clear_last_word();
    code_state->fun_bc = self;
    code_state->n_state = static_cast<uint16_t>(sig.n_state);
    code_state->ip = ip;
    code_state->sp = &code_state->state[0] - 1;
    if (!bind_simple(code_state, sig, n_args, n_kw, args)) {
        ko_setup_code_state_bind(code_state, &sig, n_args, n_kw, args);
    }
    return run_frame(self, code_state);
}


[[gnu::noinline]] static ko_obj_t fun_bc_call_other(ko_obj_fun_bc_t *self, size_t n_args, size_t n_kw,
                                                    const ko_obj_t *args) {
    ko_cstack_check();
    small_prelude_t pre;
    if (n_kw == 0 && small_prelude(self->bytecode, n_args, n_kw, &pre)) {
        return run_frame(self, small_frame(self, pre, 0, nullptr, n_args, args));
    }
    ko_code_state_t *code_state = ko_code_state_new_fixed(self, n_args, n_kw, args);
    if (code_state != nullptr) {
        return run_frame(self, code_state);
    }
    return fun_bc_call_bind(self, n_args, n_kw, args);
}

// The frame comes from the frame stack. The commonest call of all, a one-byte signature and size
// byte without cells given exactly its positional parameters, is set up right here.
static ko_obj_t fun_bc_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_obj_fun_bc_t *self = static_cast<ko_obj_fun_bc_t *>(KO_OBJ_TO_PTR(self_in));
    if (!one_byte_prelude(self->bytecode, n_args, n_kw)) {
        return fun_bc_call_other(self, n_args, n_kw, args);
    }
    ko_cstack_check();
    return run_frame(self, one_byte_frame(self, 0, nullptr, n_args, args));
}

// fun_bc_call for a function that one_byte_prelude accepts with one positional argument.
static ko_obj_t fun_bc_call_1(ko_obj_t self_in, ko_obj_t arg) {
    ko_obj_fun_bc_t *self = static_cast<ko_obj_fun_bc_t *>(KO_OBJ_TO_PTR(self_in));
    ko_cstack_check();
    return run_frame(self, one_byte_frame(self, 0, nullptr, 1, &arg));
}

static ko_obj_t call_1_bc(const ko_call_1_t *how, ko_obj_t arg) {
    return fun_bc_call_1(how->fun, arg);
}

static ko_obj_t call_1_any(const ko_call_1_t *how, ko_obj_t arg) {
    return ko_call_function_1(how->fun, arg);
}

// The steps of a body run without a frame. Each one's result is the one the interpreter gives for
// the values it takes here (small ints, an exact tuple or list by a small-int index within it); any
// other value ends the run.
enum : uint8_t {
    STEP_ARG,
    STEP_CONST,
    STEP_POSITIVE,
    STEP_NEGATIVE,
    STEP_INVERT,
    STEP_OR,
    STEP_XOR,
    STEP_AND,
    STEP_ADD,
    STEP_SUBTRACT,
    STEP_MULTIPLY,
    STEP_SUBSCR,
    STEP_RETURN,
};
constexpr size_t kCall1StackMax = 6;

// Decodes a body that takes only those steps, ending in its return, into how->steps; false for any
// other body.
static bool call_1_decode(ko_call_1_t *how, const uint8_t *ip) {
    const size_t n_steps = sizeof(how->steps) / sizeof(how->steps[0]);
    size_t depth = 0;
    for (size_t n = 0; n < n_steps; ++n) {
        ko_call_1_step_t &step = how->steps[n];
        const uint32_t op = *ip++;
        size_t pops = 0;
        const uint32_t unary = op - (KO_BC_UNARY_OP_MULTI + KO_UNARY_OP_POSITIVE);
        const uint32_t binary = op - (KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_OR);
        if (op == KO_BC_LOAD_FAST_MULTI) {
            step.kind = STEP_ARG;
        } else if (op == KO_BC_LOAD_CONST_SMALL_INT) {
            step.kind = STEP_CONST;
            step.value = ko_obj_new_small_int(ko_decode_sint(&ip));
        } else if (op >= KO_BC_LOAD_CONST_SMALL_INT_MULTI && op < KO_BC_LOAD_CONST_SMALL_INT_MULTI + 64) {
            step.kind = STEP_CONST;
            step.value = ko_obj_new_small_int(static_cast<ko_int_t>(op - KO_BC_LOAD_CONST_SMALL_INT_MULTI) -
                                              KO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS);
        } else if (unary <= KO_UNARY_OP_INVERT - KO_UNARY_OP_POSITIVE) {
            static_assert(KO_UNARY_OP_NEGATIVE == KO_UNARY_OP_POSITIVE + 1 &&
                          KO_UNARY_OP_INVERT == KO_UNARY_OP_POSITIVE + 2);
            step.kind = static_cast<uint8_t>(STEP_POSITIVE + unary);
            pops = 1;
        } else if (binary <= KO_BINARY_OP_MULTIPLY - KO_BINARY_OP_OR &&
                   op != KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_LSHIFT &&
                   op != KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_RSHIFT) {
            static_assert(KO_BINARY_OP_XOR == KO_BINARY_OP_OR + 1 && KO_BINARY_OP_AND == KO_BINARY_OP_OR + 2 &&
                          KO_BINARY_OP_ADD == KO_BINARY_OP_OR + 5 && KO_BINARY_OP_MULTIPLY == KO_BINARY_OP_OR + 7);
            step.kind = static_cast<uint8_t>(binary < 3 ? STEP_OR + binary : STEP_ADD + binary - 5);
            pops = 2;
        } else if (op == KO_BC_LOAD_SUBSCR) {
            step.kind = STEP_SUBSCR;
            pops = 2;
        } else if (op == KO_BC_RETURN_VALUE) {
            step.kind = STEP_RETURN;
            return depth == 1;
        } else {
            return false;
        }
        if (depth < pops || depth - pops + 1 > kCall1StackMax) {
            return false;
        }
        depth = depth - pops + 1;
    }
    return false;
}

// A small int is the word 2n + 1.
static inline int32_t word_of(ko_obj_t o) {
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(o));
}
static inline ko_obj_t word_obj(int32_t w) {
    return reinterpret_cast<ko_obj_t>(static_cast<uintptr_t>(w));
}

static ko_obj_t call_1_steps(const ko_call_1_t *how, ko_obj_t arg) {
    // The checks of the call that the steps stand for, in its order.
    ko_cstack_check();
    if (how->frame_bytes > static_cast<size_t>(KO_STATE_THREAD(pystack_end) - KO_STATE_THREAD(pystack_cur))) {
        ko_pystack_exhausted();
    }
    static void *const entry[] = {&&step_arg,      &&step_const,  &&step_positive, &&step_negative, &&step_invert,
                                  &&step_or,       &&step_xor,    &&step_and,      &&step_add,      &&step_subtract,
                                  &&step_multiply, &&step_subscr, &&step_return};
    static_assert(sizeof(entry) / sizeof(entry[0]) == STEP_RETURN + 1, "a label for each step");
    ko_obj_t stack[kCall1StackMax];
    ko_obj_t *sp = stack - 1;
    const ko_call_1_step_t *step = how->steps;
    int32_t w;
    int32_t a;
    int32_t b;
#define NEXT() goto *entry[(++step)->kind]
// The two top words, both small ints; otherwise the real call.
#define TWO_SMALL()                                                                                                    \
    a = word_of(sp[-1]);                                                                                               \
    b = word_of(sp[0]);                                                                                                \
    if ((a & b & 1) == 0) {                                                                                            \
        goto real_call;                                                                                                \
    }
#define PUT_TWO(expr)                                                                                                  \
    --sp;                                                                                                              \
    sp[0] = word_obj(expr);                                                                                            \
    NEXT();
    goto *entry[step->kind];
step_arg:
    *++sp = arg;
    NEXT();
step_const:
    *++sp = step->value;
    NEXT();
step_positive:
    if (!ko_obj_is_small_int(sp[0])) {
        goto real_call;
    }
    NEXT();
step_negative:
    // -(2n + 1) + 2 is 2(-n) + 1.
    if (!ko_obj_is_small_int(sp[0]) || __builtin_sub_overflow(2, word_of(sp[0]), &w)) {
        goto real_call;
    }
    sp[0] = word_obj(w);
    NEXT();
step_invert:
    if (!ko_obj_is_small_int(sp[0])) {
        goto real_call;
    }
    sp[0] = word_obj(word_of(sp[0]) ^ ~1);
    NEXT();
step_or:
    TWO_SMALL();
    PUT_TWO(a | b);
step_xor:
    TWO_SMALL();
    PUT_TWO((a ^ b) | 1);
step_and:
    TWO_SMALL();
    PUT_TWO(a & b);
step_add:
    TWO_SMALL();
    if (__builtin_add_overflow(a, b - 1, &w)) {
        goto real_call;
    }
    PUT_TWO(w);
step_subtract:
    TWO_SMALL();
    if (__builtin_sub_overflow(a, b - 1, &w)) {
        goto real_call;
    }
    PUT_TWO(w);
step_multiply : {
    TWO_SMALL();
    ko_int_t r;
    if (__builtin_mul_overflow(a >> 1, b >> 1, &r) || !KO_SMALL_INT_FITS(r)) {
        goto real_call;
    }
    PUT_TWO(static_cast<int32_t>(static_cast<uint32_t>(r) << 1 | 1));
}
step_subscr : {
    const ko_obj_t base = sp[-1];
    const ko_obj_t index = sp[0];
    if (!ko_obj_is_small_int(index) || !ko_obj_is_obj(base)) {
        goto real_call;
    }
    const ko_obj_t *items;
    size_t len;
    const ko_obj_type_t *type = static_cast<const ko_obj_base_t *>(base)->type;
    if (type == &ko_type_tuple) {
        items = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(base))->items;
        len = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(base))->len;
    } else if (type == &ko_type_list) {
        items = static_cast<const ko_obj_list_t *>(KO_OBJ_TO_PTR(base))->items;
        len = static_cast<const ko_obj_list_t *>(KO_OBJ_TO_PTR(base))->len;
    } else {
        goto real_call;
    }
    const ko_int_t i = ko_obj_small_int_value(index);
    const size_t at = static_cast<size_t>(i) + (i < 0 ? len : 0);
    if (at >= len) {
        goto real_call;
    }
    --sp;
    sp[0] = items[at];
    NEXT();
}
step_return:
    // The frame's return.
    if (ko_background_wanted) {
        ko_background_step();
    }
    return sp[0];
real_call:
    // Nothing the steps took so far is seen outside them, so the real call starts afresh.
    return call_1_bc(how, arg);
#undef NEXT
#undef TWO_SMALL
#undef PUT_TWO
}

void ko_call_1_init(ko_call_1_t *how, ko_obj_t fun) {
    how->fun = fun;
    how->call = call_1_any;
    if (ko_obj_is_exact_type(fun, &ko_type_fun_bc)) {
        const uint8_t *ip = static_cast<const ko_obj_fun_bc_t *>(KO_OBJ_TO_PTR(fun))->bytecode;
        if (one_byte_prelude(ip, 1, 0)) {
            how->call = call_1_bc;
            how->frame_bytes = frame_units_1.at[ip[0]] * 8u;
            if (call_1_decode(how, ip + code_offset_1.at[ip[1]])) {
                how->call = call_1_steps;
            }
        }
    }
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_bc, KO_QSTR_function, KO_TYPEFLAG_BINDS_TO_INSTANCE, print, fun_bc_print, attr,
                         ko_obj_fun_bc_attr, call, fun_bc_call);
