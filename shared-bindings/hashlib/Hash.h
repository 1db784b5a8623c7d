// hashlib's Hash type and the implementation calls its bindings make.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared-module/hashlib/Hash.h"

extern const ko_obj_type_t hashlib_hash_type;

// False, with self untouched, when the name is neither "sha1" nor "sha256" or the crypto library
// does not support it; any other failure sets self->failed.
bool common_hal_hashlib_new(hashlib_hash_obj_t *self, const char *algorithm);
// Each sets self->failed when a PSA call fails.
void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t datalen);
void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t datalen);
size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self);

// Raises RuntimeError "Hash operation failed" when a PSA call of self has ever failed.
void hashlib_hash_check(hashlib_hash_obj_t *self);
// Adds the bytes of any object with the buffer protocol.
void hashlib_hash_add(hashlib_hash_obj_t *self, ko_obj_t data);
