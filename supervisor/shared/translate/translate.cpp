// Expanding the compressed messages: bit-stream decoding of characters and dictionary words.
#include "supervisor/shared/translate/translate.h"

#include "py/print.h"
#include "py/qstr.h"
#include "supervisor/shared/translate/decoder.h"

#include "genhdr/compressed_tables.inc"

// Expands stored messages by reading a canonical prefix code bit by bit. Each decoded symbol is a
// character, a dictionary word that put_utf8 expands, or an escape followed by a qstr number. The
// public functions differ only in where the text goes, and decoding uses this generated table set
// unless a caller passes its own.
static const compressed_tables_t store_tables = {lengths, values, words, wlencount};

struct bitstream_state_t {
    const uint8_t *ptr;
    uint8_t bit;
};

static bool next_bit(bitstream_state_t *st) {
    bool r = (*st->ptr & st->bit) != 0;
    st->bit >>= 1;
    if (st->bit == 0) {
        st->bit = 0x80;
        st->ptr++;
    }
    return r;
}

static int get_nbits(bitstream_state_t *st, int n) {
    int r = 0;
    while (n-- > 0) {
        r = (r << 1) | next_bit(st);
    }
    return r;
}

// Walks the length groups. With counts 3 and 2, word 4 skips three 2-symbol words, leaving n = 1
// in the 3-symbol group, so it starts at symbol 6 + 3 = 9. n must be below the total word count,
// as nothing stops the walk.
static void get_word(const compressed_tables_t *t, int n, const mchar_t **pos, const mchar_t **end) {
    int len = 2;
    const mchar_t *w = t->words;
    for (int group = 0; n >= t->wlencount[group]; ++group, ++len) {
        w += len * t->wlencount[group];
        n -= t->wlencount[group];
    }
    *pos = w + n * len;
    *end = *pos + len;
}

// Words are made of symbols, so a word may hold shorter words.
static void put_utf8(const compressed_tables_t *t, vstr_t *vstr, int u) {
    if (u >= KO_MESSAGE_WORD_FIRST && u <= KO_MESSAGE_WORD_LAST) {
        const mchar_t *pos;
        const mchar_t *end;
        get_word(t, u - KO_MESSAGE_WORD_FIRST, &pos, &end);
        for (; pos != end; ++pos) {
            put_utf8(t, vstr, *pos);
        }
    } else {
        vstr_add_char(vstr, static_cast<unichar>(u));
    }
}

// Appends exactly the message's length byte worth of text, whatever the vstr already holds; the
// code has no end marker.
void decompress_vstr_with(const compressed_tables_t *t, ko_rom_error_text_t compressed, vstr_t *decompressed) {
    bitstream_state_t st = {compressed->tail, 0x80};
    const size_t end = decompressed->len + compressed->data;
    while (decompressed->len < end) {
        uint32_t bits = 0;
        uint32_t bit_length = 0;
        uint32_t max_code = 0;
        uint32_t searched_length = 0;
        for (;;) {
            bits = (bits << 1) | next_bit(&st);
            ++bit_length;
            if (max_code != 0 && bits < max_code) {
                break;
            }
            // max_code is now one past the last code of the next length. With one 2-bit and two
            // 3-bit codes, the bits 011 stop at max_code 4 and searched_length 3, giving index 3 +
            // 3 - 4 = 2.
            max_code = max_code * 2 + t->lengths[bit_length];
            searched_length += t->lengths[bit_length];
        }
        int v = t->values[searched_length + bits - max_code];
        if (v == KO_MESSAGE_ESCAPE) {
            vstr_add_str(decompressed, qstr_str(get_nbits(&st, KO_MESSAGE_ESCAPE_BITS)));
        } else {
            put_utf8(t, decompressed, v);
        }
    }
}

void decompress_vstr(ko_rom_error_text_t compressed, vstr_t *decompressed) {
    decompress_vstr_with(&store_tables, compressed, decompressed);
}

// One more for the NUL; a length byte of 255 gives 256, which needs the wider type.
uint16_t decompress_length(ko_rom_error_text_t compressed) {
    return static_cast<uint16_t>(compressed->data + 1);
}

// The caller's buffer must hold decompress_length bytes.
char *decompress(ko_rom_error_text_t compressed, char *decompressed) {
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, decompress_length(compressed), decompressed);
    decompress_vstr(compressed, &vstr);
    return vstr_null_terminated_str(&vstr);
}

void serial_write_compressed(ko_rom_error_text_t compressed) {
    ko_printf(&ko_sys_stdout_print, "%S", compressed);
}
