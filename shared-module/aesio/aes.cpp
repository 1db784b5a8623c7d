// AES as FIPS-197 gives it, byte by byte: the state is the caller's 16 bytes, column c row r at
// byte 4c + r, and every product in GF(2^8) is made by doubling.
#include "shared-module/aesio/aes.h"

#include <array>
#include <cstring>

namespace {

// Encrypts and decrypts 16-byte blocks and builds the ECB, CBC and CTR operations on them. The
// substitution tables are computed at compile time; initialising a context sets its sizes and
// expands the key, and both block ciphers then read the round keys from it. CBC and CTR also carry
// Iv from one call to the next, so the order of calls on one context affects their results.
typedef uint8_t state_t[4][4];

// Doubles in GF(2^8): when the top bit is shifted out, 0x1b is folded in to reduce the result.
// 0x57 gives 0xae, and 0xae gives 0x5c ^ 0x1b = 0x47.
constexpr uint8_t xtime(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Adds, by XOR, the doublings of a that the set bits of b select. For 0x57 times 0x13, bits 0, 1
// and 4 select 0x57, 0xae and 0x07, which make 0xfe.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    for (; b != 0; b >>= 1, a = xtime(a)) {
        if (b & 1) {
            p ^= a;
        }
    }
    return p;
}

// The S-box of FIPS-197 5.1.1: the multiplicative inverse, then the affine transformation.
constexpr std::array<uint8_t, 256> make_sbox() {
    std::array<uint8_t, 256> box{};
    for (int i = 0; i < 256; i++) {
        uint8_t inv = 0;
        // Searches for the j whose product with i is 1. Zero has no inverse, so the loop is
        // skipped and inv stays 0, which makes box[0] 0x63.
        for (int j = 1; j < 256 && i != 0; j++) {
            if (gf_mul(static_cast<uint8_t>(i), static_cast<uint8_t>(j)) == 1) {
                inv = static_cast<uint8_t>(j);
            }
        }
        uint8_t s = inv;
        for (int k = 1; k <= 4; k++) {
            // Adds inv rotated left by 1 to 4 bits. For i = 0x53 inv is 0xca; with 0x95, 0x2b,
            // 0x56 and 0xac it makes 0x8e, and 0x63 turns that into 0xed.
            s ^= static_cast<uint8_t>((inv << k) | (inv >> (8 - k)));
        }
        box[i] = s ^ 0x63;
    }
    return box;
}

// The S-box takes each byte value exactly once, so swapping index and value fills the whole table.
constexpr std::array<uint8_t, 256> make_rsbox(const std::array<uint8_t, 256> &box) {
    std::array<uint8_t, 256> inv{};
    for (int i = 0; i < 256; i++) {
        inv[box[i]] = static_cast<uint8_t>(i);
    }
    return inv;
}

constexpr std::array<uint8_t, 256> sbox = make_sbox();
constexpr std::array<uint8_t, 256> rsbox = make_rsbox(sbox);
// Index 1 to 10: the first byte of the key expansion's round constants; index 0 is never read.
constexpr uint8_t Rcon[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

static_assert(sbox[0x00] == 0x63 && sbox[0x53] == 0xed && rsbox[0x63] == 0x00, "FIPS-197 figure 7");

// The three arrays share one union and start at the same address; the switch mainly tells a
// supported key length from another one, for which callers get null.
const uint8_t *GetRoundKey(const AES_ctx *ctx) {
    switch (ctx->KeyLength) {
        case 16: return ctx->RoundKey128;
        case 24: return ctx->RoundKey192;
        case 32: return ctx->RoundKey256;
        default: return nullptr;
    }
}

void KeyExpansion(AES_ctx *ctx, const uint8_t *Key) {
    if (GetRoundKey(ctx) == nullptr) {
        return;
    }
    // Writing through the largest member fits all key sizes, and the smaller members show the same
    // bytes.
    uint8_t *w = ctx->RoundKey256;
    unsigned Nk = ctx->Nk;
    std::memcpy(w, Key, 4 * Nk);
    // Counts four-byte words, four per round key plus the initial one: Nr 10 gives 44 words or 176
    // bytes, Nr 14 gives 60 words or 240 bytes.
    for (unsigned i = Nk; i < 4u * (ctx->Nr + 1u); i++) {
        uint8_t temp[4];
        std::memcpy(temp, w + 4 * (i - 1), 4);
        if (i % Nk == 0) {
            // Saved because temp[0] is overwritten before the rotation needs it for temp[3].
            uint8_t t0 = temp[0];
            temp[0] = static_cast<uint8_t>(sbox[temp[1]] ^ Rcon[i / Nk]);
            temp[1] = sbox[temp[2]];
            temp[2] = sbox[temp[3]];
            temp[3] = sbox[t0];
        } else if (ctx->KeyLength == 32 && i % Nk == 4) {
            // Only 256-bit keys substitute again halfway through each group of eight words,
            // without rotation or round constant.
            for (uint8_t &b : temp) {
                b = sbox[b];
            }
        }
        for (unsigned j = 0; j < 4; j++) {
            w[4 * i + j] = w[4 * (i - Nk) + j] ^ temp[j];
        }
    }
}

void AddRoundKey(uint8_t round, state_t *state, const uint8_t *RoundKey) {
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            (*state)[c][r] ^= RoundKey[16 * round + 4 * c + r];
        }
    }
}

void SubBytes(state_t *state) {
    for (auto &column : *state) {
        for (uint8_t &b : column) {
            b = sbox[b];
        }
    }
}

void InvSubBytes(state_t *state) {
    for (auto &column : *state) {
        for (uint8_t &b : column) {
            b = rsbox[b];
        }
    }
}

// Row r moves left by r columns (right for the inverse).
void ShiftRows(state_t *state, bool inverse) {
    for (int r = 1; r < 4; r++) {
        // The row is copied first, since writing in place would overwrite bytes that later columns
        // still need.
        uint8_t row[4];
        for (int c = 0; c < 4; c++) {
            row[c] = (*state)[c][r];
        }
        for (int c = 0; c < 4; c++) {
            (*state)[c][r] = inverse ? row[(c + 4 - r) % 4] : row[(c + r) % 4];
        }
    }
}

// Multiplies each column by 2, 3, 1, 1 with one doubling per byte: a0 ^ t ^ xtime(a0 ^ a1) equals
// 2*a0 ^ 3*a1 ^ a2 ^ a3. The copies are needed because a[0] has changed by the time a[3] is made.
void MixColumns(state_t *state) {
    for (auto &a : *state) {
        uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        uint8_t t = a0 ^ a1 ^ a2 ^ a3;
        a[0] ^= t ^ xtime(a0 ^ a1);
        a[1] ^= t ^ xtime(a1 ^ a2);
        a[2] ^= t ^ xtime(a2 ^ a3);
        a[3] ^= t ^ xtime(a3 ^ a0);
    }
}

// Undoes MixColumns with the inverse matrix; each row holds the same four factors, moved one place
// to the right.
void InvMixColumns(state_t *state) {
    for (auto &a : *state) {
        uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        a[0] = gf_mul(a0, 0x0e) ^ gf_mul(a1, 0x0b) ^ gf_mul(a2, 0x0d) ^ gf_mul(a3, 0x09);
        a[1] = gf_mul(a0, 0x09) ^ gf_mul(a1, 0x0e) ^ gf_mul(a2, 0x0b) ^ gf_mul(a3, 0x0d);
        a[2] = gf_mul(a0, 0x0d) ^ gf_mul(a1, 0x09) ^ gf_mul(a2, 0x0e) ^ gf_mul(a3, 0x0b);
        a[3] = gf_mul(a0, 0x0b) ^ gf_mul(a1, 0x0d) ^ gf_mul(a2, 0x09) ^ gf_mul(a3, 0x0e);
    }
}

void Cipher(state_t *state, const AES_ctx *ctx) {
    const uint8_t *RoundKey = GetRoundKey(ctx);
    // An unsupported key length leaves the block as it was.
    if (RoundKey == nullptr) {
        return;
    }
    AddRoundKey(0, state, RoundKey);
    for (uint8_t round = 1; round <= ctx->Nr; round++) {
        SubBytes(state);
        ShiftRows(state, false);
        // The last round has no MixColumns, and InvCipher relies on that when it starts with
        // ShiftRows right after the first key.
        if (round != ctx->Nr) {
            MixColumns(state);
        }
        AddRoundKey(round, state, RoundKey);
    }
}

void InvCipher(state_t *state, const AES_ctx *ctx) {
    const uint8_t *RoundKey = GetRoundKey(ctx);
    if (RoundKey == nullptr) {
        return;
    }
    AddRoundKey(ctx->Nr, state, RoundKey);
    // Undoes the rounds from last to first. The round key must come off before InvMixColumns,
    // because encryption added it after mixing. The counter is a signed int so that round >= 0 can
    // become false.
    for (int round = ctx->Nr - 1; round >= 0; round--) {
        ShiftRows(state, true);
        InvSubBytes(state);
        AddRoundKey(static_cast<uint8_t>(round), state, RoundKey);
        if (round != 0) {
            InvMixColumns(state);
        }
    }
}

// Views the caller's bytes as the state without a copy, which is what makes the block ciphers work
// in place.
state_t *as_state(uint8_t *buf) {
    return reinterpret_cast<state_t *>(buf);
}

void XorWithIv(uint8_t *buf, const uint8_t *Iv) {
    for (int i = 0; i < 16; i++) {
        buf[i] ^= Iv[i];
    }
}

}  // namespace

void AES_init_ctx(AES_ctx *ctx, const uint8_t *key, uint32_t keylen) {
    ctx->KeyLength = keylen;
    switch (keylen) {
        case 16:
            ctx->Nr = 10;
            ctx->Nk = 4;
            break;
        case 24:
            ctx->Nr = 12;
            ctx->Nk = 6;
            break;
        case 32:
            ctx->Nr = 14;
            ctx->Nk = 8;
            break;
        default:
            ctx->Nr = 0;
            ctx->Nk = 0;
            break;
    }
    // Runs last because the expansion reads KeyLength, Nr and Nk.
    KeyExpansion(ctx, key);
}

void AES_init_ctx_iv(AES_ctx *ctx, const uint8_t *key, uint32_t keylen, const uint8_t *iv) {
    AES_init_ctx(ctx, key, keylen);
    std::memcpy(ctx->Iv, iv, 16);
}

void AES_ECB_encrypt(const AES_ctx *ctx, uint8_t *buf) {
    Cipher(as_state(buf), ctx);
}

void AES_ECB_decrypt(const AES_ctx *ctx, uint8_t *buf) {
    InvCipher(as_state(buf), ctx);
}

void AES_CBC_encrypt_buffer(AES_ctx *ctx, uint8_t *buf, uint32_t length) {
    const uint8_t *Iv = ctx->Iv;
    // Takes whole blocks only: a length of 40 handles offsets 0 and 16 and leaves the last 8 bytes
    // as they were.
    for (uint32_t i = 0; length - i >= 16 && i < length; i += 16) {
        XorWithIv(buf + i, Iv);
        Cipher(as_state(buf + i), ctx);
        // The block just encrypted chains into the next one, so pointing at it in the buffer saves
        // a copy per block.
        Iv = buf + i;
    }
    // Keeps the last ciphertext block for the next call. With no whole block Iv still points at
    // ctx->Iv, so source and destination coincide, which memmove allows.
    std::memmove(ctx->Iv, Iv, 16);
}

void AES_CBC_decrypt_buffer(AES_ctx *ctx, uint8_t *buf, uint32_t length) {
    for (uint32_t i = 0; length - i >= 16 && i < length; i += 16) {
        uint8_t storeNextIv[16];
        // Decryption overwrites the ciphertext that the next block must be XORed with, so it is
        // saved first.
        std::memcpy(storeNextIv, buf + i, 16);
        InvCipher(as_state(buf + i), ctx);
        XorWithIv(buf + i, ctx->Iv);
        std::memcpy(ctx->Iv, storeNextIv, 16);
    }
}

void AES_CTR_xcrypt_buffer(AES_ctx *ctx, uint8_t *buf, uint32_t length) {
    uint8_t buffer[16];
    // Starting at 16 makes the first byte fetch a keystream block.
    unsigned bi = 16;
    for (uint32_t i = 0; i < length; i++, bi++) {
        if (bi == 16) {
            std::memcpy(buffer, ctx->Iv, 16);
            Cipher(as_state(buffer), ctx);
            // Adds one to the big-endian counter after its block is made: a final 0xff becomes 0
            // and carries into the byte before it, and sixteen 0xff bytes wrap to zero.
            for (int k = 15; k >= 0; k--) {
                if (ctx->Iv[k] != 0xff) {
                    ctx->Iv[k]++;
                    break;
                }
                ctx->Iv[k] = 0;
            }
            bi = 0;
        }
        buf[i] ^= buffer[bi];
    }
}
