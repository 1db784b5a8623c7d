// The Hash type: update, digest and digest_size. Hash objects come only from hashlib.new.
#include "shared-bindings/hashlib/Hash.h"

#include "py/map.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Gives programs the update, digest and digest_size members of a hash object and turns the
// implementation's failed flag into an exception. The common_hal calls report trouble only by
// setting that flag, so hashing data and reading a digest both call hashlib_hash_check before and
// after the work. Nothing here clears the flag, so once it is set, later update and digest calls
// raise too.
void hashlib_hash_check(hashlib_hash_obj_t *self) {
    if (self->failed) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Hash operation failed"));
    }
}

void hashlib_hash_add(hashlib_hash_obj_t *self, ko_obj_t data) {
    ko_buffer_info_t bufinfo;
    // The buffer is fetched first, so an unsuitable argument is reported before the hash state is
    // touched.
    ko_get_buffer_raise(data, &bufinfo, KO_BUFFER_READ);
    hashlib_hash_check(self);
    common_hal_hashlib_hash_update(self, static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len);
    hashlib_hash_check(self);
}

static ko_obj_t hashlib_hash_update(ko_obj_t self_in, ko_obj_t data) {
    hashlib_hash_add(static_cast<hashlib_hash_obj_t *>(KO_OBJ_TO_PTR(self_in)), data);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(hashlib_hash_update_obj, hashlib_hash_update);

static ko_obj_t hashlib_hash_digest(ko_obj_t self_in) {
    hashlib_hash_obj_t *self = static_cast<hashlib_hash_obj_t *>(KO_OBJ_TO_PTR(self_in));
    hashlib_hash_check(self);
    // Room for the longer of the two digests, the 32 bytes of SHA-256; SHA-1 fills only 20, and n
    // keeps the rest out of the result.
    uint8_t digest[32];
    size_t n = common_hal_hashlib_hash_get_digest_size(self);
    common_hal_hashlib_hash_digest(self, digest, n);
    // Must come before the bytes object is built, so that a failed digest call hands out nothing.
    hashlib_hash_check(self);
    return ko_obj_new_bytes(digest, n);
}
static KO_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_obj, hashlib_hash_digest);

static ko_obj_t hashlib_hash_digest_size_get(ko_obj_t self_in) {
    hashlib_hash_obj_t *self = static_cast<hashlib_hash_obj_t *>(KO_OBJ_TO_PTR(self_in));
    return ko_obj_new_small_int(static_cast<ko_int_t>(common_hal_hashlib_hash_get_digest_size(self)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_size_get_obj, hashlib_hash_digest_size_get);

// Read-only: the setter and deleter places hold None.
static const ko_obj_property_t hashlib_hash_digest_size_obj = {
    {&ko_type_property}, {KO_OBJ_FROM_PTR(&hashlib_hash_digest_size_get_obj), ko_const_none, ko_const_none}};

static const ko_rom_map_elem_t hashlib_hash_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_digest_size), KO_ROM_PTR(&hashlib_hash_digest_size_obj)},
    {KO_ROM_QSTR(KO_QSTR_update), KO_ROM_PTR(&hashlib_hash_update_obj)},
    {KO_ROM_QSTR(KO_QSTR_digest), KO_ROM_PTR(&hashlib_hash_digest_obj)},
};
static KO_DEFINE_CONST_DICT(hashlib_hash_locals_dict, hashlib_hash_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, KO_QSTR_Hash, KO_TYPEFLAG_SPECIAL_ACCESSORS, locals_dict,
                         &hashlib_hash_locals_dict);
