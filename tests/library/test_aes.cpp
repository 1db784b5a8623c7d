// The AES engine against FIPS-197 (key expansion and cipher examples) and its chaining rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared-module/aesio/aes.h"

namespace {

// Holds the AES engine to published vectors and to its rules for the Iv between calls. hex and
// to_hex turn the vectors' text into bytes and back, and context builds a zeroed AES_ctx with its
// key expanded. The cipher functions work in place, so a test saves or copies whatever it compares
// later. ECB leaves ctx.Iv alone, while CBC and CTR carry their chaining state in it from one call
// to the next.
std::vector<uint8_t> hex(const std::string &s) {
    std::vector<uint8_t> out;
    // Each pair of digits makes one byte; a single digit left at the end is dropped.
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string to_hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        // High half first: 0x2b gives 2 from the shift, then b from the mask.
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

AES_ctx context(const std::string &key_hex) {
    AES_ctx ctx;
    // Gives every test an all-zero Iv, and an Nr of 0 that stays when the key length is not
    // accepted.
    std::memset(&ctx, 0, sizeof ctx);
    std::vector<uint8_t> key = hex(key_hex);
    AES_init_ctx(&ctx, key.data(), static_cast<uint32_t>(key.size()));
    return ctx;
}

// Words of FIPS-197 appendix A: the first words the expansion makes and the last one.
TEST(Aes, KeyExpansionMatchesAppendixA) {
    struct Case {
        const char *key;
        unsigned first;
        const char *words;
        const char *last;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 4, "a0fafe1788542cb123a339392a6c7605", "d014f9a8c9ee2589e13f0cc8b6630ca6"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 6, "fe0c91f72402f5a5ec12068e6c827f6b",
         "e98ba06f448c773c8ecc720401002202"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 8, "9ba354118e6925afa51a8b5f2067fcde",
         "fe4890d1e6188d0b046df344706c631e"},
    };
    for (const Case &c : cases) {
        AES_ctx ctx = context(c.key);
        // A word is 4 bytes and first is the key's length in words: for the 24-byte key, 4 * 6 =
        // 24 is where the derived words begin.
        EXPECT_EQ(to_hex(ctx.RoundKey256 + 4 * c.first, 16), c.words);
        // Round key 0 is the start of the key itself, so key number Nr is the last; with Nr = 10
        // it starts at byte 160.
        EXPECT_EQ(to_hex(ctx.RoundKey256 + 16 * ctx.Nr, 16), c.last);
        EXPECT_EQ(std::string(to_hex(ctx.RoundKey256, ctx.KeyLength)), c.key);
    }
}

TEST(Aes, CipherMatchesAppendixC) {
    const char *plain = "00112233445566778899aabbccddeeff";
    struct Case {
        const char *key;
        const char *cipher;
    };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case &c : cases) {
        AES_ctx ctx = context(c.key);
        std::vector<uint8_t> block = hex(plain);
        AES_ECB_encrypt(&ctx, block.data());
        EXPECT_EQ(to_hex(block.data(), 16), c.cipher);
        AES_ECB_decrypt(&ctx, block.data());
        EXPECT_EQ(to_hex(block.data(), 16), plain);
        EXPECT_EQ(to_hex(ctx.Iv, 16), std::string(32, '0'));
    }
}

TEST(Aes, CbcChainsAcrossCalls) {
    AES_ctx one = context("2b7e151628aed2a6abf7158809cf4f3c");
    // Copies the expanded key and the zero Iv, so both contexts start alike.
    AES_ctx two = one;
    std::vector<uint8_t> a(80), b;
    for (size_t i = 0; i < a.size(); i++) {
        a[i] = static_cast<uint8_t>(i * 7);
    }
    b = a;
    AES_CBC_encrypt_buffer(&one, a.data(), 80);
    AES_CBC_encrypt_buffer(&two, b.data(), 32);
    // After a call Iv holds the last ciphertext block, here bytes 16 to 31, and the next call
    // chains from it.
    EXPECT_EQ(to_hex(two.Iv, 16), to_hex(b.data() + 16, 16));
    AES_CBC_encrypt_buffer(&two, b.data() + 32, 48);
    EXPECT_EQ(a, b);
    EXPECT_EQ(to_hex(one.Iv, 16), to_hex(a.data() + 64, 16));
    // Decryption will overwrite a, so its last ciphertext block is kept for the Iv check.
    uint8_t last[16];
    std::memcpy(last, a.data() + 64, 16);

    AES_ctx dec = context("2b7e151628aed2a6abf7158809cf4f3c");
    AES_CBC_decrypt_buffer(&dec, a.data(), 32);
    EXPECT_EQ(to_hex(dec.Iv, 16), to_hex(b.data() + 16, 16));
    AES_CBC_decrypt_buffer(&dec, a.data() + 32, 48);
    EXPECT_EQ(to_hex(dec.Iv, 16), to_hex(last, 16));
    for (size_t i = 0; i < a.size(); i++) {
        ASSERT_EQ(a[i], static_cast<uint8_t>(i * 7));
    }
    // Nothing happens for length 0, and a part block past the last whole one is left alone.
    AES_CBC_encrypt_buffer(&dec, a.data(), 0);
    EXPECT_EQ(to_hex(dec.Iv, 16), to_hex(last, 16));
    std::vector<uint8_t> c(20, 0xaa);
    AES_CBC_encrypt_buffer(&dec, c.data(), 20);
    EXPECT_EQ(to_hex(c.data() + 16, 4), "aaaaaaaa");
}

TEST(Aes, CtrCounterAdvancesPerBlockStarted) {
    AES_ctx ctx = context("2b7e151628aed2a6abf7158809cf4f3c");
    // The counter is one 128-bit big-endian number: all ones wraps to zero, and below, ff ff in
    // the last two bytes carries into byte 13.
    std::memset(ctx.Iv, 0xff, 16);
    uint8_t buf[40] = {};
    AES_CTR_xcrypt_buffer(&ctx, buf, 16);
    EXPECT_EQ(to_hex(ctx.Iv, 16), std::string(32, '0'));
    std::memset(ctx.Iv, 0, 16);
    ctx.Iv[14] = 0xff;
    ctx.Iv[15] = 0xff;
    AES_CTR_xcrypt_buffer(&ctx, buf, 1);
    EXPECT_EQ(to_hex(ctx.Iv, 16), "00000000000000000000000000010000");

    AES_ctx whole = context("2b7e151628aed2a6abf7158809cf4f3c");
    AES_ctx split = whole;
    uint8_t a[40] = {}, b[40] = {};
    AES_CTR_xcrypt_buffer(&whole, a, 40);
    EXPECT_EQ(whole.Iv[15], 3);
    AES_CTR_xcrypt_buffer(&split, b, 5);
    // These 35 bytes start three blocks (16 + 16 + 3) after the one the first 5 used, so the
    // counter ends at 4 against 3 for the single call. Leftover key stream is not kept, so the
    // outputs agree only in the first call's 5 bytes.
    AES_CTR_xcrypt_buffer(&split, b + 5, 35);
    EXPECT_EQ(split.Iv[15], 4);
    EXPECT_EQ(std::memcmp(a, b, 5), 0);
    EXPECT_NE(std::memcmp(a + 5, b + 5, 35), 0);
    AES_CTR_xcrypt_buffer(&split, b, 0);
    EXPECT_EQ(split.Iv[15], 4);
}

TEST(Aes, OtherKeyLengthsChangeNothing) {
    // These 17 bytes are no AES key length, so no rounds are set up and the block must come back
    // unchanged.
    AES_ctx ctx = context("000102030405060708090a0b0c0d0e0f10");
    EXPECT_EQ(ctx.Nr, 0);
    uint8_t block[16] = {1, 2, 3};
    AES_ECB_encrypt(&ctx, block);
    AES_CTR_xcrypt_buffer(&ctx, block, 16);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[3], 0);
}

}  // namespace
