// Frame set-up: binding a call's arguments to the locals of a bytecode function.
#include "py/bc_state.h"

#include "py/map.h"
#include "py/objdict.h"
#include "py/objsingleton.h"
#include "py/objtuple.h"
#include "py/scope.h"

size_t ko_decode_uint_value(const uint8_t *ptr) {
    return ko_decode_uint(&ptr);
}

size_t ko_code_state_size(const uint8_t *fun_data, size_t *n_state_out) {
    ko_bytecode_prelude_sig_t sig;
    ko_bytecode_decode_sig(&fun_data, &sig);
    *n_state_out = sig.n_state;
    return sizeof(ko_code_state_t) + sig.n_state * sizeof(ko_obj_t) + sig.n_exc_stack * sizeof(ko_exc_stack_t);
}

qstr ko_bytecode_block_name(const ko_obj_fun_bc_t *fun) {
    const uint8_t *ip = fun->bytecode;
    ko_bytecode_prelude_sig_t sig;
    size_t n_info, n_cell;
    ko_bytecode_decode_sig(&ip, &sig);
    ko_bytecode_decode_size(&ip, &n_info, &n_cell);
    return fun->context->constants.qstr_table[ko_decode_uint_value(ip)];
}

void fun_pos_args_mismatch(ko_obj_fun_bc_t *f, size_t expected, size_t given) {
    (void)f;
    ko_raise_TypeError_varg(KO_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                            static_cast<int>(expected), static_cast<int>(given));
}


// Closed-over locals move into cells; ip then moves on to the first opcode.
void ko_code_state_make_cells(ko_code_state_t *code_state, size_t n_info, size_t n_cell) {
    if (n_cell == 0) {
        code_state->ip += n_info;
        return;
    }
    const size_t n_state = code_state->n_state;
    ko_obj_t *fastn = &code_state->state[n_state - 1];
    const uint8_t *ip = code_state->ip + n_info;
    for (size_t i = 0; i < n_cell; ++i) {
        size_t local_num = *ip++;
        if (local_num >= n_state) {
            ko_raise_ValueError(KO_ERROR_TEXT("incompatible .kor file"));
        }
        fastn[-static_cast<ptrdiff_t>(local_num)] = ko_obj_new_cell(fastn[-static_cast<ptrdiff_t>(local_num)]);
    }
    code_state->ip = ip;
}

// Most frames have no cells: ip moves on to the first opcode without the call.
static inline void enter_code(ko_code_state_t *code_state, size_t n_info, size_t n_cell) {
    if (n_cell == 0) {
        code_state->ip += n_info;
    } else {
        ko_code_state_make_cells(code_state, n_info, n_cell);
    }
}

void ko_setup_code_state(ko_code_state_t *code_state, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    code_state->ip = code_state->fun_bc->bytecode;
    code_state->sp = &code_state->state[0] - 1;
    ko_setup_code_state_helper(code_state, n_args, n_kw, args);
}

void ko_setup_code_state_helper(ko_code_state_t *code_state, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_bytecode_prelude_sig_t sig;
    ko_bytecode_decode_sig(&code_state->ip, &sig);
    ko_setup_code_state_bind(code_state, &sig, n_args, n_kw, args);
}

void ko_setup_code_state_bind(ko_code_state_t *code_state, const ko_bytecode_prelude_sig_t *sig, size_t n_args,
                              size_t n_kw, const ko_obj_t *args) {
    ko_obj_fun_bc_t *self = code_state->fun_bc;
    const size_t n_state = code_state->n_state;

    size_t n_info, n_cell;
    ko_bytecode_decode_size(&code_state->ip, &n_info, &n_cell);
    const uint8_t scope_flags = sig->scope_flags;
    const size_t n_pos_args = sig->n_pos_args;
    const size_t n_kwonly_args = sig->n_kwonly_args;
    const size_t n_def_pos_args = sig->n_def_pos_args;

    // A frame whose parameters would not fit its state (only a corrupt precompiled file can make
    // one) is refused rather than written past.
    const size_t n_params = n_pos_args + n_kwonly_args + ((scope_flags & 0x04) ? 1 : 0) + ((scope_flags & 0x02) ? 1 : 0);
    if (n_params > n_state || n_def_pos_args > n_pos_args) {
        ko_raise_ValueError(KO_ERROR_TEXT("incompatible .kor file"));
    }

    code_state->exc_sp_idx = 0;
    ko_obj_t *fastn = &code_state->state[n_state - 1];

    if (n_kw == 0 && (scope_flags & (KO_SCOPE_FLAG_VARARGS | KO_SCOPE_FLAG_VARKEYWORDS | KO_SCOPE_FLAG_DEFKWARGS)) == 0) {
        // Positional arguments only, into a function without *args, **kwargs or keyword
        // defaults: the tests run in the order of the general path below.
        if (n_args > n_pos_args) {
            fun_pos_args_mismatch(self, n_pos_args, n_args);
        }
        if (n_args + n_def_pos_args < n_pos_args) {
            fun_pos_args_mismatch(self, n_pos_args - n_def_pos_args, n_args);
        }
        // Every slot is null before the first allocation, which the cells below may make.
        ko_code_state_clear_slots(code_state->state, n_state - n_pos_args);
        for (size_t i = 0; i < n_args; ++i) {
            fastn[-static_cast<ptrdiff_t>(i)] = args[i];
        }
        for (size_t p = n_args; p < n_pos_args; ++p) {
            fastn[-static_cast<ptrdiff_t>(p)] = self->extra_args[p - (n_pos_args - n_def_pos_args)];
        }
        if (n_kwonly_args > 0) {
            ko_raise_TypeError(KO_ERROR_TEXT("function missing keyword-only argument"));
        }
        enter_code(code_state, n_info, n_cell);
        return;
    }

    ko_code_state_clear_slots(code_state->state, n_state);
    const ko_obj_t *kwargs = args + n_args;
    ko_obj_t *var_pos_kw_args = &code_state->state[n_state - 1 - n_pos_args - n_kwonly_args];

    if (n_args > n_pos_args) {
        if ((scope_flags & 0x04) == 0) {
            fun_pos_args_mismatch(self, n_pos_args, n_args);
        }
        *var_pos_kw_args-- = ko_obj_new_tuple(n_args - n_pos_args, args + n_pos_args);
        n_args = n_pos_args;
    } else {
        if (scope_flags & 0x04) {
            *var_pos_kw_args-- = ko_const_empty_tuple;
        }
        if (n_kw == 0 && (scope_flags & 0x08) == 0) {
            if (n_args + n_def_pos_args >= n_pos_args) {
                for (size_t p = n_args; p < n_pos_args; ++p) {
                    fastn[-static_cast<ptrdiff_t>(p)] = self->extra_args[p - (n_pos_args - n_def_pos_args)];
                }
            } else {
                fun_pos_args_mismatch(self, n_pos_args - n_def_pos_args, n_args);
            }
        }
    }

    for (size_t i = 0; i < n_args; ++i) {
        fastn[-static_cast<ptrdiff_t>(i)] = args[i];
    }

    const qstr_short_t *qstr_table = self->context->constants.qstr_table;
    if (n_kw > 0 || (scope_flags & 0x08) != 0) {
        ko_obj_t dict = KO_OBJ_NULL;
        if (scope_flags & 0x02) {
            dict = ko_obj_new_dict(n_kw);
            *var_pos_kw_args = dict;
        }
        // The names are walked with the inline reader; skipping one is its loop without the value.
        const uint8_t *arg_names_start = code_state->ip;
        (void)ko_decode_uint(&arg_names_start);
        for (size_t i = 0; i < n_kw; ++i) {
            ko_obj_t name = kwargs[2 * i];
            const uint8_t *arg_names = arg_names_start;
            bool found = false;
            for (size_t j = 0; j < n_pos_args + n_kwonly_args; ++j) {
                ko_obj_t arg_name = ko_obj_new_qstr(qstr_table[ko_decode_uint(&arg_names)]);
                if (arg_name == name) {
                    if (fastn[-static_cast<ptrdiff_t>(j)] != KO_OBJ_NULL) {
                        ko_raise_TypeError_varg(KO_ERROR_TEXT("function got multiple values for argument '%q'"),
                                                ko_obj_qstr_value(name));
                    }
                    fastn[-static_cast<ptrdiff_t>(j)] = kwargs[2 * i + 1];
                    found = true;
                    break;
                }
            }
            if (found) {
                continue;
            }
            if ((scope_flags & 0x02) == 0) {
                ko_raise_TypeError_varg(KO_ERROR_TEXT("unexpected keyword argument '%q'"), ko_obj_qstr_value(name));
            }
            ko_map_elem_t *elem = ko_map_lookup(&static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(dict))->map, name,
                                                KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            if (elem->value != KO_OBJ_NULL) {
                ko_raise_TypeError_varg(KO_ERROR_TEXT("function got multiple values for argument '%q'"),
                                        ko_obj_qstr_value(name));
            }
            elem->value = kwargs[2 * i + 1];
        }

        // From the last positional parameter down: those with a default take it where the keywords
        // left them unbound, and then the first unbound one without a default is the error (the
        // defaults are all filled first, as they come last).
        const size_t n_required = n_pos_args - n_def_pos_args;
        for (size_t p = n_pos_args; p-- > 0;) {
            ko_obj_t *slot = &fastn[-static_cast<ptrdiff_t>(p)];
            if (*slot != KO_OBJ_NULL) {
                continue;
            }
            if (p < n_required) {
                ko_raise_TypeError_varg(KO_ERROR_TEXT("function missing required positional argument #%d"),
                                        static_cast<int>(p));
            }
            *slot = self->extra_args[p - n_required];
        }

        // Keyword-only parameters in order; the names are walked only as far as an unbound one needs.
        const uint8_t *arg_names = arg_names_start;
        size_t n_names_passed = 0;
        for (size_t i = 0; i < n_kwonly_args; ++i) {
            ko_obj_t *slot = &fastn[-static_cast<ptrdiff_t>(n_pos_args + i)];
            if (*slot != KO_OBJ_NULL) {
                continue;
            }
            for (; n_names_passed < n_pos_args + i; ++n_names_passed) {
                (void)ko_decode_uint(&arg_names);
            }
            qstr arg_qstr = qstr_table[ko_decode_uint(&arg_names)];
            ++n_names_passed;
            ko_map_elem_t *elem = nullptr;
            if (scope_flags & 0x08) {
                ko_obj_dict_t *defaults = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(self->extra_args[n_def_pos_args]));
                elem = ko_map_lookup(&defaults->map, ko_obj_new_qstr(arg_qstr), KO_MAP_LOOKUP);
            }
            if (elem == nullptr) {
                ko_raise_TypeError_varg(KO_ERROR_TEXT("function missing required keyword argument '%q'"), arg_qstr);
            }
            *slot = elem->value;
        }
    } else {
        if (n_kwonly_args > 0) {
            ko_raise_TypeError(KO_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (scope_flags & 0x02) {
            *var_pos_kw_args = ko_obj_new_dict(0);
        }
    }

    enter_code(code_state, n_info, n_cell);
}
