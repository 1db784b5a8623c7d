// Frame set-up: binding a call's arguments to the locals of a bytecode function.
#include "py/bc_state.h"

#include "py/gc.h"
#include "py/malloc.h"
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

// One parameter name of the code info, as its interned-name word; most indexes take one byte.
static inline ko_obj_t next_arg_name(const uint8_t **names, const qstr_short_t *qstr_table) {
    size_t idx = **names;
    if (idx & 0x80) {
        idx = ko_decode_uint(names);
    } else {
        *names += 1;
    }
    return ko_obj_new_qstr(qstr_table[idx]);
}

// The keyword-only default for a parameter, or null. The defaults dict is tiny and keyed by the
// interned names, so its slots are compared by word first; anything else is left to the map.
static inline ko_map_elem_t *kwonly_default(ko_obj_t defaults_in, ko_obj_t name) {
    ko_map_t *map = &static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(defaults_in))->map;
    if (map->alloc <= 8) {
        for (size_t i = 0; i < map->alloc; ++i) {
            if (map->table[i].key == name) {
                return &map->table[i];
            }
        }
    }
    return ko_map_lookup(map, name, KO_MAP_LOOKUP);
}

// From the last positional parameter down to the first one not given positionally, each unbound
// one takes its default (they come last). Returns the position of the first unbound one without
// a default, or -1.
static inline ptrdiff_t fill_pos_defaults(ko_obj_t *fastn, const ko_obj_fun_bc_t *self, size_t n_given,
                                          size_t n_pos_args, size_t n_def_pos_args) {
    const size_t n_required = n_pos_args - n_def_pos_args;
    for (size_t p = n_pos_args; p > n_given;) {
        --p;
        ko_obj_t *slot = &fastn[-static_cast<ptrdiff_t>(p)];
        if (*slot == KO_OBJ_NULL) {
            if (p < n_required) {
                return static_cast<ptrdiff_t>(p);
            }
            *slot = self->extra_args[p - n_required];
        }
    }
    return -1;
}

// The keyword-only parameters in order, each unbound one from the keyword defaults; the names are
// walked only as far as an unbound one needs. Returns the name of the first one with no value
// there, or null.
static inline qstr fill_kwonly_defaults(ko_obj_t *fastn, const ko_obj_fun_bc_t *self,
                                        const ko_bytecode_prelude_sig_t *sig, const uint8_t *names) {
    const size_t n_pos_args = sig->n_pos_args;
    const qstr_short_t *qstr_table = self->context->constants.qstr_table;
    size_t n_names_passed = 0;
    for (size_t i = 0; i < sig->n_kwonly_args; ++i) {
        ko_obj_t *slot = &fastn[-static_cast<ptrdiff_t>(n_pos_args + i)];
        if (*slot != KO_OBJ_NULL) {
            continue;
        }
        for (; n_names_passed < n_pos_args + i; ++n_names_passed) {
            (void)ko_decode_uint(&names);
        }
        ko_obj_t name = next_arg_name(&names, qstr_table);
        ++n_names_passed;
        ko_map_elem_t *elem = nullptr;
        if (sig->scope_flags & KO_SCOPE_FLAG_DEFKWARGS) {
            elem = kwonly_default(self->extra_args[sig->n_def_pos_args], name);
        }
        if (elem == nullptr) {
            return ko_obj_qstr_value(name);
        }
        *slot = elem->value;
    }
    return KO_QSTRnull;
}

// The binder of ko_setup_code_state_fixed, with the signature's fields as values. With keywords,
// one pass over the parameter names binds each keyword and fills each default; a keyword that
// matches twice or not at all is left to the general binder. Either way the same slots get the
// same values as there.
// The tests of bind_fixed that the signature alone decides.
static inline bool sig_fits_fixed(size_t n_pos_args, size_t n_kwonly_args, size_t n_def_pos_args, unsigned scope_flags,
                                  size_t n_state) {
    return (scope_flags & (KO_SCOPE_FLAG_VARARGS | KO_SCOPE_FLAG_VARKEYWORDS)) == 0 &&
           n_pos_args + n_kwonly_args <= n_state && n_def_pos_args <= n_pos_args;
}

// Where the parts of a prelude after the signature lie: the size bytes' counts, the code info and
// the parameter names, which follow the function's name.
struct code_info_t {
    const uint8_t *code_info;
    size_t n_info;
    size_t n_cell;
    const uint8_t *names;
};

static inline code_info_t read_code_info(const uint8_t *ip) {
    code_info_t ci;
    ko_bytecode_decode_size(&ip, &ci.n_info, &ci.n_cell);
    ci.code_info = ip;
    ci.names = ko_decode_uint_skip(ip);
    return ci;
}

// The parameter names as bind_fixed walks them: decoded from the code info, or read from words
// decoded already.
struct names_decoded_t {
    const uint8_t *at;
    const qstr_short_t *qstr_table;
    ko_obj_t next() { return next_arg_name(&at, qstr_table); }
    void skip(size_t n) {
        for (size_t i = 0; i != n; ++i) {
            at = ko_decode_uint_skip(at);
        }
    }
};

struct names_words_t {
    const ko_obj_t *at;
    ko_obj_t next() { return *at++; }
    void skip(size_t n) { at += n; }
};

// Where a keyword call's parameter past the positional arguments takes its value: keyword k (below
// PLAN_POS_DEFAULT), positional default d (PLAN_POS_DEFAULT + d) or its keyword-only default.
constexpr uint8_t PLAN_POS_DEFAULT = 0x40;
constexpr uint8_t PLAN_KW_DEFAULT = 0x80;

// What bind_fixed decided for each parameter, kept (plan_record_t) or not (no_plan_t).
struct no_plan_t {
    void at(size_t, uint8_t) {}
};
struct plan_record_t {
    uint8_t *src;
    void at(size_t j, uint8_t from) { src[j] = from; }
};

// With sig_fitted, the caller has found sig_fits_fixed true of this signature already. Every name
// is read before the cells are made, the binder's only allocation.
template <bool sig_fitted, typename names_t, typename plan_t = no_plan_t>
[[gnu::always_inline]] static inline bool bind_fixed(ko_code_state_t *code_state, const code_info_t &ci, names_t names,
                                                     size_t n_pos_args, size_t n_kwonly_args, size_t n_def_pos_args,
                                                     unsigned scope_flags, size_t n_args, size_t n_kw,
                                                     const ko_obj_t *args, plan_t plan = {}) {
    const size_t n_state = code_state->n_state;
    const size_t n_params = n_pos_args + n_kwonly_args;
    if ((!sig_fitted && !sig_fits_fixed(n_pos_args, n_kwonly_args, n_def_pos_args, scope_flags, n_state)) ||
        n_args > n_pos_args || n_kw > 31) {
        return false;
    }
    ko_obj_t *slot = ko_code_state_clear_slots(code_state->state, n_state - n_args);
    for (size_t i = n_args; i != 0; --i) {
        *slot++ = args[i - 1];
    }

    const ko_obj_fun_bc_t *self = code_state->fun_bc;
    const size_t n_required = n_pos_args - n_def_pos_args;
    ko_obj_t *param = &code_state->state[n_state - 1];
    size_t j = 0;
    if (n_kw != 0) {
        const ko_obj_t *kwargs = args + n_args;
        uint32_t seen = 0;
        for (; j != n_params; ++j, --param) {
            ko_obj_t name = names.next();
            size_t k = 0;
            while (kwargs[2 * k] != name) {
                if (++k == n_kw) {
                    break;
                }
            }
            if (k != n_kw) {
                if (j < n_args || (seen & (1u << k)) != 0) {
                    return false;
                }
                seen |= 1u << k;
                *param = kwargs[2 * k + 1];
                plan.at(j, static_cast<uint8_t>(k));
            } else if (j >= n_args) {
                if (j < n_pos_args) {
                    if (j < n_required) {
                        return false;
                    }
                    *param = self->extra_args[j - n_required];
                    plan.at(j, static_cast<uint8_t>(PLAN_POS_DEFAULT + (j - n_required)));
                } else {
                    if ((scope_flags & KO_SCOPE_FLAG_DEFKWARGS) == 0) {
                        return false;
                    }
                    ko_map_elem_t *elem = kwonly_default(self->extra_args[n_def_pos_args], name);
                    if (elem == nullptr) {
                        return false;
                    }
                    *param = elem->value;
                    plan.at(j, PLAN_KW_DEFAULT);
                }
            }
        }
        if (seen != (1u << n_kw) - 1) {
            return false;
        }
    } else {
        if (n_args < n_required) {
            return false;
        }
        param -= n_args;
        for (j = n_args; j != n_pos_args; ++j, --param) {
            *param = self->extra_args[j - n_required];
        }
        if (n_kwonly_args != 0) {
            if ((scope_flags & KO_SCOPE_FLAG_DEFKWARGS) == 0) {
                return false;
            }
            names.skip(n_pos_args);
            for (; j != n_params; ++j, --param) {
                ko_map_elem_t *elem = kwonly_default(self->extra_args[n_def_pos_args], names.next());
                if (elem == nullptr) {
                    return false;
                }
                *param = elem->value;
            }
        }
    }
    code_state->exc_sp_idx = 0;
    if (ci.n_cell == 0) {
        code_state->ip = ci.code_info + ci.n_info;
    } else {
        code_state->ip = ci.code_info;
        ko_code_state_make_cells(code_state, ci.n_info, ci.n_cell);
    }
    return true;
}

bool ko_setup_code_state_fixed(ko_code_state_t *code_state, const ko_bytecode_prelude_sig_t *sig, size_t n_args,
                               size_t n_kw, const ko_obj_t *args) {
    const code_info_t ci = read_code_info(code_state->ip);
    const names_decoded_t names = {ci.names, code_state->fun_bc->context->constants.qstr_table};
    return bind_fixed<false>(code_state, ci, names, sig->n_pos_args, sig->n_kwonly_args, sig->n_def_pos_args,
                             sig->scope_flags, n_args, n_kw, args);
}

namespace {

// The signatures that ko_code_state_new_fixed read last, decoded, by the function data. A
// function's data never changes while its chunk lives, so a memo holds for as long as the heap
// has given no blocks back since it was made, and it is kept only for that long.
constexpr size_t SIG_MEMO_NAMES = 6;
constexpr size_t PLAN_KWS = 4;
constexpr size_t PLANS = 2;
constexpr uint32_t PLAN_NONE = 0xffffffff;

// A keyword call of more positional arguments than parameters fails at once; the others of up to
// PLAN_KWS keywords can have a plan, and their n_args and n_kw fit a shape word.
inline bool plan_fits(size_t n_args, size_t n_kw, size_t n_pos_args) {
    return n_kw - 1 < PLAN_KWS && n_args <= n_pos_args;
}

struct sig_memo_t {
    const uint8_t *fun_data;
    uint64_t epoch;
    size_t n_state;
    size_t frame_units;  // of 8 bytes, the frame stack's rounding
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
    size_t n_params;
    size_t scope_flags;
    size_t n_info;
    size_t n_cell;
    // The code info and the parameter names, as offsets from the function data.
    size_t code_info;
    size_t names;
    // The names as words too, read through name_table; that is null for more than SIG_MEMO_NAMES.
    const qstr_short_t *name_table;
    ko_obj_t name_words[SIG_MEMO_NAMES];
    // What bind_fixed did with the keyword calls of the last two shapes that it bound through the
    // words: each parameter from the n_args-th on takes what src says.
    struct plan_t {
        uint32_t shape;  // n_args | n_kw << 8; PLAN_NONE when empty
        ko_obj_t kw_names[PLAN_KWS];
        uint8_t src[SIG_MEMO_NAMES];
    } plans[PLANS];
    size_t plan_next;
};
constexpr size_t SIG_MEMOS = 8;
sig_memo_t sig_memos[SIG_MEMOS];  // across runs; entries go stale when gc_free_epoch steps

// Null for a signature that bind_fixed refuses whatever the call: one of more than five bytes,
// *args or **kwargs, or counts that do not fit the frame.
[[gnu::noinline]] sig_memo_t *sig_memo_fill(sig_memo_t *m, const ko_obj_fun_bc_t *self) {
    const uint8_t *fun_data = self->bytecode;
    const uint8_t *ip = fun_data;
    ko_bytecode_prelude_sig_t sig;
    if (!ko_bytecode_decode_sig_short(&ip, &sig) ||
        !sig_fits_fixed(sig.n_pos_args, sig.n_kwonly_args, sig.n_def_pos_args, sig.scope_flags, sig.n_state)) {
        return nullptr;
    }
    m->fun_data = fun_data;
    m->epoch = gc_free_epoch;
    m->n_state = sig.n_state;
    m->frame_units =
        (sizeof(ko_code_state_t) + sig.n_state * sizeof(ko_obj_t) + sig.n_exc_stack * sizeof(ko_exc_stack_t) + 7) / 8;
    m->n_pos_args = sig.n_pos_args;
    m->n_kwonly_args = sig.n_kwonly_args;
    m->n_def_pos_args = sig.n_def_pos_args;
    m->n_params = sig.n_pos_args + sig.n_kwonly_args;
    m->scope_flags = sig.scope_flags;
    code_info_t ci = read_code_info(ip);
    m->code_info = static_cast<size_t>(ci.code_info - fun_data);
    m->n_info = ci.n_info;
    m->n_cell = ci.n_cell;
    m->names = static_cast<size_t>(ci.names - fun_data);
    const size_t n_params = sig.n_pos_args + sig.n_kwonly_args;
    m->name_table = nullptr;
    for (sig_memo_t::plan_t &plan : m->plans) {
        plan.shape = PLAN_NONE;
    }
    if (n_params <= SIG_MEMO_NAMES) {
        names_decoded_t names = {ci.names, self->context->constants.qstr_table};
        for (size_t j = 0; j != n_params; ++j) {
            m->name_words[j] = names.next();
        }
        m->name_table = names.qstr_table;
    }
    return m;
}

// The plan of a keyword call of this shape with these names in this order, or null.
inline const sig_memo_t::plan_t *plan_find(const sig_memo_t *m, size_t n_args, size_t n_kw, const ko_obj_t *kwargs) {
    const uint32_t shape = static_cast<uint32_t>(n_args | n_kw << 8);
    for (const sig_memo_t::plan_t &plan : m->plans) {
        if (plan.shape == shape) {
            size_t k = 0;
            while (kwargs[2 * k] == plan.kw_names[k]) {
                if (++k == n_kw) {
                    return &plan;
                }
            }
        }
    }
    return nullptr;
}

// The frame of a call that has a plan, bound as bind_fixed binds it; null, with nothing taken, when
// a keyword-only default has gone, so that the general binder decides.
[[gnu::always_inline]] inline ko_code_state_t *new_planned(ko_obj_fun_bc_t *self, const sig_memo_t *m,
                                                           const sig_memo_t::plan_t &plan, size_t n_args,
                                                           const ko_obj_t *args) {
    const size_t n_state = m->n_state;
    ko_code_state_t *code_state = static_cast<ko_code_state_t *>(ko_pystack_alloc(m->frame_units * 8));
    ko_pystack_clear_last_word();
    code_state->fun_bc = self;
    ko_code_state_set_counts(code_state, n_state);
    code_state->sp = &code_state->state[0] - 1;
    ko_obj_t *slot = ko_code_state_clear_slots(code_state->state, n_state - n_args);
    for (size_t i = n_args; i != 0; --i) {
        *slot++ = args[i - 1];
    }
    const ko_obj_t *kwargs = args + n_args;
    ko_obj_t *param = &code_state->state[n_state - 1 - n_args];
    for (size_t j = n_args, n_params = m->n_params; j != n_params; ++j, --param) {
        const unsigned from = plan.src[j];
        if (from < PLAN_POS_DEFAULT) {
            *param = kwargs[2 * from + 1];
        } else if (from < PLAN_KW_DEFAULT) {
            *param = self->extra_args[from - PLAN_POS_DEFAULT];
        } else {
            ko_map_elem_t *elem = kwonly_default(self->extra_args[m->n_def_pos_args], m->name_words[j]);
            if (elem == nullptr) {
                ko_pystack_free(code_state);
                return nullptr;
            }
            *param = elem->value;
        }
    }
    code_state->ip = self->bytecode + m->code_info;
    enter_code(code_state, m->n_info, m->n_cell);
    return code_state;
}

// A call without a plan: the frame from the memo, bound by bind_fixed. A keyword call that could
// have a plan leaves what bind_fixed did as the plan of its shape. The cells bind_fixed makes may
// collect and a finaliser may refill the entry, so the plan goes in only while the entry still
// describes this code.
[[gnu::noinline]] ko_code_state_t *new_bound(ko_obj_fun_bc_t *self, sig_memo_t *m, size_t n_args, size_t n_kw,
                                             const ko_obj_t *args) {
    const uint8_t *fun_data = self->bytecode;
    // Read before the binder runs: the cells it makes may collect, and a finaliser may call.
    const size_t n_pos_args = m->n_pos_args, n_kwonly_args = m->n_kwonly_args, n_def_pos_args = m->n_def_pos_args;
    const unsigned scope_flags = static_cast<unsigned>(m->scope_flags);
    const code_info_t ci = {fun_data + m->code_info, m->n_info, m->n_cell, fun_data + m->names};
    ko_code_state_t *code_state = static_cast<ko_code_state_t *>(ko_pystack_alloc(m->frame_units * 8));
    ko_pystack_clear_last_word();
    code_state->fun_bc = self;
    code_state->n_state = static_cast<uint16_t>(m->n_state);
    code_state->sp = &code_state->state[0] - 1;
    // The same code can be reached through another name table only after a free, but the words
    // are used only with the table they were read through.
    const qstr_short_t *qstr_table = self->context->constants.qstr_table;
    bool bound;
    if (m->name_table == qstr_table) {
        const names_words_t names = {m->name_words};
        if (plan_fits(n_args, n_kw, n_pos_args)) {
            sig_memo_t::plan_t plan = {};
            plan.shape = static_cast<uint32_t>(n_args | n_kw << 8);
            for (size_t k = 0; k != n_kw; ++k) {
                plan.kw_names[k] = args[n_args + 2 * k];
            }
            const uint64_t epoch = m->epoch;
            bound = bind_fixed<true>(code_state, ci, names, n_pos_args, n_kwonly_args, n_def_pos_args, scope_flags,
                                     n_args, n_kw, args, plan_record_t{plan.src});
            if (bound && m->fun_data == fun_data && m->epoch == epoch && epoch == gc_free_epoch &&
                m->name_table == qstr_table) {
                m->plans[m->plan_next] = plan;
                m->plan_next = (m->plan_next + 1) % PLANS;
            }
        } else {
            bound = bind_fixed<true>(code_state, ci, names, n_pos_args, n_kwonly_args, n_def_pos_args, scope_flags,
                                     n_args, n_kw, args);
        }
    } else {
        const names_decoded_t names = {ci.names, qstr_table};
        bound = bind_fixed<true>(code_state, ci, names, n_pos_args, n_kwonly_args, n_def_pos_args, scope_flags, n_args,
                                 n_kw, args);
    }
    if (!bound) {
        ko_pystack_free(code_state);
        return nullptr;
    }
    return code_state;
}

// The counter compared as two words: the vector compare GCC picks for one 64-bit test costs more.
inline bool epoch_holds(uint64_t epoch) {
    uint32_t a[2], b[2];
    std::memcpy(a, &epoch, sizeof a);
    std::memcpy(b, &gc_free_epoch, sizeof b);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
}

inline sig_memo_t *sig_memo_find(const ko_obj_fun_bc_t *self) {
    const uint8_t *fun_data = self->bytecode;
    sig_memo_t *m = &sig_memos[(reinterpret_cast<uintptr_t>(fun_data) >> 4) & (SIG_MEMOS - 1)];
    if (m->fun_data == fun_data && epoch_holds(m->epoch)) {
        return m;
    }
    return sig_memo_fill(m, self);
}

}  // namespace

ko_code_state_t *ko_code_state_new_fixed(ko_obj_fun_bc_t *self, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    sig_memo_t *m = sig_memo_find(self);
    if (m == nullptr) {
        return nullptr;
    }
    if (plan_fits(n_args, n_kw, m->n_pos_args) && m->name_table == self->context->constants.qstr_table) {
        const sig_memo_t::plan_t *plan = plan_find(m, n_args, n_kw, args + n_args);
        if (plan != nullptr) {
            return new_planned(self, m, *plan, n_args, args);
        }
    }
    return new_bound(self, m, n_args, n_kw, args);
}

void ko_setup_code_state_bind(ko_code_state_t *code_state, const ko_bytecode_prelude_sig_t *sig, size_t n_args,
                              size_t n_kw, const ko_obj_t *args) {
    if (ko_setup_code_state_fixed(code_state, sig, n_args, n_kw, args)) {
        return;
    }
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
    const size_t n_params =
        n_pos_args + n_kwonly_args + ((scope_flags & 0x04) ? 1 : 0) + ((scope_flags & 0x02) ? 1 : 0);
    if (n_params > n_state || n_def_pos_args > n_pos_args) {
        ko_raise_ValueError(KO_ERROR_TEXT("incompatible .kor file"));
    }

    code_state->exc_sp_idx = 0;
    ko_obj_t *fastn = &code_state->state[n_state - 1];

    if (n_kw == 0 &&
        (scope_flags & (KO_SCOPE_FLAG_VARARGS | KO_SCOPE_FLAG_VARKEYWORDS | KO_SCOPE_FLAG_DEFKWARGS)) == 0) {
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

        ptrdiff_t missing = fill_pos_defaults(fastn, self, n_args, n_pos_args, n_def_pos_args);
        if (missing >= 0) {
            ko_raise_TypeError_varg(KO_ERROR_TEXT("function missing required positional argument #%d"),
                                    static_cast<int>(missing));
        }
        qstr missing_kw = fill_kwonly_defaults(fastn, self, sig, arg_names_start);
        if (missing_kw != KO_QSTRnull) {
            ko_raise_TypeError_varg(KO_ERROR_TEXT("function missing required keyword argument '%q'"), missing_kw);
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
