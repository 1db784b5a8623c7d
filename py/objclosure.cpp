// Closures: a bytecode function with the cells of the variables it shares with enclosing scopes.

#include "py/emitglue.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/runtime.h"

// Any call the frame set-up of ko_closure_call does not take: the cells and the arguments in one
// array, built on the machine stack for small calls.
ko_obj_t ko_closure_call_general(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_obj_closure_t *self = static_cast<ko_obj_closure_t *>(KO_OBJ_TO_PTR(self_in));
    size_t n_words = n_args + 2 * n_kw;
    size_t total = self->n_closed + n_words;
    ko_obj_t small[5];
    ko_obj_t *args2 = total <= 5 ? small : m_new(ko_obj_t, total);
    // A few words each: plain copies cost less than calls of memcpy.
    for (size_t i = 0; i < self->n_closed; ++i) {
        __asm__("" : "+r"(args2));
        args2[i] = self->closed[i];
    }
    for (size_t i = 0; i < n_words; ++i) {
        args2[self->n_closed + i] = args[i];
    }
    ko_obj_t res = ko_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, args2);
    if (args2 != small) {
        m_del(ko_obj_t, args2, total);
    }
    return res;
}

static void ko_obj_closure_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    if (dest[0] != KO_OBJ_NULL) {
        return;
    }
    ko_load_method_maybe(static_cast<ko_obj_closure_t *>(KO_OBJ_TO_PTR(self_in))->fun, attr, dest);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_closure, KO_QSTR_closure, KO_TYPEFLAG_BINDS_TO_INSTANCE, attr, ko_obj_closure_attr,
                         call, ko_closure_call);

ko_obj_t ko_obj_new_closure(ko_obj_t fun, size_t n_closed_over, const ko_obj_t *closed) {
    ko_obj_closure_t *o = ko_obj_malloc_var(ko_obj_closure_t, closed, ko_obj_t, n_closed_over, &ko_type_closure);
    o->fun = fun;
    o->n_closed = n_closed_over;
    // Most closures hold one or two cells: plain copies cost less than a call of memcpy.
    for (size_t i = 0; i < n_closed_over; ++i) {
        __asm__("" : "+r"(closed));
        o->closed[i] = closed[i];
    }
    return KO_OBJ_FROM_PTR(o);
}
