// Named tuples: tuples whose items are also read by field name.
#pragma once

#include <initializer_list>

#include "py/obj.h"
#include "py/objfun.h"
#include "py/objtuple.h"

// Describes tuples with named items as plain tuples plus a richer type record. Instances add no
// storage of their own, so tuple code works on them unchanged, and the names are reached through
// the instance's type pointer. Types can be made at run time by the functions below or as
// constants by the macro, and both forms share the same slot functions and slot order.
typedef ko_obj_tuple_t ko_obj_namedtuple_t;

// The header must stay first, since the slot functions cast a plain type pointer to this struct.
// The slots come straight after it, and the names go last because their number varies from type to
// type.
struct ko_obj_namedtuple_type_t {
    ko_obj_empty_type_t base;
    // One entry each for make_new, print, unary_op, binary_op, attr, subscr, iter and parent, in
    // that order.
    ko_obj_type_slot_t slots[8];
    size_t n_fields;
    qstr fields[];
};

// Leaves the header and slots zero for the caller to fill; the function after it does so for
// ordinary named tuples.
ko_obj_namedtuple_type_t *ko_obj_new_namedtuple_base(size_t n_fields, const ko_obj_t *fields);
ko_obj_t ko_obj_new_namedtuple_type(qstr name, size_t n_fields, const ko_obj_t *fields);
// An unknown name gives static_cast<size_t>(-1), not an error.
size_t ko_obj_namedtuple_find_field(const ko_obj_namedtuple_type_t *type, qstr name);
void ko_obj_attrtuple_print_helper(const ko_print_t *print, const qstr *fields, ko_obj_tuple_t *o);
KO_DECLARE_CONST_FUN_OBJ_2(ko_namedtuple_obj);

// The slots of named-tuple types, for constant named-tuple records defined elsewhere.
ko_obj_t namedtuple_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args);
// Prints the type's name before the fields, as in Point(x=1, y=2).
void namedtuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind);
// Reads only: a store or delete raises AttributeError.
void namedtuple_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest);

// A constant named-tuple type: KO_DEFINE_CONST_NAMEDTUPLE_TYPE(sym, name_qstr, field_qstr, ...),
// laid out as ko_obj_new_namedtuple_type lays out the types it makes.
#define KO_DEFINE_CONST_NAMEDTUPLE_TYPE(sym, name_, ...)                                                               \
    const ko_obj_namedtuple_type_t sym = {                                                                             \
        {{&ko_type_type}, KO_TYPEFLAG_EQ_ACROSS_TYPES, (name_), 1, 2, 0, 3, 4, 5, 6, 7, 0, 0, 8, 0},                   \
        {{.make_new = namedtuple_make_new},                                                                            \
         {.print = namedtuple_print},                                                                                  \
         {.unary_op = ko_obj_tuple_unary_op},                                                                          \
         {.binary_op = ko_obj_tuple_binary_op},                                                                        \
         {.attr = namedtuple_attr},                                                                                    \
         {.subscr = ko_obj_tuple_subscr},                                                                              \
         {.iter = ko_iter_slot_t(ko_obj_tuple_getiter)},                                                               \
         {.parent = &ko_type_tuple}},                                                                                  \
        std::initializer_list<qstr>{__VA_ARGS__}.size(),                                                               \
        {__VA_ARGS__}}
