// aesio's AES objects: keys, modes and counters handed to the AES engine.
#include <cstring>

#include "shared-bindings/aesio/__init__.h"

// Keeps a mode beside an AES context and sends each buffer to the engine routine for that mode,
// changing it in place. Construction stores the mode and counter, then goes through rekey, which
// must have run before a buffer is processed.
void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length, const uint8_t *iv,
                                    int mode, int counter) {
    self->mode = static_cast<AES_MODE>(mode);
    self->counter = static_cast<uint32_t>(counter);
    common_hal_aesio_aes_rekey(self, key, key_length, iv);
}

void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length, const uint8_t *iv) {
    // AES_init_ctx leaves Iv alone, so without this clearing a rekey with no iv would go on from
    // the old key's chaining block or counter.
    std::memset(&self->ctx, 0, sizeof(self->ctx));
    if (iv != nullptr) {
        AES_init_ctx_iv(&self->ctx, key, key_length, iv);
    } else {
        AES_init_ctx(&self->ctx, key, key_length);
    }
}

// Round keys and Iv are kept, so the next call continues from the Iv the previous mode left.
void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, int mode) {
    self->mode = static_cast<AES_MODE>(mode);
}

void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t length) {
    switch (self->mode) {
        // ECB handles exactly one 16-byte block, so length plays no part and the buffer must hold
        // at least that much.
        case AES_MODE_ECB: AES_ECB_encrypt(&self->ctx, buffer); break;
        case AES_MODE_CBC: AES_CBC_encrypt_buffer(&self->ctx, buffer, static_cast<uint32_t>(length)); break;
        case AES_MODE_CTR: AES_CTR_xcrypt_buffer(&self->ctx, buffer, static_cast<uint32_t>(length)); break;
    }
}

void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t length) {
    switch (self->mode) {
        case AES_MODE_ECB: AES_ECB_decrypt(&self->ctx, buffer); break;
        case AES_MODE_CBC: AES_CBC_decrypt_buffer(&self->ctx, buffer, static_cast<uint32_t>(length)); break;
        // The same call as for encryption, since XOR with the same keystream undoes itself.
        case AES_MODE_CTR: AES_CTR_xcrypt_buffer(&self->ctx, buffer, static_cast<uint32_t>(length)); break;
    }
}
