// Exception objects and their tracebacks.
#pragma once

#include <cstdarg>

#include "py/obj.h"

struct ko_obj_traceback_t {
    ko_obj_base_t base;
    uint16_t alloc;  // words allocated at data (low half of the word)
    uint16_t len;    // words used at data, a multiple of 3 (high half)
    size_t *data;    // (file qstr, line, block qstr) triples, oldest first
};

struct ko_obj_exception_t {
    ko_obj_base_t base;
    ko_obj_tuple_t *args;
    ko_obj_traceback_t *traceback;
    ko_obj_t cause;
    ko_obj_t context;
    bool suppress_context;
    bool marked;
};

static_assert(sizeof(ko_obj_traceback_t) == 12 && sizeof(ko_obj_exception_t) == 24, "exception records are fixed");

extern const ko_obj_type_t ko_type_traceback;
extern const ko_obj_traceback_t ko_const_empty_traceback_obj;

// Every native exception type below BaseException, each after its parent: (name, interned name,
// parent). The interned name is written out because the name generator reads only literal names.
#define KO_EXCEPTION_TYPES(X)                                                                                          \
    X(SystemExit, KO_QSTR_SystemExit, BaseException)                                                                   \
    X(KeyboardInterrupt, KO_QSTR_KeyboardInterrupt, BaseException)                                                     \
    X(ReloadException, KO_QSTR_ReloadException, BaseException)                                                         \
    X(GeneratorExit, KO_QSTR_GeneratorExit, BaseException)                                                             \
    X(Exception, KO_QSTR_Exception, BaseException)                                                                     \
    X(StopAsyncIteration, KO_QSTR_StopAsyncIteration, Exception)                                                       \
    X(StopIteration, KO_QSTR_StopIteration, Exception)                                                                 \
    X(ArithmeticError, KO_QSTR_ArithmeticError, Exception)                                                             \
    X(OverflowError, KO_QSTR_OverflowError, ArithmeticError)                                                           \
    X(ZeroDivisionError, KO_QSTR_ZeroDivisionError, ArithmeticError)                                                   \
    X(AssertionError, KO_QSTR_AssertionError, Exception)                                                               \
    X(AttributeError, KO_QSTR_AttributeError, Exception)                                                               \
    X(EOFError, KO_QSTR_EOFError, Exception)                                                                           \
    X(ImportError, KO_QSTR_ImportError, Exception)                                                                     \
    X(LookupError, KO_QSTR_LookupError, Exception)                                                                     \
    X(IndexError, KO_QSTR_IndexError, LookupError)                                                                     \
    X(KeyError, KO_QSTR_KeyError, LookupError)                                                                         \
    X(MemoryError, KO_QSTR_MemoryError, Exception)                                                                     \
    X(NameError, KO_QSTR_NameError, Exception)                                                                         \
    X(OSError, KO_QSTR_OSError, Exception)                                                                             \
    X(ConnectionError, KO_QSTR_ConnectionError, OSError)                                                               \
    X(BrokenPipeError, KO_QSTR_BrokenPipeError, ConnectionError)                                                       \
    X(TimeoutError, KO_QSTR_TimeoutError, OSError)                                                                     \
    X(RuntimeError, KO_QSTR_RuntimeError, Exception)                                                                   \
    X(NotImplementedError, KO_QSTR_NotImplementedError, RuntimeError)                                                  \
    X(SyntaxError, KO_QSTR_SyntaxError, Exception)                                                                     \
    X(IndentationError, KO_QSTR_IndentationError, SyntaxError)                                                         \
    X(TypeError, KO_QSTR_TypeError, Exception)                                                                         \
    X(ValueError, KO_QSTR_ValueError, Exception)                                                                       \
    X(UnicodeError, KO_QSTR_UnicodeError, ValueError)                                                                  \
    X(Warning, KO_QSTR_Warning, Exception)                                                                             \
    X(FutureWarning, KO_QSTR_FutureWarning, Warning)

extern const ko_obj_type_t ko_type_BaseException;
#define KO_DECLARE_EXCEPTION_TYPE(name, qname, base) extern const ko_obj_type_t ko_type_##name;
KO_EXCEPTION_TYPES(KO_DECLARE_EXCEPTION_TYPE)
#undef KO_DECLARE_EXCEPTION_TYPE

#include "supervisor/shared/translate/compressed_string.h"

// The exception types' slots.
ko_obj_t ko_obj_exception_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args);
void ko_obj_exception_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind);
void ko_obj_exception_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest);

// Constructors. None raises: when memory is short they fall back to fewer arguments, an empty
// message or the state's emergency record.
ko_obj_t ko_obj_new_exception(const ko_obj_type_t *exc_type);
ko_obj_t ko_obj_new_exception_args(const ko_obj_type_t *exc_type, size_t n_args, const ko_obj_t *args);
// A null arg stands for none: the exception then has no arguments.
inline ko_obj_t ko_obj_new_exception_arg1(const ko_obj_type_t *exc_type, ko_obj_t arg) {
    return arg == KO_OBJ_NULL ? ko_obj_new_exception(exc_type) : ko_obj_new_exception_args(exc_type, 1, &arg);
}
ko_obj_t ko_obj_new_exception_msg(const ko_obj_type_t *exc_type, ko_rom_error_text_t msg);
ko_obj_t ko_obj_new_exception_msg_varg(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, ...);
ko_obj_t ko_obj_new_exception_msg_vlist(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, va_list args);

// Inspection.
// Whether the objects of a type are native exception records.
inline bool ko_obj_exception_type_is_native(const ko_obj_type_t *type) {
    return KO_OBJ_TYPE_HAS_SLOT(type, make_new) && KO_OBJ_TYPE_GET_SLOT(type, make_new) == ko_obj_exception_make_new;
}
bool ko_obj_is_native_exception_instance(ko_obj_t self_in);
ko_obj_exception_t *ko_obj_exception_get_native(ko_obj_t self_in);
ko_obj_t ko_obj_exception_get_value(ko_obj_t self_in);
void decompress_error_text_maybe(ko_obj_exception_t *o);

// Records held outside the heap, and tracebacks.
void ko_obj_exception_initialize0(ko_obj_exception_t *o_exc, const ko_obj_type_t *type);
void ko_obj_exception_clear_traceback(ko_obj_t self_in);
void ko_obj_exception_add_traceback(ko_obj_t self_in, qstr file, size_t line, qstr block);
void ko_obj_exception_get_traceback(ko_obj_t self_in, size_t *n, size_t **values);

// The most words a traceback holds: its counters are 16 bits wide, and entries are three words.
constexpr size_t KO_TRACEBACK_MAX_WORDS = 0xffff / 3 * 3;

// The state of the printer that formats a message into its heap buffer.
struct exc_printer_t {
    bool allow_realloc;
    size_t alloc;
    size_t len;
    char *buf;
};
void exc_add_strn(void *data, const char *str, size_t len);

// Printing a whole exception: its chain, the traceback entries that limit selects (0 all, n > 0
// the n outermost, n < 0 the -n innermost) and its own line.
void ko_obj_print_exception_with_limit(const ko_print_t *print, ko_obj_t exc, ko_int_t limit);
