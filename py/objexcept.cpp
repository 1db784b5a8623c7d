// Exception objects: construction (in records outside the heap when it has no room), printing, attributes, tracebacks.
#include "py/objexcept.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/gc_inline.h"
#include "py/korinport.h"
#include "py/malloc.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/translate/translate.h"

// From the errno module and the tuple type; declared here until their own headers carry them.
const char *ko_common_errno_to_str(ko_obj_t errno_val, char *buf, size_t len);
void ko_obj_tuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind);


// ---- Types ------------------------------------------------------------------------------------

static void traceback_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    (void)kind;
    ko_printf(print, "<%q object at %p>", static_cast<qstr>(KO_QSTR_traceback), KO_OBJ_TO_PTR(o_in));
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_traceback, KO_QSTR_traceback, KO_TYPEFLAG_NONE, print, traceback_print);

const ko_obj_traceback_t ko_const_empty_traceback_obj = {{&ko_type_traceback}, 0, 0, nullptr};

KO_DEFINE_CONST_OBJ_TYPE(ko_type_BaseException, KO_QSTR_BaseException, KO_TYPEFLAG_NONE, make_new,
                         ko_obj_exception_make_new, print, ko_obj_exception_print, attr, ko_obj_exception_attr);

#define KO_DEFINE_EXCEPTION_TYPE(name, qname, base_)                                                                   \
    KO_DEFINE_CONST_OBJ_TYPE(ko_type_##name, qname, KO_TYPEFLAG_NONE, make_new, ko_obj_exception_make_new, print,      \
                             ko_obj_exception_print, attr, ko_obj_exception_attr, parent, &ko_type_##base_);
KO_EXCEPTION_TYPES(KO_DEFINE_EXCEPTION_TYPE)
#undef KO_DEFINE_EXCEPTION_TYPE

static ko_obj_traceback_t *empty_traceback() {
    return const_cast<ko_obj_traceback_t *>(&ko_const_empty_traceback_obj);
}

static ko_obj_tuple_t *empty_args() {
    return static_cast<ko_obj_tuple_t *>(ko_const_empty_tuple);
}

static void check_native_exception_type(const ko_obj_type_t *type) {
    if (!ko_obj_exception_type_is_native(type)) {
        ko_fatal_error("exception assertion failed: a native exception type");
    }
}

// m_malloc_maybe without its flag dispatch: a plain chunk, a collection allowed, null on failure.
static inline void *heap_alloc_maybe(size_t num_bytes) {
    return gc_alloc_inline(num_bytes);
}

// Memory for an exception and its parts, or null. It never raises, and outside a run, when there is
// no heap to ask, the answer is null at once.
static void *exc_alloc_maybe(size_t num_bytes) {
    return gc_alloc_possible() ? heap_alloc_maybe(num_bytes) : nullptr;
}

// ---- Construction -----------------------------------------------------------------------------

ko_obj_t ko_obj_exception_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    // With no lower bound and no upper limit, only keywords can fail the check.
    if (n_kw != 0) {
        ko_arg_check_num(n_args, n_kw, 0, KO_ARG_NUM_UNBOUNDED, false);
    }

    bool heap = gc_alloc_possible();
    ko_obj_exception_t *o =
        static_cast<ko_obj_exception_t *>(heap ? heap_alloc_maybe(sizeof(ko_obj_exception_t)) : nullptr);
    if (o == nullptr) {
        o = &KO_STATE_VM(ko_emergency_exception_obj);
        // The shared record may still link objects of an earlier use, even of an earlier run whose
        // heap is gone; a heap record starts zeroed.
        o->cause = KO_OBJ_NULL;
        o->context = KO_OBJ_NULL;
        o->suppress_context = false;
        o->marked = false;
    }
    o->base.type = type;
    o->traceback = empty_traceback();
    o->args = empty_args();
    if (n_args > 0) {
        ko_obj_tuple_t *t = static_cast<ko_obj_tuple_t *>(
            heap ? heap_alloc_maybe(ko_obj_var_size_(sizeof(ko_obj_tuple_t), sizeof(ko_obj_t), n_args)) : nullptr);
        if (t != nullptr) {
            t->base.type = &ko_type_tuple;
            t->len = n_args;
            // Most exceptions take one argument: a store is cheaper than a library copy.
            if (n_args == 1) {
                t->items[0] = args[0];
            } else {
                std::memcpy(t->items, args, n_args * sizeof(ko_obj_t));
            }
            o->args = t;
        }
    }
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_exception(const ko_obj_type_t *exc_type) {
    return ko_obj_new_exception_args(exc_type, 0, nullptr);
}

ko_obj_t ko_obj_new_exception_args(const ko_obj_type_t *exc_type, size_t n_args, const ko_obj_t *args) {
    check_native_exception_type(exc_type);
    return ko_obj_exception_make_new(exc_type, n_args, 0, args);
}

ko_obj_t ko_obj_new_exception_msg(const ko_obj_type_t *exc_type, ko_rom_error_text_t msg) {
    if (msg == nullptr) {
        return ko_obj_new_exception(exc_type);
    }
    return ko_obj_new_exception_msg_varg(exc_type, msg);
}

ko_obj_t ko_obj_new_exception_msg_varg(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ko_obj_t exc = ko_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    return exc;
}

// The text of a message str whose buffer could not be had.
static const uint8_t exc_empty_text[1] = {0};

ko_obj_t ko_obj_new_exception_msg_vlist(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, va_list args) {
    if (fmt == nullptr) {
        ko_fatal_error("exception assertion failed: a message");
    }
    check_native_exception_type(exc_type);

    size_t size = decompress_length(fmt);
    ko_obj_str_t *o_str = nullptr;
    char *buf = nullptr;
    if (gc_alloc_possible()) {
        o_str = static_cast<ko_obj_str_t *>(heap_alloc_maybe(sizeof(ko_obj_str_t)));
        buf = static_cast<char *>(heap_alloc_maybe(size));
    }
    if (o_str == nullptr) {
        return ko_obj_exception_make_new(exc_type, 0, 0, nullptr);
    }
    if (buf == nullptr) {
        o_str->len = 0;
        o_str->data = exc_empty_text;
    } else {
        exc_printer_t exc_pr = {true, size, 0, buf};
        ko_print_t print = {&exc_pr, exc_add_strn};
        ko_vcprintf(&print, fmt, args);
        exc_pr.buf[exc_pr.len] = '\0';
        o_str->len = exc_pr.len;
        o_str->data = reinterpret_cast<const uint8_t *>(exc_pr.buf);
    }
    o_str->base.type = &ko_type_str;
    o_str->hash = qstr_compute_hash(o_str->data, o_str->len);
    ko_obj_t arg = KO_OBJ_FROM_PTR(o_str);
    return ko_obj_exception_make_new(exc_type, 1, 0, &arg);
}

// Appends to the message buffer, growing it while that works; once growth fails, text is cut so
// that one byte stays free for the terminator.
void exc_add_strn(void *data, const char *str, size_t len) {
    exc_printer_t *pr = static_cast<exc_printer_t *>(data);
    if (len + pr->len >= pr->alloc) {
        char *new_buf = nullptr;
        size_t new_alloc = 0;
        if (pr->allow_realloc && !__builtin_add_overflow(pr->alloc, len, &new_alloc) &&
            !__builtin_add_overflow(new_alloc, 16u, &new_alloc)) {
            new_buf = static_cast<char *>(m_realloc_maybe(pr->buf, new_alloc, true));
        }
        if (new_buf != nullptr) {
            pr->alloc = new_alloc;
            pr->buf = new_buf;
        } else {
            pr->allow_realloc = false;
            len = pr->alloc - pr->len - 1;
        }
    }
    std::memcpy(pr->buf + pr->len, str, len);
    pr->len += len;
}

void ko_obj_exception_initialize0(ko_obj_exception_t *o_exc, const ko_obj_type_t *type) {
    o_exc->base.type = type;
    o_exc->args = empty_args();
    ko_obj_exception_clear_traceback(KO_OBJ_FROM_PTR(o_exc));
}

// ---- Inspection -------------------------------------------------------------------------------

bool ko_obj_is_native_exception_instance(ko_obj_t self_in) {
    return ko_obj_exception_type_is_native(ko_obj_get_type(self_in));
}

// The user class whose instance last had its record found here, while the heap has given no
// blocks back since: a class's bases are fixed when it is made, so it still derives from an
// exception and its instances still hold their record first.
static const ko_obj_type_t *exception_class_seen;  // across runs; goes stale when gc_free_epoch steps
static uint64_t exception_class_epoch;             // across runs, with exception_class_seen

// The record held by an instance of a user class derived from an exception: its native part,
// which the class machinery hands out.
__attribute__((noinline)) static ko_obj_exception_t *exception_of_instance(ko_obj_t self_in,
                                                                           const ko_obj_type_t *type) {
    if (type == exception_class_seen && exception_class_epoch == gc_free_epoch) {
        ko_obj_t native = static_cast<const ko_obj_instance_t *>(KO_OBJ_TO_PTR(self_in))->subobj[0];
        if (ko_obj_is_obj(native) &&
            ko_obj_exception_type_is_native(static_cast<const ko_obj_base_t *>(KO_OBJ_TO_PTR(native))->type)) {
            return static_cast<ko_obj_exception_t *>(KO_OBJ_TO_PTR(native));
        }
    }
    ko_obj_t native = KO_OBJ_NULL;
    if (ko_obj_is_instance_type(type)) {
        native = ko_obj_cast_to_native_base(self_in, KO_OBJ_FROM_PTR(&ko_type_BaseException));
    }
    // Only heap objects have an exception type.
    if (native == KO_OBJ_NULL || !ko_obj_is_obj(native) ||
        !ko_obj_exception_type_is_native(static_cast<const ko_obj_base_t *>(KO_OBJ_TO_PTR(native))->type)) {
        ko_fatal_error("exception assertion failed: an exception instance");
    }
    exception_class_seen = type;
    exception_class_epoch = gc_free_epoch;
    return static_cast<ko_obj_exception_t *>(KO_OBJ_TO_PTR(native));
}

// A native instance is its own record.
ko_obj_exception_t *ko_obj_exception_get_native(ko_obj_t self_in) {
    const ko_obj_type_t *type = ko_obj_get_type(self_in);
    if (ko_obj_exception_type_is_native(type)) {
        return static_cast<ko_obj_exception_t *>(KO_OBJ_TO_PTR(self_in));
    }
    return exception_of_instance(self_in, type);
}

// Every message is a str from the moment its exception is made: nothing is left to expand.
void decompress_error_text_maybe(ko_obj_exception_t *o) {
    (void)o;
}

ko_obj_t ko_obj_exception_get_value(ko_obj_t self_in) {
    ko_obj_exception_t *self = ko_obj_exception_get_native(self_in);
    decompress_error_text_maybe(self);
    if (self->args->len == 0) {
        return ko_const_none;
    }
    return self->args->items[0];
}

// ---- Printing one exception -------------------------------------------------------------------

void ko_obj_exception_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    ko_obj_exception_t *o = ko_obj_exception_get_native(o_in);
    ko_print_kind_t k = static_cast<ko_print_kind_t>(kind & ~PRINT_EXC_SUBCLASS);
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    if (!is_subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        ko_print_str(print, qstr_str(o->base.type->name));
    }
    if (k == PRINT_EXC) {
        ko_print_str(print, ": ");
    }
    if (k == PRINT_STR || k == PRINT_EXC) {
        decompress_error_text_maybe(o);
        size_t n = o->args == nullptr ? 0 : o->args->len;
        if (n == 0) {
            ko_print_str(print, "");
            return;
        }
        const ko_obj_t *args = o->args->items;
        if (o->base.type == &ko_type_OSError && n <= 2 && ko_obj_is_small_int(args[0])) {
            char buf[50];
            const char *text = ko_common_errno_to_str(args[0], buf, sizeof(buf));
            if (text != nullptr) {
                ko_printf(print, "[Errno %d] %s", static_cast<int>(ko_obj_small_int_value(args[0])), text);
                if (n == 2) {
                    ko_print_str(print, ": ");
                    ko_obj_print_helper(print, args[1], PRINT_STR);
                }
                return;
            }
        }
        if (n == 1) {
            ko_obj_print_helper(print, args[0], PRINT_STR);
            return;
        }
    }
    ko_obj_tuple_print(print, KO_OBJ_FROM_PTR(o->args), kind);
}

// ---- Attributes -------------------------------------------------------------------------------

static ko_obj_t obj_or_none(ko_obj_t o) {
    return o == KO_OBJ_NULL ? ko_const_none : o;
}

static void exception_load_attr(ko_obj_exception_t *self, qstr attr, ko_obj_t *dest) {
    const ko_obj_type_t *type = self->base.type;
    size_t n = self->args->len;
    if (attr == KO_QSTR_args) {
        decompress_error_text_maybe(self);
        dest[0] = KO_OBJ_FROM_PTR(self->args);
    } else if (attr == KO_QSTR_value && type == &ko_type_StopIteration) {
        dest[0] = ko_obj_exception_get_value(KO_OBJ_FROM_PTR(self));
    } else if (attr == KO_QSTR___traceback__) {
        dest[0] = self->traceback == nullptr ? ko_const_none : KO_OBJ_FROM_PTR(self->traceback);
    } else if (attr == KO_QSTR___cause__) {
        dest[0] = obj_or_none(self->cause);
    } else if (attr == KO_QSTR___context__) {
        dest[0] = obj_or_none(self->context);
    } else if (attr == KO_QSTR___suppress_context__) {
        dest[0] = ko_obj_new_bool(self->suppress_context);
    } else if (ko_obj_is_subclass_fast(type, &ko_type_OSError)) {
        if (attr == KO_QSTR_errno) {
            dest[0] = ko_obj_exception_get_value(KO_OBJ_FROM_PTR(self));
        } else if (attr == KO_QSTR_strerror) {
            if (n >= 2) {
                dest[0] = self->args->items[1];
            } else if (n == 1) {
                char buf[50];
                const char *text = ko_common_errno_to_str(self->args->items[0], buf, sizeof(buf));
                dest[0] = text == nullptr ? ko_const_none : ko_obj_new_str(text, std::strlen(text));
            } else {
                dest[0] = ko_const_none;
            }
        } else if (attr == KO_QSTR_filename) {
            dest[0] = n >= 3 ? self->args->items[2] : ko_const_none;
        } else if (attr == KO_QSTR_filename2) {
            dest[0] = n >= 5 ? self->args->items[4] : ko_const_none;
        }
    }
}

[[noreturn]] static void raise_wrong_link_type(qstr attr, qstr expected, ko_obj_t value) {
    ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr, expected,
                            static_cast<qstr>(KO_QSTR_None), static_cast<qstr>(ko_obj_get_type(value)->name));
}

// A store succeeds by setting dest[0] to null. A delete (a null value) is not supported: dest[0]
// stays as it is and the caller reports that the attribute cannot be set.
static void exception_store_attr(ko_obj_exception_t *self, qstr attr, ko_obj_t *dest) {
    ko_obj_t value = dest[1];
    if (value == KO_OBJ_NULL) {
        return;
    }
    if (attr == KO_QSTR___traceback__) {
        if (value == ko_const_none) {
            self->traceback = empty_traceback();
        } else if (ko_obj_is_exact_type(value, &ko_type_traceback)) {
            self->traceback = static_cast<ko_obj_traceback_t *>(KO_OBJ_TO_PTR(value));
        } else {
            raise_wrong_link_type(KO_QSTR___traceback__, KO_QSTR_traceback, value);
        }
    } else if (attr == KO_QSTR___cause__) {
        if (value == ko_const_none) {
            self->cause = KO_OBJ_NULL;
        } else if (ko_obj_is_exception_instance(value)) {
            self->cause = value;
        } else {
            raise_wrong_link_type(KO_QSTR___cause__, KO_QSTR_BaseException, value);
        }
        self->suppress_context = true;
    } else if (attr == KO_QSTR___context__) {
        if (value == ko_const_none) {
            self->context = KO_OBJ_NULL;
        } else if (ko_obj_is_exception_instance(value)) {
            self->context = value;
        } else {
            raise_wrong_link_type(KO_QSTR___context__, KO_QSTR_BaseException, value);
        }
    } else if (attr == KO_QSTR___suppress_context__) {
        self->suppress_context = ko_obj_is_true(value);
    } else {
        return;
    }
    dest[0] = KO_OBJ_NULL;
}

void ko_obj_exception_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    ko_obj_exception_t *self = ko_obj_exception_get_native(self_in);
    if (dest[0] == KO_OBJ_NULL) {
        exception_load_attr(self, attr, dest);
    } else if (dest[0] == KO_OBJ_SENTINEL) {
        exception_store_attr(self, attr, dest);
    }
}

// ---- Tracebacks -------------------------------------------------------------------------------

static constexpr size_t blocks_of(size_t n_bytes) {
    return (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
}

void ko_obj_exception_clear_traceback(ko_obj_t self_in) {
    ko_obj_exception_t *o = ko_obj_exception_get_native(self_in);
    o->traceback = empty_traceback();
    o->cause = KO_OBJ_NULL;
    o->context = KO_OBJ_NULL;
    o->suppress_context = false;
    o->marked = false;
}

void ko_obj_exception_add_traceback(ko_obj_t self_in, qstr file, size_t line, qstr block) {
    ko_obj_exception_t *self = ko_obj_exception_get_native(self_in);
    ko_obj_traceback_t *tb = self->traceback;
    if (tb == nullptr || tb == &ko_const_empty_traceback_obj) {
        // The first entry: a record, then its data, each taken when the heap can give it.
        bool heap = gc_alloc_possible();
        tb = static_cast<ko_obj_traceback_t *>(heap ? heap_alloc_maybe(sizeof(ko_obj_traceback_t)) : nullptr);
        if (tb == nullptr) {
            tb = &KO_STATE_VM(ko_emergency_traceback_obj);
            *tb = ko_const_empty_traceback_obj;
        } else {
            // The rest of a heap record is zero.
            tb->base.type = &ko_type_traceback;
        }
        self->traceback = tb;
        size_t *data = static_cast<size_t *>(heap ? heap_alloc_maybe(3 * sizeof(size_t)) : nullptr);
        if (data == nullptr) {
            return;
        }
        data[0] = file;
        data[1] = line;
        data[2] = block;
        tb->data = data;
        tb->alloc = 3;
        tb->len = 3;
        return;
    }
    if (tb->data == nullptr) {
        tb->data = static_cast<size_t *>(exc_alloc_maybe(3 * sizeof(size_t)));
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = 3;
        tb->len = 0;
    } else if (tb->len + 2 >= tb->alloc) {
        // The counters are 16 bits: an exception re-raised without end keeps its oldest entries.
        if (tb->alloc + 3u > KO_TRACEBACK_MAX_WORDS) {
            return;
        }
        // The data chunk holds exactly the blocks its word count needs, so a growth that stays
        // inside its last block is one that the heap answers with the same chunk (and, locked,
        // with a failure).
        size_t new_bytes = (tb->alloc + 3u) * sizeof(size_t);
        if (blocks_of(new_bytes) == blocks_of(tb->alloc * sizeof(size_t))) {
            if (gc_is_locked()) {
                return;
            }
        } else {
            size_t *data = static_cast<size_t *>(m_realloc_maybe(tb->data, new_bytes, true));
            if (data == nullptr) {
                return;
            }
            tb->data = data;
        }
        tb->alloc = static_cast<uint16_t>(tb->alloc + 3u);
    }
    size_t *entry = &tb->data[tb->len];
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len = static_cast<uint16_t>(tb->len + 3u);
}

void ko_obj_exception_get_traceback(ko_obj_t self_in, size_t *n, size_t **values) {
    ko_obj_exception_t *self = ko_obj_exception_get_native(self_in);
    if (self->traceback == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = self->traceback->len;
    *values = self->traceback->data;
}
