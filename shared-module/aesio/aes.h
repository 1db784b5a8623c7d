// A small AES engine (128-, 192- and 256-bit keys) with one-block ECB and in-place CBC and CTR
// buffer operations. All state is in the context, which the caller embeds.
#pragma once

#include <cstdint>

struct AES_ctx {
    union {
        uint8_t RoundKey256[240];
        uint8_t RoundKey192[208];
        uint8_t RoundKey128[176];
    };
    uint8_t Iv[16];  // CBC: the last ciphertext block; CTR: the big-endian counter block
    uint32_t KeyLength;
    uint8_t Nr;
    uint8_t Nk;
};

// keylen is 16, 24 or 32; another length leaves the context without round keys, and the block
// operations then change nothing. Iv is left as it was.
void AES_init_ctx(AES_ctx *ctx, const uint8_t *key, uint32_t keylen);
void AES_init_ctx_iv(AES_ctx *ctx, const uint8_t *key, uint32_t keylen, const uint8_t *iv);
void AES_ECB_encrypt(const AES_ctx *ctx, uint8_t *buf);
void AES_ECB_decrypt(const AES_ctx *ctx, uint8_t *buf);
// Whole 16-byte blocks of length; both directions leave the last ciphertext block in Iv.
void AES_CBC_encrypt_buffer(AES_ctx *ctx, uint8_t *buf, uint32_t length);
void AES_CBC_decrypt_buffer(AES_ctx *ctx, uint8_t *buf, uint32_t length);
// Each call starts a fresh keystream block; the counter advances once per block it starts.
void AES_CTR_xcrypt_buffer(AES_ctx *ctx, uint8_t *buf, uint32_t length);
