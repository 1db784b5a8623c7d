// The aesio module: AES objects over the engine in shared-module/aesio/aes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/aesio/aes.h"

enum AES_MODE : uint8_t {
    AES_MODE_ECB = 1,
    AES_MODE_CBC = 2,
    AES_MODE_CTR = 6,
};

struct aesio_aes_obj_t {
    ko_obj_base_t base;
    AES_ctx ctx;
    AES_MODE mode;
    uint32_t counter;  // kept as given; nothing reads it
};

extern const ko_obj_type_t aesio_aes_type;

// None of these raises; the bindings check every argument first.
void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length, const uint8_t *iv,
                                    int mode, int counter);
// A null iv gives the zero IV.
void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length, const uint8_t *iv);
void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, int mode);
void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t length);
void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t length);
