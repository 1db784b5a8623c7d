// The aesio module: AES in the ECB, CBC and CTR modes, into buffers the caller supplies.
#include "shared-bindings/aesio/__init__.h"
#include "shared-bindings/util.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objproperty.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Wraps the AES engine as a script class. Keys, IVs and modes are checked here before they reach
// the common-hal functions, which do not raise. Encryption and decryption share one path:
// prepare_into checks both buffers against the current mode and copies the source into the
// destination, then the engine transforms the destination in place. The mode held in the object
// decides which lengths are accepted, so changing it through the property changes what the next
// call allows.
static const uint8_t *validate_key(ko_obj_t key_obj, uint32_t *key_length) {
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(key_obj, &bufinfo, KO_BUFFER_READ);
    if (bufinfo.len != 16 && bufinfo.len != 24 && bufinfo.len != 32) {
        ko_raise_ValueError(KO_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    *key_length = static_cast<uint32_t>(bufinfo.len);
    // The result points into the caller's buffer and nothing is copied here, so it is good only
    // while that object stays alive and unchanged; the callers pass it on at once.
    return static_cast<const uint8_t *>(bufinfo.buf);
}

// An absent IV or None is the zero IV; anything else must be a 16-byte buffer.
static const uint8_t *validate_iv(ko_obj_t iv_obj) {
    // KO_OBJ_NULL is the default for an argument left out, while None is one given explicitly;
    // both must be tested before the buffer request, which would raise on None.
    if (iv_obj == KO_OBJ_NULL || iv_obj == ko_const_none) {
        return nullptr;
    }
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(iv_obj, &bufinfo, KO_BUFFER_READ);
    // An IV is one AES block, so its length is 16 whatever the key size: a 32-byte key still takes
    // a 16-byte IV.
    ko_arg_validate_length(static_cast<ko_uint_t>(bufinfo.len), 16, KO_QSTR_IV);
    return static_cast<const uint8_t *>(bufinfo.buf);
}

// Used by both the constructor and the mode setter, so a value outside these modes, such as 3,
// raises before it can reach the object.
static int validate_mode(ko_int_t mode) {
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return mode;
}

// An int (modulo 2^32), else 0: the counter changes no result and never raises.
static int counter_of(ko_obj_t counter) {
    // The type test comes before the conversion, which would raise on other objects. A string or
    // 1.5 gives 0, True gives 1, and 4294967301, which is 2^32 + 5, gives 5.
    if (counter == KO_OBJ_NULL || !(ko_obj_is_small_int(counter) || ko_obj_is_exact_type(counter, &ko_type_int) ||
                                    counter == ko_const_true || counter == ko_const_false)) {
        return 0;
    }
    return ko_obj_get_int_truncated(counter);
}

static ko_obj_t aesio_aes_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *all_args) {
    (void)type;
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    // The order must match the enum above, because the parsed values are read by those indexes.
    // Only the key is required; the mode defaults to ECB.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_key, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_mode, KO_ARG_INT, {.u_int = AES_MODE_ECB}},
        {KO_QSTR_IV, KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_counter, KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_segment_size, KO_ARG_INT, {.u_int = 8}},
    };
    ko_arg_val_t args[5];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 5, allowed_args, args);
    uint32_t key_length;
    const uint8_t *key = validate_key(args[ARG_key].u_obj, &key_length);
    int mode = validate_mode(args[ARG_mode].u_int);
    const uint8_t *iv = validate_iv(args[ARG_IV].u_obj);
    int counter = counter_of(args[ARG_counter].u_obj);
    // Every check that can refuse an argument has run by now, so an object is created only for a
    // usable key, mode and IV.
    aesio_aes_obj_t *self = ko_obj_malloc(aesio_aes_obj_t, &aesio_aes_type);
    common_hal_aesio_aes_construct(self, key, key_length, iv, mode, counter);
    return KO_OBJ_FROM_PTR(self);
}

// Replaces the key and the IV but takes no mode. An IV left out means the zero IV, not the one set
// before. Both values are checked before the call, so a bad IV leaves the old key in place.
static ko_obj_t aesio_aes_rekey(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_key, ARG_IV };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_key, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_IV, KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
    };
    aesio_aes_obj_t *self = static_cast<aesio_aes_obj_t *>(tw_native_obj(pos_args[0], &aesio_aes_type));
    ko_arg_val_t args[2];
    // pos_args[0] is the AES object itself, so parsing starts one argument later with the count
    // reduced to match.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    uint32_t key_length;
    const uint8_t *key = validate_key(args[ARG_key].u_obj, &key_length);
    const uint8_t *iv = validate_iv(args[ARG_IV].u_obj);
    common_hal_aesio_aes_rekey(self, key, key_length, iv);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(aesio_aes_rekey_obj, 1, aesio_aes_rekey);

// The rules follow the current mode. ECB takes exactly 16 bytes; CBC takes whole blocks, so 32
// passes, 20 is refused and 0 passes; CTR takes any length, such as 5, as long as both buffers
// agree.
static void validate_length(aesio_aes_obj_t *self, size_t src_length, size_t dest_length) {
    if (src_length != dest_length) {
        ko_raise_ValueError(KO_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    if (self->mode == AES_MODE_ECB && src_length != 16) {
        ko_raise_ValueError(KO_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
    }
    if (self->mode == AES_MODE_CBC && src_length % 16 != 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
    }
}

// The source is copied into the destination, which is then transformed in place; the two may be
// one buffer or overlapping views of one.
static aesio_aes_obj_t *prepare_into(ko_obj_t self_in, ko_obj_t src, ko_obj_t dest, ko_buffer_info_t *destinfo) {
    aesio_aes_obj_t *self = static_cast<aesio_aes_obj_t *>(tw_native_obj(self_in, &aesio_aes_type));
    ko_buffer_info_t srcinfo;
    ko_get_buffer_raise(src, &srcinfo, KO_BUFFER_READ);
    // Asking for write access refuses a read-only destination such as bytes.
    ko_get_buffer_raise(dest, destinfo, KO_BUFFER_WRITE);
    // Must come before the copy: equal lengths are what keep it inside the destination, and a
    // refused call leaves the destination untouched.
    validate_length(self, srcinfo.len, destinfo->len);
    // memmove, since memcpy is undefined for overlapping memory, which the caller may pass.
    std::memmove(destinfo->buf, srcinfo.buf, srcinfo.len);
    return self;
}

static ko_obj_t aesio_aes_encrypt_into(ko_obj_t self_in, ko_obj_t src, ko_obj_t dest) {
    ko_buffer_info_t destinfo;
    aesio_aes_obj_t *self = prepare_into(self_in, src, dest, &destinfo);
    // The destination holds the plain text at this point and is overwritten with the result. No
    // padding is added, so the output is as long as the input.
    common_hal_aesio_aes_encrypt(self, static_cast<uint8_t *>(destinfo.buf), destinfo.len);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_3(aesio_aes_encrypt_into_obj, aesio_aes_encrypt_into);

// Ciphertext meets the same length rules as plain text, and any padding the sender added is still
// in the result for the script to remove.
static ko_obj_t aesio_aes_decrypt_into(ko_obj_t self_in, ko_obj_t src, ko_obj_t dest) {
    ko_buffer_info_t destinfo;
    aesio_aes_obj_t *self = prepare_into(self_in, src, dest, &destinfo);
    common_hal_aesio_aes_decrypt(self, static_cast<uint8_t *>(destinfo.buf), destinfo.len);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_3(aesio_aes_decrypt_into_obj, aesio_aes_decrypt_into);

static ko_obj_t aesio_aes_get_mode(ko_obj_t self_in) {
    return ko_obj_new_small_int(static_cast<aesio_aes_obj_t *>(tw_native_obj(self_in, &aesio_aes_type))->mode);
}
static KO_DEFINE_CONST_FUN_OBJ_1(aesio_aes_get_mode_obj, aesio_aes_get_mode);

// The mode is checked before the object is changed, so a refused value keeps the old one. A
// 32-byte buffer accepted under CBC is refused after a switch to ECB.
static ko_obj_t aesio_aes_set_mode(ko_obj_t self_in, ko_obj_t mode_obj) {
    int mode = validate_mode(ko_obj_get_int(mode_obj));
    common_hal_aesio_aes_set_mode(static_cast<aesio_aes_obj_t *>(tw_native_obj(self_in, &aesio_aes_type)), mode);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(aesio_aes_set_mode_obj, aesio_aes_set_mode);

// The slots are getter, setter and deleter; None in the last means that the attribute cannot be
// deleted.
static const ko_obj_property_t aesio_aes_mode_obj = {
    {&ko_type_property},
    {KO_OBJ_FROM_PTR(&aesio_aes_get_mode_obj), KO_OBJ_FROM_PTR(&aesio_aes_set_mode_obj), ko_const_none}};

static const ko_rom_map_elem_t aesio_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_AES)},
    {KO_ROM_QSTR(KO_QSTR_encrypt_into), KO_ROM_PTR(&aesio_aes_encrypt_into_obj)},
    {KO_ROM_QSTR(KO_QSTR_decrypt_into), KO_ROM_PTR(&aesio_aes_decrypt_into_obj)},
    {KO_ROM_QSTR(KO_QSTR_rekey), KO_ROM_PTR(&aesio_aes_rekey_obj)},
    {KO_ROM_QSTR(KO_QSTR_mode), KO_ROM_PTR(&aesio_aes_mode_obj)},
};
static KO_DEFINE_CONST_DICT(aesio_locals_dict, aesio_locals_dict_table);

// Without the special accessors flag, mode would not go through its getter and setter, and
// validate_mode would be bypassed on assignment.
KO_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, KO_QSTR_AES, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new, aesio_aes_make_new,
                         locals_dict, &aesio_locals_dict);

// The 3 is the tuple's length and must match the values listed, which are the key lengths that
// validate_key accepts.
static const ko_rom_obj_tuple_t ko_aes_key_size_obj = {
    {&ko_type_tuple}, 3, {KO_ROM_INT(16), KO_ROM_INT(24), KO_ROM_INT(32)}};

// The MODE_ constants are the enum values that validate_mode compares against, so a script can
// pass them straight to AES or compare them with its mode property.
static const ko_rom_map_elem_t aesio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_aesio)},
    {KO_ROM_QSTR(KO_QSTR_AES), KO_ROM_PTR(&aesio_aes_type)},
    {KO_ROM_QSTR(KO_QSTR_MODE_ECB), KO_ROM_INT(AES_MODE_ECB)},
    {KO_ROM_QSTR(KO_QSTR_MODE_CBC), KO_ROM_INT(AES_MODE_CBC)},
    {KO_ROM_QSTR(KO_QSTR_MODE_CTR), KO_ROM_INT(AES_MODE_CTR)},
    {KO_ROM_QSTR(KO_QSTR_block_size), KO_ROM_INT(16)},
    {KO_ROM_QSTR(KO_QSTR_key_size), KO_ROM_PTR(&ko_aes_key_size_obj)},
};
static KO_DEFINE_CONST_DICT(aesio_module_globals, aesio_module_globals_table);

extern const ko_obj_module_t aesio_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&aesio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_aesio, aesio_module);
