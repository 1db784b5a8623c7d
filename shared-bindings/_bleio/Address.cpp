// _bleio.Address(): six address bytes and a type; comparison, hashing and printing.
#include "shared-bindings/_bleio/Address.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

// Builds an address object from a buffer and a type number, then lets scripts read both back,
// compare, hash and print it. The constructor checks its arguments before it allocates: the buffer
// must hold exactly NUM_BLEIO_ADDRESS_BYTES bytes and the type must lie between 0 and 3, so 4
// raises. Construction and the two properties go through common_hal functions, while equality,
// hashing and printing read the object's fields directly. Equality and hash draw on the same two
// fields, which keeps equal addresses in the same dictionary slot.
static ko_obj_t bleio_address_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                       const ko_obj_t *all_args) {
    (void)type;
    // These values index both allowed_args and args, so the enum and the table must keep the same
    // order, and the literal 2 below must match their length.
    enum { ARG_address, ARG_address_type };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_address, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_address_type, KO_ARG_INT, {.u_int = BLEIO_ADDRESS_TYPE_PUBLIC}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 2, allowed_args, args);
    ko_buffer_info_t buf_info;
    ko_get_buffer_raise(args[ARG_address].u_obj, &buf_info, KO_BUFFER_READ);
    ko_arg_validate_length(buf_info.len, NUM_BLEIO_ADDRESS_BYTES, KO_QSTR_address);
    ko_int_t address_type =
        ko_arg_validate_int_range(args[ARG_address_type].u_int, BLEIO_ADDRESS_TYPE_PUBLIC,
                                  BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE, KO_QSTR_address_type);
    bleio_address_obj_t *self = ko_obj_malloc(bleio_address_obj_t, &bleio_address_type);
    // The range check has already limited address_type to 0..3, so narrowing it to uint8_t loses
    // nothing.
    common_hal_bleio_address_construct(self, static_cast<const uint8_t *>(buf_info.buf),
                                       static_cast<uint8_t>(address_type));
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t bleio_address_get_address_bytes(ko_obj_t self_in) {
    return common_hal_bleio_address_get_address_bytes(
        static_cast<bleio_address_obj_t *>(tw_native_obj(self_in, &bleio_address_type)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_address_get_address_bytes_obj, bleio_address_get_address_bytes);
static TW_DEFINE_PROPERTY_GET(bleio_address_address_bytes_obj, bleio_address_get_address_bytes_obj);

static ko_obj_t bleio_address_get_type(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_bleio_address_get_type(
        static_cast<bleio_address_obj_t *>(tw_native_obj(self_in, &bleio_address_type))));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_address_get_type_obj, bleio_address_get_type);
static TW_DEFINE_PROPERTY_GET(bleio_address_type_obj, bleio_address_get_type_obj);

// Handles equality alone; KO_OBJ_NULL tells the runtime that the operator is not supported here.
static ko_obj_t bleio_address_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    if (op != KO_BINARY_OP_EQUAL) {
        return KO_OBJ_NULL;
    }
    // Comparing with another kind of object gives False instead of an error. The cast of rhs below
    // relies on this check.
    if (!ko_obj_is_exact_type(rhs_in, &bleio_address_type)) {
        return ko_const_false;
    }
    auto *lhs = static_cast<bleio_address_obj_t *>(KO_OBJ_TO_PTR(lhs_in));
    auto *rhs = static_cast<bleio_address_obj_t *>(KO_OBJ_TO_PTR(rhs_in));
    // The bytes objects are compared by content, so addresses built from separate buffers can be
    // equal. The same six bytes with types 0 and 1 are different addresses.
    return ko_obj_new_bool(ko_obj_equal(lhs->bytes, rhs->bytes) && lhs->type == rhs->type);
}

static ko_obj_t bleio_address_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    if (op != KO_UNARY_OP_HASH) {
        return KO_OBJ_NULL;
    }
    auto *self = static_cast<bleio_address_obj_t *>(tw_native_obj(self_in, &bleio_address_type));
    auto *bytes = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(self->bytes));
    // A stored hash of 0 means that none has been computed yet, so it is worked out from the data
    // here.
    size_t h = bytes->hash != 0 ? bytes->hash : qstr_compute_hash(bytes->data, bytes->len);
    // Mixing in the type separates addresses that share their bytes: a bytes hash of 0x1234 stays
    // 0x1234 for type 0 and becomes 0x1235 for type 1.
    return ko_obj_new_small_int(static_cast<ko_int_t>(h ^ self->type));
}

static void bleio_address_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    auto *self = static_cast<bleio_address_obj_t *>(tw_native_obj(self_in, &bleio_address_type));
    ko_buffer_info_t buf_info;
    ko_get_buffer_raise(self->bytes, &buf_info, KO_BUFFER_READ);
    const uint8_t *b = static_cast<const uint8_t *>(buf_info.buf);
    // Storage is least significant byte first, so the indexes run backwards to print the usual
    // notation: bytes 01 02 03 04 05 06 print as 06:05:04:03:02:01.
    ko_printf(print, "<Address %02x:%02x:%02x:%02x:%02x:%02x>", b[5], b[4], b[3], b[2], b[1], b[0]);
}

static const ko_rom_map_elem_t bleio_address_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_address_bytes), KO_ROM_PTR(&bleio_address_address_bytes_obj)},
    {KO_ROM_QSTR(KO_QSTR_type), KO_ROM_PTR(&bleio_address_type_obj)},
    {KO_ROM_QSTR(KO_QSTR_PUBLIC), KO_ROM_INT(BLEIO_ADDRESS_TYPE_PUBLIC)},
    {KO_ROM_QSTR(KO_QSTR_RANDOM_STATIC), KO_ROM_INT(BLEIO_ADDRESS_TYPE_RANDOM_STATIC)},
    {KO_ROM_QSTR(KO_QSTR_RANDOM_PRIVATE_RESOLVABLE), KO_ROM_INT(BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE)},
    {KO_ROM_QSTR(KO_QSTR_RANDOM_PRIVATE_NON_RESOLVABLE), KO_ROM_INT(BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE)},
};
static KO_DEFINE_CONST_DICT(bleio_address_locals_dict, bleio_address_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(bleio_address_type, KO_QSTR_Address, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         bleio_address_make_new, print, bleio_address_print, unary_op, bleio_address_unary_op,
                         binary_op, bleio_address_binary_op, locals_dict, &bleio_address_locals_dict);
