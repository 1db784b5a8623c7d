// Named tuples: the type maker behind collections.namedtuple, field lookup, printing and construction.
#include "py/objnamedtuple.h"

#include <cstring>

#include "py/malloc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// Builds tuple types whose items also have names, and supplies the behaviour of their instances.
// An instance is an ordinary tuple; the names live once in its type, where fields[i] names
// items[i]. Construction by keyword and attribute reads both go through the linear search here,
// which returns the first match or the largest size_t value when the name is unknown, so callers
// must test for that before indexing. Indexing, iteration and operators are left to the tuple
// functions.
size_t ko_obj_namedtuple_find_field(const ko_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; ++i) {
        if (type->fields[i] == name) {
            return i;
        }
    }
    return static_cast<size_t>(-1);
}

// Takes the names as a bare array, which must hold at least o->len of them. Items 1 and 2 under x
// and y print as (x=1, y=2), and an empty tuple as ().
void ko_obj_attrtuple_print_helper(const ko_print_t *print, const qstr *fields, ko_obj_tuple_t *o) {
    ko_print_str(print, "(");
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            ko_print_str(print, ", ");
        }
        ko_printf(print, "%q=", fields[i]);
        ko_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    ko_print_str(print, ")");
}

void namedtuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_namedtuple_t *o = static_cast<ko_obj_namedtuple_t *>(KO_OBJ_TO_PTR(o_in));
    // The cast is valid because the type header is the first member of the named-tuple type, and
    // the type pointer of such an instance points at that header.
    const ko_obj_namedtuple_type_t *type = reinterpret_cast<const ko_obj_namedtuple_type_t *>(o->base.type);
    ko_printf(print, "%q", static_cast<qstr>(type->base.name));
    ko_obj_attrtuple_print_helper(print, type->fields, o);
}

void namedtuple_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    ko_obj_namedtuple_t *self = static_cast<ko_obj_namedtuple_t *>(KO_OBJ_TO_PTR(self_in));
    // A non-null dest[0] means a store or a delete, and both are refused. On a load, an unknown
    // name leaves dest[0] null, which means not found.
    if (dest[0] != KO_OBJ_NULL) {
        ko_raise_AttributeError(KO_ERROR_TEXT("can't set attribute"));
    }
    size_t id = ko_obj_namedtuple_find_field(reinterpret_cast<const ko_obj_namedtuple_type_t *>(self->base.type), attr);
    if (id != static_cast<size_t>(-1)) {
        dest[0] = self->items[id];
    }
}

ko_obj_t namedtuple_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    const ko_obj_namedtuple_type_t *type = reinterpret_cast<const ko_obj_namedtuple_type_t *>(type_in);
    size_t num_fields = type->n_fields;
    // This count, with the two checks in the keyword loop, guarantees a full tuple: each keyword
    // must land in a different empty slot, so when the loop ends no item is still null.
    if (n_args + n_kw != num_fields) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                static_cast<int>(num_fields), static_cast<int>(n_args + n_kw));
    }
    ko_obj_tuple_t *t = ko_obj_malloc_var(ko_obj_tuple_t, items, ko_obj_t, num_fields, type_in);
    t->len = num_fields;
    for (size_t i = 0; i < num_fields; ++i) {
        // Null marks a slot no argument has filled yet; the duplicate check below depends on it.
        t->items[i] = i < n_args ? args[i] : KO_OBJ_NULL;
    }
    // Keywords follow the positional arguments as name and value pairs. For fields x and y, a call
    // with (1, y=2) has n_args 1, n_kw 1 and args {1, y, 2}, so i = 1 reads the name y and stores
    // args[2] in items[1].
    for (size_t i = n_args; i < n_args + 2 * n_kw; i += 2) {
        qstr kw = ko_obj_str_get_qstr(args[i]);
        size_t id = ko_obj_namedtuple_find_field(type, kw);
        if (id == static_cast<size_t>(-1)) {
            ko_raise_TypeError_varg(KO_ERROR_TEXT("unexpected keyword argument '%q'"), kw);
        }
        // A call with (1, x=2) passes the count check, 1 + 1 = 2, but x is slot 0, already filled
        // by position, so it is refused here.
        if (t->items[id] != KO_OBJ_NULL) {
            ko_raise_TypeError_varg(KO_ERROR_TEXT("function got multiple values for argument '%q'"), kw);
        }
        t->items[id] = args[i + 1];
    }
    return KO_OBJ_FROM_PTR(t);
}

// Returns a record with only the field names and their count set. The header and slots are zero,
// and the caller must fill them before the type is used. Names are converted to qstrs here, so the
// fields array is not kept.
ko_obj_namedtuple_type_t *ko_obj_new_namedtuple_base(size_t n_fields, const ko_obj_t *fields) {
    size_t bytes = ko_obj_var_size_(offsetof(ko_obj_namedtuple_type_t, fields), sizeof(qstr), n_fields);
    ko_obj_namedtuple_type_t *o = static_cast<ko_obj_namedtuple_type_t *>(m_malloc0(bytes));
    std::memset(static_cast<void *>(o), 0, bytes);
    o->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; ++i) {
        o->fields[i] = ko_obj_str_get_qstr(fields[i]);
    }
    return o;
}

ko_obj_t ko_obj_new_namedtuple_type(qstr name, size_t n_fields, const ko_obj_t *fields) {
    ko_obj_namedtuple_type_t *o = ko_obj_new_namedtuple_base(n_fields, fields);
    o->base.base.type = &ko_type_type;
    o->base.flags = KO_TYPEFLAG_EQ_ACROSS_TYPES;
    o->base.name = static_cast<uint16_t>(name);
    // Slot indices count from 1, so index n refers to slots[n - 1]: make_new has index 1 and sits
    // in slots[0]. An index and its slot must change together, and the constant type macro in the
    // header must follow the same layout.
    o->base.slot_index_make_new = 1;
    o->base.slot_index_print = 2;
    o->base.slot_index_unary_op = 3;
    o->base.slot_index_binary_op = 4;
    o->base.slot_index_attr = 5;
    o->base.slot_index_subscr = 6;
    o->base.slot_index_iter = 7;
    o->base.slot_index_parent = 8;
    o->slots[0].make_new = namedtuple_make_new;
    o->slots[1].print = namedtuple_print;
    o->slots[2].unary_op = ko_obj_tuple_unary_op;
    o->slots[3].binary_op = ko_obj_tuple_binary_op;
    o->slots[4].attr = namedtuple_attr;
    o->slots[5].subscr = ko_obj_tuple_subscr;
    o->slots[6].iter.getiter = ko_obj_tuple_getiter;
    o->slots[7].parent = &ko_type_tuple;
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t new_namedtuple_type(ko_obj_t name_in, ko_obj_t fields_in) {
    qstr name = ko_obj_str_get_qstr(name_in);
    // A string of names is split on whitespace, so 'x y' gives the same two fields as ['x', 'y'].
    // The string itself serves as the one-element argument array of the split.
    if (ko_obj_is_str(fields_in)) {
        fields_in = ko_obj_str_split(1, &fields_in);
    }
    size_t n_fields;
    ko_obj_t *fields;
    ko_obj_get_array(fields_in, &n_fields, &fields);
    return ko_obj_new_namedtuple_type(name, n_fields, fields);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_namedtuple_obj, new_namedtuple_type);
