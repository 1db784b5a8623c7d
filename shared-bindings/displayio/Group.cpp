// displayio.Group(): argument checks, then the list-like methods and the group's properties.
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/__init__.h"

#include "py/objint.h"
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

// Exposes a group of layers to Python as a list-like object with a position, a scale and a hidden
// flag. Each entry point calls native_group first, which accepts a Group or a subclass instance
// and yields the native record. Values are then range-checked and indexes turned into positions
// from 0, because the common_hal functions expect both to be done already. Insertion, removal and
// replacement go through those functions; sort alone works on the member list directly.
displayio_group_t *native_group(ko_obj_t obj) {
    ko_obj_assert_native_inited(obj);
    ko_obj_t native = ko_obj_cast_to_native_base(obj, &displayio_group_type);
    // Null means that obj is neither a Group nor derived from one. This is reported as a
    // ValueError, not a TypeError.
    if (native == KO_OBJ_NULL) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("Must be a %q subclass."), KO_QSTR_Group);
    }
    // Checked a second time because, for a subclass instance, the native part is a different
    // object from the one passed in and may not be initialised yet.
    ko_obj_assert_native_inited(native);
    return static_cast<displayio_group_t *>(KO_OBJ_TO_PTR(native));
}

// Shared by the constructor and the scale setter so that both accept the same range: 1 and 32767
// pass, 0 and 32768 do not. The lower bound also makes the cast to unsigned lossless.
static uint32_t validate_scale(ko_int_t scale) {
    return static_cast<uint32_t>(ko_arg_validate_int_range(scale, 1, 32767, KO_QSTR_scale));
}

// All three arguments are keyword-only, so Group() gives scale 1 at position 0, 0.
static ko_obj_t displayio_group_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type;
    // Indexes into parsed; the order has to match the rows of allowed_args.
    enum { ARG_scale, ARG_x, ARG_y };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_scale, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 1}},
        {KO_QSTR_x, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_y, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
    };
    ko_arg_val_t parsed[3];
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed_args, parsed);
    // Checked before the record is allocated, so a bad scale costs no heap.
    uint32_t scale = validate_scale(parsed[ARG_scale].u_int);
    displayio_group_t *self = ko_obj_malloc(displayio_group_t, &displayio_group_type);
    // The positions are checked while the call's arguments are evaluated, so construct receives
    // only values that came through validation. C++ leaves open which of x and y is checked first.
    common_hal_displayio_group_construct(self, scale, displayio_validate_position(parsed[ARG_x].u_int, KO_QSTR_x),
                                         displayio_validate_position(parsed[ARG_y].u_int, KO_QSTR_y));
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t displayio_group_obj_get_hidden(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_displayio_group_get_hidden(native_group(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_group_get_hidden_obj, displayio_group_obj_get_hidden);

// Takes any object by its truth value, so hidden = 1 and hidden = True have the same effect.
static ko_obj_t displayio_group_obj_set_hidden(ko_obj_t self_in, ko_obj_t value) {
    common_hal_displayio_group_set_hidden(native_group(self_in), ko_obj_is_true(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_group_set_hidden_obj, displayio_group_obj_set_hidden);
static TW_DEFINE_PROPERTY_GETSET(displayio_group_hidden_obj, displayio_group_get_hidden_obj,
                                 displayio_group_set_hidden_obj);

static ko_obj_t displayio_group_obj_get_scale(ko_obj_t self_in) {
    return ko_obj_new_small_int(static_cast<ko_int_t>(common_hal_displayio_group_get_scale(native_group(self_in))));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_group_get_scale_obj, displayio_group_obj_get_scale);

static ko_obj_t displayio_group_obj_set_scale(ko_obj_t self_in, ko_obj_t value) {
    displayio_group_t *self = native_group(self_in);
    // A first check for the lower bound alone; validate_scale then applies the full range. A scale
    // of 0 stops here, while 40000 gets past this line and is stopped by the next check.
    ko_int_t scale = ko_arg_validate_int_min(ko_obj_get_int(value), 1, KO_QSTR_scale);
    common_hal_displayio_group_set_scale(self, validate_scale(scale));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_group_set_scale_obj, displayio_group_obj_set_scale);
static TW_DEFINE_PROPERTY_GETSET(displayio_group_scale_obj, displayio_group_get_scale_obj,
                                 displayio_group_set_scale_obj);

static ko_obj_t displayio_group_obj_get_x(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_displayio_group_get_x(native_group(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_group_get_x_obj, displayio_group_obj_get_x);

static ko_obj_t displayio_group_obj_set_x(ko_obj_t self_in, ko_obj_t value) {
    displayio_group_t *self = native_group(self_in);
    // Uses the same validation as the constructor, so a position refused there cannot be set later
    // through the property. The y setter does likewise.
    common_hal_displayio_group_set_x(self, displayio_validate_position(ko_obj_get_int(value), KO_QSTR_x));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_group_set_x_obj, displayio_group_obj_set_x);
static TW_DEFINE_PROPERTY_GETSET(displayio_group_x_obj, displayio_group_get_x_obj, displayio_group_set_x_obj);

static ko_obj_t displayio_group_obj_get_y(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_displayio_group_get_y(native_group(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_group_get_y_obj, displayio_group_obj_get_y);

static ko_obj_t displayio_group_obj_set_y(ko_obj_t self_in, ko_obj_t value) {
    displayio_group_t *self = native_group(self_in);
    common_hal_displayio_group_set_y(self, displayio_validate_position(ko_obj_get_int(value), KO_QSTR_y));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_group_set_y_obj, displayio_group_obj_set_y);
static TW_DEFINE_PROPERTY_GETSET(displayio_group_y_obj, displayio_group_get_y_obj, displayio_group_set_y_obj);

// A Python index as a member position, 0 to n - 1.
static size_t member_position(displayio_group_t *self, ko_obj_t index) {
    // Negative indexes count from the end: with 3 members, -1 becomes 2 and -3 becomes 0. The
    // final false asks for an error instead of clamping when the index is out of range, so 3 or -4
    // raises, and so does any index into an empty group.
    return ko_get_index(&displayio_group_type, common_hal_displayio_group_get_len(self), index, false);
}

// An insert at the current length, so appended layers meet the same checks in the core as inserted
// ones.
static ko_obj_t displayio_group_obj_append(ko_obj_t self_in, ko_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    common_hal_displayio_group_insert(self, common_hal_displayio_group_get_len(self), layer);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_group_append_obj, displayio_group_obj_append);

static ko_obj_t displayio_group_obj_insert(ko_obj_t self_in, ko_obj_t index, ko_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    size_t len = common_hal_displayio_group_get_len(self);
    ko_int_t i;
    // The length itself is a valid place to insert but not a valid member index, so it is handled
    // before member_position would refuse it. With 3 members, 3 appends, -1 becomes 2 and lands
    // before the last member, and 4 raises, where a Python list would clamp. This branch also
    // makes insert(0, layer) work on an empty group.
    if (ko_obj_int_small_value(index, &i) && i == static_cast<ko_int_t>(len)) {
        common_hal_displayio_group_insert(self, len, layer);
    } else {
        common_hal_displayio_group_insert(self, member_position(self, index), layer);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_3(displayio_group_insert_obj, displayio_group_obj_insert);

static ko_obj_t displayio_group_obj_index(ko_obj_t self_in, ko_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    return ko_obj_new_small_int(common_hal_displayio_group_index(self, layer));
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_group_index_obj, displayio_group_obj_index);

static ko_obj_t displayio_group_obj_pop(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // The default of -1 stands for the last member, as with list.pop.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_i, KO_ARG_INT, {.u_int = -1}},
    };
    ko_arg_val_t parsed[1];
    // Skips self, which is the first positional argument; the function object below demands at
    // least one, so n_args - 1 cannot wrap round.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 1, allowed_args, parsed);
    displayio_group_t *self = native_group(pos_args[0]);
    // The parsed number is boxed again because member_position takes a Python object. With 4
    // members the default -1 becomes position 3; on an empty group it raises.
    size_t position = member_position(self, ko_obj_new_small_int(parsed[0].u_int));
    return common_hal_displayio_group_pop(self, position);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(displayio_group_pop_obj, 1, displayio_group_obj_pop);

// Finds the layer with the index method, then pops that position and drops the returned object.
// The position is cast to unsigned unchecked, so a layer that is not a member has to be stopped
// inside the index step.
static ko_obj_t displayio_group_obj_remove(ko_obj_t self_in, ko_obj_t layer) {
    ko_obj_t position = displayio_group_obj_index(self_in, layer);
    displayio_group_t *self = native_group(self_in);
    common_hal_displayio_group_pop(self, static_cast<size_t>(ko_obj_small_int_value(position)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_group_remove_obj, displayio_group_obj_remove);

static ko_obj_t displayio_group_obj_sort(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // Bypasses the core: it reorders the splash group too, whose order the run's end puts back.
    displayio_group_t *self = native_group(pos_args[0]);
    // The list sort expects a list as its first argument, but pos_args starts with the group and
    // is read-only, so the arguments are copied. At least one argument is guaranteed, which leaves
    // room for slot 0.
    ko_obj_t *args = static_cast<ko_obj_t *>(m_malloc(n_args * sizeof(ko_obj_t)));
    for (size_t i = 1; i < n_args; i++) {
        args[i] = pos_args[i];
    }
    // Puts the member list where the group stood. For sort(key=f), n_args is 1, the loop above
    // copies nothing, and key travels in kw_args.
    args[0] = KO_OBJ_FROM_PTR(self->members);
    ko_obj_t result = ko_obj_list_sort(n_args, args, kw_args);
    m_free(args);
    return result;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(displayio_group_sort_obj, 1, displayio_group_obj_sort);

// An empty group is false and has length 0. Returning null for other operators tells the runtime
// that they are not supported.
static ko_obj_t group_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    displayio_group_t *self = native_group(self_in);
    size_t len = common_hal_displayio_group_get_len(self);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(len != 0);
        case KO_UNARY_OP_LEN: return ko_obj_new_small_int(static_cast<ko_int_t>(len));
        default: return KO_OBJ_NULL;
    }
}

// Serves reading, assigning and deleting, told apart by value: the sentinel means read, null means
// delete, and anything else is the layer to store.
static ko_obj_t group_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    displayio_group_t *self = native_group(self_in);
    if (ko_obj_is_exact_type(index, &ko_type_slice)) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("Slices not supported"));
    }
    // Runs for all three operations, so assigning to the position just past the end raises instead
    // of appending.
    size_t position = member_position(self, index);
    if (value == KO_OBJ_SENTINEL) {
        return common_hal_displayio_group_get(self, position);
    }
    if (value == KO_OBJ_NULL) {
        // The removed layer comes back from pop but is dropped, since del has no result.
        common_hal_displayio_group_pop(self, position);
    } else {
        common_hal_displayio_group_set(self, position, value);
    }
    return ko_const_none;
}

static const ko_rom_map_elem_t displayio_group_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_hidden), KO_ROM_PTR(&displayio_group_hidden_obj)},
    {KO_ROM_QSTR(KO_QSTR_scale), KO_ROM_PTR(&displayio_group_scale_obj)},
    {KO_ROM_QSTR(KO_QSTR_x), KO_ROM_PTR(&displayio_group_x_obj)},
    {KO_ROM_QSTR(KO_QSTR_y), KO_ROM_PTR(&displayio_group_y_obj)},
    {KO_ROM_QSTR(KO_QSTR_append), KO_ROM_PTR(&displayio_group_append_obj)},
    {KO_ROM_QSTR(KO_QSTR_insert), KO_ROM_PTR(&displayio_group_insert_obj)},
    {KO_ROM_QSTR(KO_QSTR_index), KO_ROM_PTR(&displayio_group_index_obj)},
    {KO_ROM_QSTR(KO_QSTR_pop), KO_ROM_PTR(&displayio_group_pop_obj)},
    {KO_ROM_QSTR(KO_QSTR_remove), KO_ROM_PTR(&displayio_group_remove_obj)},
    {KO_ROM_QSTR(KO_QSTR_sort), KO_ROM_PTR(&displayio_group_sort_obj)},
};
static KO_DEFINE_CONST_DICT(displayio_group_locals_dict, displayio_group_locals_dict_table);

// Iteration uses the generic iterator, which fetches members through group_subscr. It takes no
// snapshot, so adding or removing layers inside a loop shifts what comes next.
KO_DEFINE_CONST_OBJ_TYPE(displayio_group_type, KO_QSTR_Group, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         displayio_group_make_new, locals_dict, &displayio_group_locals_dict, subscr, group_subscr,
                         unary_op, group_unary_op, iter, ko_obj_generic_subscript_getiter);
