// The bytecode interpreter: runs one frame until it returns, yields or fails.
#include <cstring>

#include "py/bc0.h"
#include "py/bc_state.h"
#include "py/korinport.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objset.h"
#include "py/objsingleton.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/state.h"


namespace {

inline size_t decode_uint(const uint8_t *&ip) {
    size_t v = 0;
    uint8_t b;
    do {
        b = *ip++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return v;
}

inline ko_int_t decode_sint(const uint8_t *&ip) {
    ko_uint_t v = (*ip & 0x40) ? ~static_cast<ko_uint_t>(0) : 0;
    uint8_t b;
    do {
        b = *ip++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return static_cast<ko_int_t>(v);
}

inline int32_t decode_jump_signed(const uint8_t *&ip) {
    uint32_t b0 = *ip++;
    if (b0 < 0x80) {
        return static_cast<int32_t>(b0) - 0x40;
    }
    uint32_t v = (b0 & 0x7f) | (static_cast<uint32_t>(*ip++) << 7);
    return static_cast<int32_t>(v) - 0x4000;
}

inline uint32_t decode_jump_unsigned(const uint8_t *&ip) {
    uint32_t b0 = *ip++;
    if (b0 < 0x80) {
        return b0;
    }
    return (b0 & 0x7f) | (static_cast<uint32_t>(*ip++) << 7);
}

ko_obj_t get_active_exception(ko_exc_stack_t *exc_sp, ko_exc_stack_t *exc_stack) {
    for (; exc_sp >= exc_stack; --exc_sp) {
        if (exc_sp->prev_exc != nullptr) {
            return KO_OBJ_FROM_PTR(exc_sp->prev_exc);
        }
    }
    return KO_OBJ_NULL;
}

inline bool is_finally(const ko_exc_stack_t *e) {
    return (reinterpret_cast<uintptr_t>(e->val_sp) & KO_EXC_STACK_FINALLY_FLAG) != 0;
}

inline ko_obj_t *saved_sp(const ko_exc_stack_t *e) {
    return reinterpret_cast<ko_obj_t *>(reinterpret_cast<uintptr_t>(e->val_sp) & ~static_cast<uintptr_t>(3));
}

// A jump or return made from a finally block's own code abandons what entered that code: the
// value on top (the destination or the return value) takes the place of the handler's entry
// value, at the block's saved depth.
inline ko_obj_t *cancel_finally(const ko_exc_stack_t *e, ko_obj_t *sp) {
    ko_obj_t *slot = saved_sp(e) + 1;
    *slot = *sp;
    return slot;
}

// The cell in a local slot. Precompiled code can name any slot, so anything else there is refused.
inline ko_obj_t cell_at(ko_obj_t slot) {
    if (slot == KO_OBJ_NULL || !ko_obj_is_exact_type(slot, &ko_type_cell)) {
        ko_raise_TypeError(nullptr);
    }
    return slot;
}

void add_traceback(ko_code_state_t *code_state, ko_obj_t exc) {
    const ko_obj_fun_bc_t *fun = code_state->fun_bc;
    const uint8_t *ip = fun->bytecode;
    ko_bytecode_prelude_sig_t sig;
    size_t n_info, n_cell;
    ko_bytecode_decode_sig(&ip, &sig);
    ko_bytecode_decode_size(&ip, &n_info, &n_cell);
    const uint8_t *line_info_top = ip + n_info;
    const uint8_t *bytecode = line_info_top + n_cell;
    size_t offset = static_cast<size_t>(code_state->ip - bytecode);
    const qstr_short_t *qstr_table = fun->context->constants.qstr_table;
    qstr block = qstr_table[ko_decode_uint_value(ip)];
    for (size_t i = 0; i < 1 + sig.n_pos_args + sig.n_kwonly_args; ++i) {
        ip = ko_decode_uint_skip(ip);
    }
    size_t line = ko_bytecode_get_source_line(ip, line_info_top, offset);
    ko_obj_exception_add_traceback(exc, qstr_table[0], line, block);
}

}  // namespace

ko_obj_t *build_slice_stack_allocated(uint8_t op, ko_obj_t *sp, ko_obj_t step) {
    ko_obj_slice_t slice = {{&ko_type_slice}, sp[1], sp[2], step};
    ko_obj_t obj = KO_OBJ_FROM_PTR(&slice);
    if (op == KO_BC_LOAD_SUBSCR) {
        sp[0] = ko_obj_subscr(sp[0], obj, KO_OBJ_SENTINEL);
        return sp;
    }
    ko_obj_subscr(sp[0], obj, sp[-1]);
    return sp - 2;
}

ko_vm_return_kind_t ko_execute_bytecode(ko_code_state_t *code_state, ko_obj_t inject_exc_in) {
    // These live in memory: a non-local return into this frame must find their latest values.
    volatile ko_obj_t inject_exc = inject_exc_in;
    volatile ko_obj_t context_target = KO_OBJ_NULL;
    volatile ko_obj_t context_value = KO_OBJ_NULL;
    ko_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    ko_exc_stack_t *const exc_stack = reinterpret_cast<ko_exc_stack_t *>(code_state->state + code_state->n_state);
    ko_exc_stack_t *volatile exc_sp = exc_stack + code_state->exc_sp_idx - 1;
    nlr_buf_t nlr;

outer_dispatch_loop:
    if (nlr_push(&nlr) == 0) {
        const uint8_t *ip = code_state->ip;
        ko_obj_t *sp = code_state->sp;
        const qstr_short_t *const qstr_table = code_state->fun_bc->context->constants.qstr_table;
        ko_obj_t obj_shared;

#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define RAISE(o) \
    do { \
        nlr_pop(); \
        nlr.ret_val = KO_OBJ_TO_PTR(o); \
        goto exception_handler; \
    } while (0)
#define DECODE_QSTR qstr qst = qstr_table[decode_uint(ip)]

        if (context_target != KO_OBJ_NULL) {
            // The __context__ of a caught exception is stored under this frame's record, so a
            // failing store takes the frame's normal exception path.
            ko_obj_t target = context_target;
            context_target = KO_OBJ_NULL;
            ko_store_attr(target, KO_QSTR___context__, context_value);
        }
        if (inject_exc != KO_OBJ_NULL && *ip != KO_BC_YIELD_FROM) {
            ko_obj_t t = inject_exc;
            inject_exc = KO_OBJ_NULL;
            t = ko_make_raise_obj(t);
            RAISE(t);
        }

        for (;;) {
        dispatch_loop:
            code_state->ip = ip;
            uint8_t op = *ip++;
            switch (op) {
                case KO_BC_LOAD_CONST_FALSE:
                    PUSH(ko_const_false);
                    continue;
                case KO_BC_LOAD_CONST_NONE:
                    PUSH(ko_const_none);
                    continue;
                case KO_BC_LOAD_CONST_TRUE:
                    PUSH(ko_const_true);
                    continue;
                case KO_BC_LOAD_CONST_SMALL_INT:
                    PUSH(ko_obj_new_small_int(decode_sint(ip)));
                    continue;
                case KO_BC_LOAD_CONST_STRING: {
                    DECODE_QSTR;
                    PUSH(ko_obj_new_qstr(qst));
                    continue;
                }
                case KO_BC_LOAD_CONST_OBJ:
                    PUSH(code_state->fun_bc->context->constants.obj_table[decode_uint(ip)]);
                    continue;
                case KO_BC_LOAD_NULL:
                    PUSH(KO_OBJ_NULL);
                    continue;
                case KO_BC_LOAD_FAST_N:
                    obj_shared = fastn[-static_cast<ptrdiff_t>(decode_uint(ip))];
                    goto load_check;
                case KO_BC_LOAD_DEREF:
                    obj_shared = ko_obj_cell_get(cell_at(fastn[-static_cast<ptrdiff_t>(decode_uint(ip))]));
                    goto load_check;
                load_check:
                    if (obj_shared == KO_OBJ_NULL) {
                        goto local_name_error;
                    }
                    PUSH(obj_shared);
                    continue;
                case KO_BC_STORE_FAST_N:
                    fastn[-static_cast<ptrdiff_t>(decode_uint(ip))] = POP();
                    continue;
                case KO_BC_STORE_DEREF:
                    ko_obj_cell_set(cell_at(fastn[-static_cast<ptrdiff_t>(decode_uint(ip))]), POP());
                    continue;
                case KO_BC_DELETE_FAST: {
                    ko_obj_t *slot = &fastn[-static_cast<ptrdiff_t>(decode_uint(ip))];
                    if (*slot == KO_OBJ_NULL) {
                        goto local_name_error;
                    }
                    *slot = KO_OBJ_NULL;
                    continue;
                }
                case KO_BC_DELETE_DEREF: {
                    ko_obj_t cell = cell_at(fastn[-static_cast<ptrdiff_t>(decode_uint(ip))]);
                    if (ko_obj_cell_get(cell) == KO_OBJ_NULL) {
                        goto local_name_error;
                    }
                    ko_obj_cell_set(cell, KO_OBJ_NULL);
                    continue;
                }
                case KO_BC_LOAD_NAME: {
                    DECODE_QSTR;
                    PUSH(ko_load_name(qst));
                    continue;
                }
                case KO_BC_LOAD_GLOBAL: {
                    DECODE_QSTR;
                    PUSH(ko_load_global(qst));
                    continue;
                }
                case KO_BC_STORE_NAME: {
                    DECODE_QSTR;
                    ko_store_name(qst, POP());
                    continue;
                }
                case KO_BC_STORE_GLOBAL: {
                    DECODE_QSTR;
                    ko_store_global(qst, POP());
                    continue;
                }
                case KO_BC_DELETE_NAME: {
                    DECODE_QSTR;
                    ko_delete_name(qst);
                    continue;
                }
                case KO_BC_DELETE_GLOBAL: {
                    DECODE_QSTR;
                    ko_delete_global(qst);
                    continue;
                }
                case KO_BC_LOAD_BUILD_CLASS:
                    PUSH(ko_load_build_class());
                    continue;
                case KO_BC_LOAD_ATTR: {
                    DECODE_QSTR;
                    SET_TOP(ko_load_attr(TOP(), qst));
                    continue;
                }
                case KO_BC_LOAD_METHOD: {
                    DECODE_QSTR;
                    ko_load_method(*sp, qst, sp);
                    sp += 1;
                    continue;
                }
                case KO_BC_LOAD_SUPER_METHOD: {
                    DECODE_QSTR;
                    sp -= 1;
                    ko_load_super_method(qst, sp - 1);
                    continue;
                }
                case KO_BC_STORE_ATTR: {
                    DECODE_QSTR;
                    ko_store_attr(sp[0], qst, sp[-1]);
                    sp -= 2;
                    continue;
                }
                case KO_BC_LOAD_SUBSCR: {
                    ko_obj_t index = POP();
                    SET_TOP(ko_obj_subscr(TOP(), index, KO_OBJ_SENTINEL));
                    continue;
                }
                case KO_BC_STORE_SUBSCR:
                    ko_obj_subscr(sp[-1], sp[0], sp[-2]);
                    sp -= 3;
                    continue;
                case KO_BC_DUP_TOP:
                    sp[1] = sp[0];
                    sp += 1;
                    continue;
                case KO_BC_DUP_TOP_TWO:
                    sp[1] = sp[-1];
                    sp[2] = sp[0];
                    sp += 2;
                    continue;
                case KO_BC_POP_TOP:
                    sp -= 1;
                    continue;
                case KO_BC_ROT_TWO: {
                    ko_obj_t t = sp[0];
                    sp[0] = sp[-1];
                    sp[-1] = t;
                    continue;
                }
                case KO_BC_ROT_THREE: {
                    ko_obj_t t = sp[0];
                    sp[0] = sp[-1];
                    sp[-1] = sp[-2];
                    sp[-2] = t;
                    continue;
                }
                case KO_BC_JUMP: {
                    int32_t d = decode_jump_signed(ip);
                    ip += d;
                    goto pending_exception_check;
                }
                case KO_BC_POP_JUMP_IF_TRUE: {
                    int32_t d = decode_jump_signed(ip);
                    if (ko_obj_is_true(POP())) {
                        ip += d;
                    }
                    goto pending_exception_check;
                }
                case KO_BC_POP_JUMP_IF_FALSE: {
                    int32_t d = decode_jump_signed(ip);
                    if (!ko_obj_is_true(POP())) {
                        ip += d;
                    }
                    goto pending_exception_check;
                }
                case KO_BC_JUMP_IF_TRUE_OR_POP: {
                    uint32_t d = decode_jump_unsigned(ip);
                    if (ko_obj_is_true(TOP())) {
                        ip += d;
                    } else {
                        sp -= 1;
                    }
                    goto pending_exception_check;
                }
                case KO_BC_JUMP_IF_FALSE_OR_POP: {
                    uint32_t d = decode_jump_unsigned(ip);
                    if (ko_obj_is_true(TOP())) {
                        sp -= 1;
                    } else {
                        ip += d;
                    }
                    goto pending_exception_check;
                }
                case KO_BC_GET_ITER:
                    SET_TOP(ko_getiter(TOP(), nullptr));
                    continue;
                case KO_BC_GET_ITER_STACK: {
                    ko_obj_t obj = TOP();
                    ko_obj_iter_buf_t *buf = reinterpret_cast<ko_obj_iter_buf_t *>(sp);
                    sp += 3;
                    ko_obj_t it = ko_getiter(obj, buf);
                    if (it != KO_OBJ_FROM_PTR(buf)) {
                        sp[-3] = KO_OBJ_NULL;
                        sp[-2] = it;
                    }
                    continue;
                }
                case KO_BC_FOR_ITER: {
                    uint32_t d = decode_jump_unsigned(ip);
                    code_state->sp = sp;
                    ko_obj_t it = sp[-3] == KO_OBJ_NULL ? sp[-2] : KO_OBJ_FROM_PTR(&sp[-3]);
                    ko_obj_t v = ko_iternext_allow_raise(it);
                    if (v == KO_OBJ_NULL) {
                        sp -= 4;
                        ip += d;
                    } else {
                        PUSH(v);
                    }
                    continue;
                }
                case KO_BC_BUILD_TUPLE: {
                    size_t n = decode_uint(ip);
                    sp -= n - 1;
                    SET_TOP(ko_obj_new_tuple(n, sp));
                    continue;
                }
                case KO_BC_BUILD_LIST: {
                    size_t n = decode_uint(ip);
                    sp -= n - 1;
                    SET_TOP(ko_obj_new_list(n, sp));
                    continue;
                }
                case KO_BC_BUILD_MAP:
                    PUSH(ko_obj_new_dict(decode_uint(ip)));
                    continue;
                case KO_BC_STORE_MAP: {
                    // A rebound name can bring any object here; only a dict takes the pair.
                    if (!ko_obj_is_obj(sp[-2]) || !ko_obj_is_dict_or_ordereddict(sp[-2])) {
                        ko_raise_TypeError(KO_ERROR_TEXT("expected a dict"));
                    }
                    sp -= 2;
                    ko_obj_dict_store(sp[0], sp[2], sp[1]);
                    continue;
                }
                case KO_BC_BUILD_SET: {
                    size_t n = decode_uint(ip);
                    sp -= n - 1;
                    SET_TOP(ko_obj_new_set(n, sp));
                    continue;
                }
                case KO_BC_BUILD_SLICE: {
                    size_t n = *ip++;
                    ko_obj_t step = ko_const_none;
                    if (n == 3) {
                        step = POP();
                    }
                    if ((*ip == KO_BC_LOAD_SUBSCR || *ip == KO_BC_STORE_SUBSCR) &&
                        (ko_obj_get_type(sp[-2])->flags & KO_TYPEFLAG_STACK_SLICE_OK) != 0) {
                        uint8_t sub = *ip++;
                        sp = build_slice_stack_allocated(sub, sp - 2, step);
                        continue;
                    }
                    ko_obj_t stop = POP();
                    SET_TOP(ko_obj_new_slice(TOP(), stop, step));
                    continue;
                }
                case KO_BC_STORE_COMP: {
                    size_t u = decode_uint(ip);
                    ko_obj_t coll = sp[-static_cast<ptrdiff_t>(u >> 2)];
                    switch (u & 3) {
                        case 0:
                            ko_obj_list_append(coll, sp[0]);
                            sp -= 1;
                            break;
                        case 1:
                            ko_obj_dict_store(coll, sp[0], sp[-1]);
                            sp -= 2;
                            break;
                        default:
                            ko_obj_set_store(coll, sp[0]);
                            sp -= 1;
                            break;
                    }
                    continue;
                }
                case KO_BC_UNPACK_SEQUENCE: {
                    size_t n = decode_uint(ip);
                    ko_unpack_sequence(sp[0], n, sp);
                    sp += static_cast<ptrdiff_t>(n) - 1;
                    continue;
                }
                case KO_BC_UNPACK_EX: {
                    size_t u = decode_uint(ip);
                    ko_unpack_ex(sp[0], u, sp);
                    sp += (u & 0xff) + ((u >> 8) & 0xff);
                    continue;
                }
                case KO_BC_MAKE_FUNCTION:
                    PUSH(ko_make_function_from_proto_fun(code_state->fun_bc->child_table[decode_uint(ip)],
                                                         code_state->fun_bc->context, nullptr));
                    continue;
                case KO_BC_MAKE_FUNCTION_DEFARGS: {
                    ko_raw_code_t *rc = code_state->fun_bc->child_table[decode_uint(ip)];
                    sp -= 1;
                    SET_TOP(ko_make_function_from_proto_fun(rc, code_state->fun_bc->context, sp));
                    continue;
                }
                case KO_BC_MAKE_CLOSURE: {
                    ko_raw_code_t *rc = code_state->fun_bc->child_table[decode_uint(ip)];
                    size_t n = *ip++;
                    sp -= n - 1;
                    SET_TOP(ko_make_closure_from_proto_fun(rc, code_state->fun_bc->context, n, sp));
                    continue;
                }
                case KO_BC_MAKE_CLOSURE_DEFARGS: {
                    ko_raw_code_t *rc = code_state->fun_bc->child_table[decode_uint(ip)];
                    size_t n = *ip++;
                    sp -= n + 1;
                    SET_TOP(ko_make_closure_from_proto_fun(rc, code_state->fun_bc->context, n + 0x100, sp));
                    continue;
                }
                case KO_BC_CALL_FUNCTION: {
                    size_t u = decode_uint(ip);
                    size_t npos = u & 0xff, nkw = (u >> 8) & 0xff;
                    sp -= npos + 2 * nkw;
                    SET_TOP(ko_call_function_n_kw(*sp, npos, nkw, sp + 1));
                    continue;
                }
                case KO_BC_CALL_FUNCTION_VAR_KW: {
                    size_t u = decode_uint(ip);
                    sp -= (u & 0xff) + 2 * ((u >> 8) & 0xff) + 1;
                    SET_TOP(ko_call_method_n_kw_var(false, u, sp));
                    continue;
                }
                case KO_BC_CALL_METHOD: {
                    size_t u = decode_uint(ip);
                    size_t npos = u & 0xff, nkw = (u >> 8) & 0xff;
                    sp -= npos + 2 * nkw + 1;
                    SET_TOP(ko_call_method_n_kw(npos, nkw, sp));
                    goto pending_exception_check;
                }
                case KO_BC_CALL_METHOD_VAR_KW: {
                    size_t u = decode_uint(ip);
                    sp -= (u & 0xff) + 2 * ((u >> 8) & 0xff) + 2;
                    SET_TOP(ko_call_method_n_kw_var(true, u, sp));
                    continue;
                }
                case KO_BC_IMPORT_NAME: {
                    DECODE_QSTR;
                    ko_obj_t fromlist = POP();
                    SET_TOP(ko_import_name(qst, fromlist, TOP()));
                    continue;
                }
                case KO_BC_IMPORT_FROM: {
                    DECODE_QSTR;
                    ko_obj_t v = ko_import_from(TOP(), qst);
                    PUSH(v);
                    continue;
                }
                case KO_BC_IMPORT_STAR: {
                    // Only IMPORT_NAME's module belongs here; loaded code may put anything.
                    ko_obj_t module = POP();
                    if (!ko_obj_is_obj(module) || ko_obj_get_type(module) != &ko_type_module) {
                        ko_raise_TypeError(nullptr);
                    }
                    ko_import_all(module);
                    continue;
                }

                // ---- Blocks ----
                case KO_BC_SETUP_EXCEPT:
                case KO_BC_SETUP_FINALLY: {
                    uint32_t d = decode_jump_unsigned(ip);
                    exc_sp = exc_sp + 1;
                    exc_sp->handler = ip + d;
                    exc_sp->val_sp = reinterpret_cast<ko_obj_t *>(
                        reinterpret_cast<uintptr_t>(sp) | (op == KO_BC_SETUP_FINALLY ? KO_EXC_STACK_FINALLY_FLAG : 0));
                    exc_sp->prev_exc = nullptr;
                    continue;
                }
                case KO_BC_SETUP_WITH: {
                    ko_obj_t obj = TOP();
                    ko_load_method(obj, KO_QSTR___exit__, sp);
                    ko_load_method(obj, KO_QSTR___enter__, sp + 2);
                    ko_obj_t ret = ko_call_method_n_kw(0, 0, sp + 2);
                    sp += 1;
                    uint32_t d = decode_jump_unsigned(ip);
                    exc_sp = exc_sp + 1;
                    exc_sp->handler = ip + d;
                    exc_sp->val_sp =
                        reinterpret_cast<ko_obj_t *>(reinterpret_cast<uintptr_t>(sp) | KO_EXC_STACK_FINALLY_FLAG);
                    exc_sp->prev_exc = nullptr;
                    PUSH(ret);
                    continue;
                }
                case KO_BC_WITH_CLEANUP: {
                    ko_obj_t t = TOP();
                    if (t == ko_const_none) {
                        sp[1] = ko_const_none;
                        sp[2] = ko_const_none;
                        ko_call_method_n_kw(3, 0, sp - 2);
                        sp -= 2;
                        SET_TOP(ko_const_none);
                    } else if (ko_obj_is_small_int(t)) {
                        ko_obj_t data = sp[-1];
                        sp[-1] = ko_const_none;
                        sp[0] = ko_const_none;
                        sp[1] = ko_const_none;
                        ko_call_method_n_kw(3, 0, sp - 3);
                        sp[-3] = data;
                        sp[-2] = t;
                        sp -= 2;
                    } else {
                        sp[0] = KO_OBJ_FROM_PTR(ko_obj_get_type(t));
                        sp[1] = t;
                        sp[2] = ko_const_none;
                        ko_obj_t ret = ko_call_method_n_kw(3, 0, sp - 2);
                        sp -= 2;
                        SET_TOP(ko_obj_is_true(ret) ? ko_const_none : t);
                    }
                    continue;
                }
                case KO_BC_END_FINALLY: {
                    exc_sp = exc_sp - 1;
                    ko_obj_t t = TOP();
                    if (t == ko_const_none) {
                        sp -= 1;
                    } else if (ko_obj_is_small_int(t)) {
                        sp -= 1;
                        ko_int_t c = ko_obj_small_int_value(t);
                        if (c < 0) {
                            goto unwind_return;
                        }
                        PUSH(reinterpret_cast<ko_obj_t>(static_cast<uintptr_t>(c)));
                        goto unwind_jump;
                    } else {
                        RAISE(t);
                    }
                    continue;
                }
                case KO_BC_UNWIND_JUMP: {
                    int32_t d = decode_jump_signed(ip);
                    PUSH(const_cast<uint8_t *>(ip + d));
                    PUSH(reinterpret_cast<ko_obj_t>(static_cast<uintptr_t>(*ip)));
                    goto unwind_jump;
                }
                case KO_BC_POP_EXCEPT_JUMP: {
                    uint32_t d = decode_jump_unsigned(ip);
                    exc_sp = exc_sp - 1;
                    ip += d;
                    goto pending_exception_check;
                }
                case KO_BC_RETURN_VALUE:
                unwind_return:
                    while (exc_sp >= exc_stack) {
                        ko_exc_stack_t *e = exc_sp;
                        if (is_finally(e)) {
                            if (e->handler >= ip) {
                                ko_obj_t *slot = saved_sp(e) + 1;
                                *slot = *sp;
                                sp = slot;
                                PUSH(ko_obj_new_small_int(-1));
                                ip = e->handler;
                                goto dispatch_loop;
                            }
                            sp = cancel_finally(e, sp);
                        }
                        exc_sp = e - 1;
                    }
                    nlr_pop();
                    code_state->sp = sp;
                    background_callback_run_all();
                    return KO_VM_RETURN_NORMAL;
                case KO_BC_RAISE_LAST: {
                    ko_obj_t e = get_active_exception(exc_sp, exc_stack);
                    if (e == KO_OBJ_NULL) {
                        e = ko_obj_new_exception_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("no active exception to reraise"));
                    }
                    RAISE(e);
                }
                case KO_BC_RAISE_OBJ:
                case KO_BC_RAISE_FROM: {
                    ko_obj_t cause = KO_OBJ_NULL;
                    if (op == KO_BC_RAISE_FROM) {
                        cause = POP();
                    }
                    ko_obj_t e = ko_make_raise_obj(TOP());
                    ko_obj_t a = get_active_exception(exc_sp, exc_stack);
                    if (a != KO_OBJ_NULL && a != e) {
                        ko_store_attr(e, KO_QSTR___context__, a);
                    }
                    if (op == KO_BC_RAISE_FROM) {
                        ko_store_attr(e, KO_QSTR___cause__, cause);
                    }
                    RAISE(e);
                }
                case KO_BC_YIELD_VALUE:
                yield:
                    nlr_pop();
                    code_state->ip = ip;
                    code_state->sp = sp;
                    code_state->exc_sp_idx = static_cast<uint16_t>(exc_sp - exc_stack + 1);
                    return KO_VM_RETURN_YIELD;
                case KO_BC_YIELD_FROM: {
                    ko_obj_t send_value = POP();
                    code_state->sp = sp;
                    ko_obj_t t_exc = KO_OBJ_NULL;
                    ko_obj_t ret_value;
                    ko_vm_return_kind_t kind;
                    if (inject_exc != KO_OBJ_NULL) {
                        t_exc = inject_exc;
                        inject_exc = KO_OBJ_NULL;
                        kind = ko_resume(TOP(), KO_OBJ_NULL, t_exc, &ret_value);
                    } else {
                        kind = ko_resume(TOP(), send_value, KO_OBJ_NULL, &ret_value);
                    }
                    if (kind == KO_VM_RETURN_YIELD) {
                        ip -= 1;
                        PUSH(ret_value);
                        goto yield;
                    }
                    if (kind == KO_VM_RETURN_NORMAL) {
                        SET_TOP(ret_value);
                        if (t_exc != KO_OBJ_NULL && ko_obj_exception_match(t_exc, KO_OBJ_FROM_PTR(&ko_type_GeneratorExit))) {
                            ko_obj_t e = ko_make_raise_obj(t_exc);
                            RAISE(e);
                        }
                        continue;
                    }
                    sp -= 1;
                    RAISE(ret_value);
                }

                // ---- One-byte families ----
                default:
                    if (op >= KO_BC_LOAD_CONST_SMALL_INT_MULTI && op < KO_BC_LOAD_CONST_SMALL_INT_MULTI + 64) {
                        PUSH(ko_obj_new_small_int(static_cast<ko_int_t>(op) - 0x80));
                        continue;
                    }
                    if (op >= KO_BC_LOAD_FAST_MULTI && op < KO_BC_LOAD_FAST_MULTI + 16) {
                        obj_shared = fastn[-static_cast<ptrdiff_t>(op - KO_BC_LOAD_FAST_MULTI)];
                        goto load_check;
                    }
                    if (op >= KO_BC_STORE_FAST_MULTI && op < KO_BC_STORE_FAST_MULTI + 16) {
                        fastn[-static_cast<ptrdiff_t>(op - KO_BC_STORE_FAST_MULTI)] = POP();
                        continue;
                    }
                    if (op >= KO_BC_UNARY_OP_MULTI && op < KO_BC_UNARY_OP_MULTI + 4) {
                        SET_TOP(ko_unary_op(static_cast<ko_unary_op_t>(op - KO_BC_UNARY_OP_MULTI), TOP()));
                        continue;
                    }
                    if (op >= KO_BC_BINARY_OP_MULTI && op < KO_BC_BINARY_OP_MULTI + 35) {
                        ko_obj_t rhs = POP();
                        SET_TOP(ko_binary_op(static_cast<ko_binary_op_t>(op - KO_BC_BINARY_OP_MULTI), TOP(), rhs));
                        continue;
                    }
                    {
                        // No handler: the frame ends at once, out of reach of its own handlers.
                        ko_obj_t e = ko_obj_new_exception_msg(&ko_type_NotImplementedError, KO_ERROR_TEXT("opcode"));
                        nlr_pop();
                        code_state->state[0] = e;
                        return KO_VM_RETURN_EXCEPTION;
                    }
            }

        unwind_jump: {
            uintptr_t n = reinterpret_cast<uintptr_t>(POP());
            while ((n & 0x7f) != 0) {
                n -= 1;
                ko_exc_stack_t *e = exc_sp;
                if (is_finally(e)) {
                    if (e->handler >= ip) {
                        // The handler starts from the block's saved depth, the destination
                        // under its marker.
                        ko_obj_t dest = *sp;
                        sp = saved_sp(e);
                        PUSH(dest);
                        PUSH(ko_obj_new_small_int(static_cast<ko_int_t>(n)));
                        ip = e->handler;
                        goto dispatch_loop;
                    }
                    sp = cancel_finally(e, sp);
                }
                exc_sp = e - 1;
            }
            ip = static_cast<const uint8_t *>(POP());
            if (n != 0) {
                sp -= 4;
            }
            goto pending_exception_check;
        }

        local_name_error: {
            ko_obj_t e = ko_obj_new_exception_msg(&ko_type_NameError,
                                                  KO_ERROR_TEXT("local variable referenced before assignment"));
            RAISE(e);
        }

        pending_exception_check:
            background_callback_run_all();
            if (KO_STATE_THREAD(ko_pending_exception) != KO_OBJ_NULL) {
                ko_handle_pending(true);
            }
        }
    } else {
    exception_handler: {
        ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
        const uint8_t *ip = code_state->ip;

        if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)), KO_OBJ_FROM_PTR(&ko_type_StopIteration))) {
            if (*ip == KO_BC_FOR_ITER) {
                const uint8_t *p = ip + 1;
                uint32_t d = decode_jump_unsigned(p);
                code_state->ip = p + d;
                code_state->sp -= 4;
                goto outer_dispatch_loop;
            }
            if (*ip == KO_BC_YIELD_FROM) {
                *code_state->sp = ko_obj_exception_get_value(exc);
                code_state->ip = ip + 1;
                goto outer_dispatch_loop;
            }
        }

        if (*ip != KO_BC_END_FINALLY && *ip != KO_BC_RAISE_LAST) {
            add_traceback(code_state, exc);
        }

        ko_exc_stack_t *e = exc_sp;
        while (e >= exc_stack && e->handler <= ip) {
            --e;
        }
        exc_sp = e;
        if (e >= exc_stack) {
            code_state->ip = e->handler;
            ko_obj_t *sp = saved_sp(e);
            ko_obj_t active = get_active_exception(e, exc_stack);
            e->prev_exc = static_cast<ko_obj_base_t *>(KO_OBJ_TO_PTR(exc));
            if (active != KO_OBJ_NULL && active != exc) {
                context_target = exc;
                context_value = active;
            }
            *++sp = exc;
            code_state->sp = sp;
            goto outer_dispatch_loop;
        }
        code_state->state[0] = exc;
        return KO_VM_RETURN_EXCEPTION;
    }
    }
}
