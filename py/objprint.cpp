// Printing objects: the one entry point every object is printed through, and whole exceptions
// shown the way an uncaught exception appears on the console, chain and traceback first.
#include <algorithm>

#include "py/korinport.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/compressed_string.h"

// Output that ends on the console: the platform printer or a copy of it, and sys.stdout. Only
// there does a pending interrupt cut printing short; text built into a string or written to a
// file is never left with holes.
static bool print_is_console(const ko_print_t *print) {
    return print->print_strn == ko_plat_print.print_strn ||
           (print->print_strn == ko_sys_stdout_print.print_strn && print->data == ko_sys_stdout_print.data);
}

void ko_obj_print_helper(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    ko_cstack_check();
    background_callback_run_all();
    // The interpreter raises the pending exception at its next check; until then the console
    // gets no more objects.
    if (ko_hal_is_interrupted() && print_is_console(print)) {
        return;
    }
    if (o_in == KO_OBJ_NULL) {
        ko_print_str(print, "(nil)");
        return;
    }
    const ko_obj_type_t *type = ko_obj_get_type(o_in);
    if (kind == PRINT_JSON && ko_obj_is_instance_type(type)) {
        // An instance of a class derived from a native type is written as its native value.
        ko_obj_t native = ko_obj_instance_native(o_in);
        if (native != KO_OBJ_NULL) {
            o_in = native;
            type = ko_obj_get_type(o_in);
        }
    }
    if (kind == PRINT_JSON && !(type->flags & KO_TYPEFLAG_JSON)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("can't convert %q to %q"), static_cast<qstr>(type->name),
                                static_cast<qstr>(KO_QSTR_json));
    }
    if (KO_OBJ_TYPE_HAS_SLOT(type, print)) {
        KO_OBJ_TYPE_GET_SLOT(type, print)(print, o_in, kind);
    } else {
        ko_printf(print, "<%q>", static_cast<qstr>(type->name));
    }
}

void ko_obj_print(ko_obj_t o_in, ko_print_kind_t kind) {
    ko_obj_print_helper(&ko_sys_stdout_print, o_in, kind);
}

// ---- Whole exceptions -------------------------------------------------------------------------

// An attribute, or None when the lookup finds nothing or raises.
static ko_obj_t ko_load_attr_or_none(ko_obj_t base, qstr attr) {
    ko_obj_t dest[2];
    ko_load_method_protected(base, attr, dest, true);
    return dest[0] == KO_OBJ_NULL ? ko_const_none : dest[0];
}

// The exception that self_in's context (or, failing that, its cause) names, with the sentence
// that links it to self_in; null when there is none.
static ko_obj_t inner_exception(ko_obj_t self_in, ko_rom_error_text_t *msg) {
    ko_obj_exception_t *self = ko_obj_exception_get_native(self_in);
    *msg = KO_ERROR_TEXT("During handling of the above exception, another exception occurred:");
    ko_obj_t inner_in = ko_const_none;
    if (!self->suppress_context) {
        inner_in = ko_load_attr_or_none(self_in, KO_QSTR___context__);
    }
    if (inner_in == ko_const_none) {
        *msg = KO_ERROR_TEXT("The above exception was the direct cause of the following exception:");
        inner_in = ko_load_attr_or_none(self_in, KO_QSTR___cause__);
    }
    return ko_obj_is_exception_instance(inner_in) ? inner_in : KO_OBJ_NULL;
}

// The inner members of the chain being printed, outermost first, each with the sentence printed
// after it. The members are marked while the chain is printed, so a chain that loops ends; the
// marks go also when printing fails.
struct exception_chain_t {
    nlr_jump_callback_node_t callback;
    struct link_t {
        ko_obj_t exc;
        ko_rom_error_text_t msg;
    } *links;
    size_t n;
    size_t alloc;
};

static void exception_chain_unmark(void *ctx) {
    exception_chain_t *chain = static_cast<exception_chain_t *>(ctx);
    for (size_t i = 0; i < chain->n; ++i) {
        ko_obj_exception_get_native(chain->links[i].exc)->marked = false;
    }
}

static void print_traceback(const ko_print_t *print, size_t n_entries, const size_t *values, ko_int_t limit);

// One exception's traceback and its own line.
static void print_exception_alone(const ko_print_t *print, ko_obj_t exc, ko_int_t limit) {
    size_t n;
    size_t *values;
    ko_obj_exception_get_traceback(exc, &n, &values);
    size_t n_entries = n / 3;
    if (n_entries > 0) {
        ko_cprintf(print, KO_ERROR_TEXT("Traceback (most recent call last):\n"));
        print_traceback(print, n_entries, values, limit);
    }
    ko_obj_print_helper(print, exc, PRINT_EXC);
    ko_print_str(print, "\n");
}

static void print_traceback_entry(const ko_print_t *print, const size_t *entry) {
    ko_cprintf(print, KO_ERROR_TEXT("  File \"%q\", line %d"), static_cast<qstr>(entry[0]), static_cast<int>(entry[1]));
    if (entry[2] != 0) {
        ko_cprintf(print, KO_ERROR_TEXT(", in %q\n"), static_cast<qstr>(entry[2]));
    } else {
        ko_print_str(print, "\n");
    }
}

// Entry 0 is the innermost frame. Limit 0 prints all entries and a positive limit the outermost
// ones, outermost first; a negative limit prints the innermost ones, innermost first.
static void print_traceback(const ko_print_t *print, size_t n_entries, const size_t *values, ko_int_t limit) {
    if (limit >= 0) {
        size_t m = limit == 0 ? n_entries : std::min(static_cast<size_t>(limit), n_entries);
        for (size_t i = n_entries; i-- > n_entries - m;) {
            print_traceback_entry(print, &values[3 * i]);
        }
    } else {
        size_t m = std::min(0u - static_cast<size_t>(limit), n_entries);
        for (size_t i = 0; i < m; ++i) {
            print_traceback_entry(print, &values[3 * i]);
        }
    }
}

// The chain is walked first and printed innermost first, with no recursion: a chain as long as
// memory allows prints whole.
void ko_obj_print_exception_with_limit(const ko_print_t *print, ko_obj_t exc, ko_int_t limit) {
    if (!ko_obj_is_exception_instance(exc) || !stack_ok()) {
        ko_obj_print_helper(print, exc, PRINT_EXC);
        ko_print_str(print, "\n");
        return;
    }
    exception_chain_t chain;
    chain.links = nullptr;
    chain.n = 0;
    chain.alloc = 0;
    nlr_push_jump_callback(&chain.callback, exception_chain_unmark);
    for (ko_obj_t cur = exc;;) {
        ko_rom_error_text_t msg;
        ko_obj_t inner = inner_exception(cur, &msg);
        if (inner == KO_OBJ_NULL || ko_obj_exception_get_native(inner)->marked) {
            break;
        }
        if (chain.n == chain.alloc) {
            size_t more = chain.alloc == 0 ? 4 : chain.alloc * 2;
            auto *grown = m_renew_maybe(exception_chain_t::link_t, chain.links, chain.alloc, more, true);
            if (grown == nullptr) {
                // What memory allows is printed.
                break;
            }
            chain.links = grown;
            chain.alloc = more;
        }
        ko_obj_exception_get_native(inner)->marked = true;
        chain.links[chain.n++] = {inner, msg};
        cur = inner;
    }
    for (size_t i = chain.n; i-- > 0;) {
        print_exception_alone(print, chain.links[i].exc, limit);
        ko_printf(print, "\n");
        ko_cprintf(print, chain.links[i].msg);
        ko_printf(print, "\n\n");
    }
    print_exception_alone(print, exc, limit);
    nlr_pop_jump_callback(true);
    m_del(exception_chain_t::link_t, chain.links, chain.alloc);
}

void ko_obj_print_exception(const ko_print_t *print, ko_obj_t exc) {
    ko_obj_print_exception_with_limit(print, exc, 0);
}
