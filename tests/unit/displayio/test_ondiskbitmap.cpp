// BMP files read by OnDiskBitmap from a FAT volume in memory: every accepted variant decoded pixel
// by pixel, and every refused one.
#include <functional>
#include <string>

#include "displayio_fixture.h"
#include "ramdisk.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/vfs_file.h"

namespace {

void put16(std::string &s, size_t at, uint32_t v) {
    // Low byte first, as BMP stores its numbers: 0x1234 becomes 34 12.
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string &s, size_t at, uint32_t v) {
    put16(s, at, v & 0xffff);
    put16(s, at + 2, v >> 16);
}

// A BMP file: the headers, masks after a 40-byte header when given, the colour table, then the
// rows of pixels (given top row first) stored bottom-up.
struct Bmp {
    uint32_t header_size = 40;
    uint16_t bits = 8;
    uint32_t compression = 0;
    uint32_t colors_used = 0;
    // Colour masks for 16-bit and 32-bit pixels; left empty, none are written.
    std::vector<uint32_t> masks;
    std::vector<uint32_t> table;
    // Rows must all have the length of the first one, which sets the width.
    std::vector<std::vector<uint32_t>> pixels;

    std::string bytes() const {
        size_t width = pixels.empty() ? 0 : pixels[0].size();
        // Only a 40-byte header needs extra room for the masks. In a longer header the same
        // position, byte 54, already lies inside it.
        size_t after_header = header_size == 40 ? masks.size() * 4 : 0;
        // Where the pixels begin: an 8-bit image with 256 colours gives 14 + 40 + 0 + 1024 = 1078.
        size_t offset = 14 + header_size + after_header + table.size() * 4;
        // Filled with zeros, so any header field not written below reads as zero.
        std::string s(offset, '\0');
        s[0] = 'B';
        s[1] = 'M';
        put32(s, 10, static_cast<uint32_t>(offset));
        put32(s, 14, header_size);
        put32(s, 18, static_cast<uint32_t>(width));
        put32(s, 22, static_cast<uint32_t>(pixels.size()));
        put16(s, 26, 1);
        put16(s, 28, bits);
        put32(s, 30, compression);
        put32(s, 46, colors_used);
        for (size_t i = 0; i < masks.size(); i++) {
            put32(s, 54 + 4 * i, masks[i]);
        }
        for (size_t i = 0; i < table.size(); i++) {
            put32(s, 14 + header_size + after_header + 4 * i, table[i]);
        }
        // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits and take 96, or
        // 12 bytes.
        size_t row_bits = (width * bits + 31) / 32 * 32;
        // Counts down to write the bottom row first. Testing before the decrement keeps the
        // unsigned index from wrapping, and an image without rows skips the loop.
        for (size_t r = pixels.size(); r-- > 0;) {
            std::string row(row_bits / 8, '\0');
            for (size_t x = 0; x < width; x++) {
                uint32_t v = pixels[r][x];
                if (bits < 8) {
                    size_t bit = x * bits;
                    // The leftmost pixel takes the highest bits of a byte. At 2 bits, pixel 1
                    // starts at bit 2 and is shifted by 8 - 2 - 2 = 4. The OR keeps the pixels
                    // already packed there.
                    row[bit / 8] = static_cast<char>(row[bit / 8] | (v << (8 - bits - bit % 8)));
                } else {
                    for (size_t b = 0; b < bits / 8u; b++) {
                        // Lowest byte first, so a 24-bit 0x302010 is stored as 10 20 30, which is
                        // blue, green, red.
                        row[x * (bits / 8) + b] = static_cast<char>(v >> (8 * b));
                    }
                }
            }
            s += row;
        }
        return s;
    }
};

// The callback gets the column first and then the row, although the result is indexed by row
// first.
std::vector<std::vector<uint32_t>> image(size_t w, size_t h, std::function<uint32_t(size_t, size_t)> value) {
    std::vector<std::vector<uint32_t>> rows(h, std::vector<uint32_t>(w));
    for (size_t y = 0; y < h; y++) {
        for (size_t x = 0; x < w; x++) {
            rows[y][x] = value(x, y);
        }
    }
    return rows;
}

class OnDiskBitmapTest : public DisplayTest {
public:
    Volume volume{2048};
    void SetUp() override {
        // The base fixture goes first, because the tests allocate their objects on the heap of the
        // runtime.
        DisplayTest::SetUp();
        ASSERT_EQ(volume.mkfs(FM_FAT | FM_SFD), FR_OK);
        ASSERT_EQ(f_mount(&volume.fs), FR_OK);
    }
    // Every call uses the same path, so the tests finish reading one bitmap before they load the
    // next.
    vyl_file_obj_t *open(const std::string &content) {
        EXPECT_EQ(write_file(&volume.fs, "/a.bmp", content), FR_OK);
        vyl_file_obj_t *file = static_cast<vyl_file_obj_t *>(m_malloc(sizeof(vyl_file_obj_t)));
        EXPECT_EQ(f_open(&volume.fs, &file->fp, "/a.bmp", FA_READ), FR_OK);
        return file;
    }
    displayio_ondiskbitmap_t *load(const std::string &content) {
        displayio_ondiskbitmap_t *b = ko_obj_malloc(displayio_ondiskbitmap_t, &displayio_ondiskbitmap_type);
        // Raises for a file it refuses, in which case nothing is returned; the refusal tests
        // depend on that.
        common_hal_displayio_ondiskbitmap_construct(b, open(content));
        return b;
    }
    // Every pixel of the image against expected(value as written).
    static void expect_pixels(displayio_ondiskbitmap_t *b, const Bmp &bmp, std::function<uint32_t(uint32_t)> expected) {
        // Sizes are checked before any pixel, so a wrong height or width is reported as such and
        // not as a bad colour.
        ASSERT_EQ(b->height, bmp.pixels.size());
        for (size_t y = 0; y < bmp.pixels.size(); y++) {
            ASSERT_EQ(b->width, bmp.pixels[y].size());
            for (size_t x = 0; x < bmp.pixels[y].size(); x++) {
                ASSERT_EQ(
                    common_hal_displayio_ondiskbitmap_get_pixel(b, static_cast<int16_t>(x), static_cast<int16_t>(y)),
                    expected(bmp.pixels[y][x]))
                    << x << ", " << y << " of " << bmp.bits << "-bit";
            }
        }
    }
    void expect_refused(const std::string &content, const ko_obj_type_t *type, const std::string &message) {
        // Writing and opening the file succeed whatever it contains, so the exception comes from
        // the constructor parsing it.
        ko_obj_t exc = catch_raise([&] { load(content); });
        ASSERT_NE(exc, KO_OBJ_NULL) << message;
        EXPECT_EQ(type_of(exc), type);
        EXPECT_EQ(message_of(exc), message);
    }
};

// For formats where the value read back is exactly the value stored: palette indices and plain
// 24-bit or 32-bit colours.
uint32_t same_value(uint32_t v) {
    return v;
}

TEST_F(OnDiskBitmapTest, IndexedImages) {
    for (uint16_t bits : {1, 2, 4, 8}) {
        Bmp bmp;
        bmp.bits = bits;
        uint32_t colors = 1u << bits;
        for (uint32_t i = 0; i < colors; i++) {
            // Gives every entry its own colour. Only entry 255 outgrows 24 bits: the product
            // 0x10100fd is cut to 0x0100fd.
            bmp.table.push_back(i * 0x010203 & 0xffffff);
        }
        // The values are palette indices, so they are reduced to the colours available: at 4 bits,
        // pixel (3, 1) is 24 % 16 = 8.
        bmp.pixels = image(10, 3, [&](size_t x, size_t y) { return static_cast<uint32_t>(x * 7 + y * 3) % colors; });
        displayio_ondiskbitmap_t *b = load(bmp.bytes());
        // In bytes, rounded up to four: ten pixels take 4, 4, 8 and 12 bytes at 1, 2, 4 and 8
        // bits.
        EXPECT_EQ(b->stride, (10 * bits + 31) / 32 * 4);
        // An indexed image returns the index itself; turning it into a colour is left to the
        // palette.
        expect_pixels(b, bmp, same_value);
        ASSERT_EQ(b->palette->base.type, &displayio_palette_type);
        ASSERT_EQ(common_hal_displayio_palette_get_len(b->palette), colors);
        EXPECT_EQ(common_hal_displayio_palette_get_color(b->palette, colors - 1), bmp.table.back());
        // Positions left of, right of and below the image read as 0 and do not raise.
        EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(b, -1, 0), 0u);
        EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(b, 10, 0), 0u);
        EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(b, 0, 3), 0u);
    }
    // Sixteen colours used of eight bits; one used of one bit is black and white with no table.
    Bmp sixteen;
    // The table in the file also has only 16 entries, so reading the full 256 would run into the
    // pixels.
    sixteen.colors_used = 16;
    sixteen.table.assign(16, 0x112233);
    sixteen.pixels = image(3, 2, [](size_t x, size_t) { return static_cast<uint32_t>(x); });
    EXPECT_EQ(common_hal_displayio_palette_get_len(load(sixteen.bytes())->palette), 16u);
    Bmp mono;
    mono.bits = 1;
    mono.colors_used = 1;
    // Nine pixels make the last one fall into the second byte of the row.
    mono.pixels = image(9, 1, [](size_t x, size_t) { return static_cast<uint32_t>(x & 1); });
    displayio_ondiskbitmap_t *m = load(mono.bytes());
    expect_pixels(m, mono, same_value);
    EXPECT_EQ(common_hal_displayio_palette_get_color(m->palette, 1), 0xffffffu);
    // A count past what the bits can name reads only 2^bits colours.
    Bmp many;
    many.bits = 1;
    // The file holds just two entries, so the count has to be limited before the table is read.
    many.colors_used = 200;
    many.table = {0x000001, 0x000002};
    many.pixels = image(2, 1, [](size_t x, size_t) { return static_cast<uint32_t>(x); });
    EXPECT_EQ(common_hal_displayio_palette_get_len(load(many.bytes())->palette), 2u);
}

TEST_F(OnDiskBitmapTest, SixteenBitImages) {
    auto values = [](size_t x, size_t y) { return static_cast<uint32_t>((x * 0x1357 + y * 0x2468) & 0xffff); };
    // Moves each 5-bit channel to the top of its byte and leaves the low three bits zero, so full
    // intensity is 0xf8 and not 0xff: 0x7fff gives 0xf8f8f8.
    auto five55 = [](uint32_t v) { return ((v & 0x7c00) >> 10) << 19 | ((v & 0x03e0) >> 4) << 10 | (v & 0x1f) << 3; };
    // Green has six bits here, so its full value 0x07e0 becomes 0x3f << 10 = 0xfc00, while red and
    // blue still end at 0xf8.
    auto five65 = [](uint32_t v) { return ((v & 0xf800) >> 11) << 19 | ((v & 0x07e0) >> 5) << 10 | (v & 0x1f) << 3; };
    Bmp plain;
    plain.bits = 16;
    plain.pixels = image(5, 3, values);
    plain.pixels[0][0] = 0x7fff;
    // Only the unused top bit is set, and it must not leak into red: the pixel reads as black.
    plain.pixels[0][1] = 0x8000;
    displayio_ondiskbitmap_t *b = load(plain.bytes());
    expect_pixels(b, plain, five55);
    EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(b, 0, 0), 0xf8f8f8u);
    EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(b, 1, 0), 0u);
    EXPECT_EQ(b->colorconverter->base.type, &displayio_colorconverter_type);
    // The masks follow the 40-byte header but lie inside the 124-byte one; both layouts must
    // decode alike.
    for (uint32_t header : {40u, 124u}) {
        Bmp fields;
        fields.bits = 16;
        fields.header_size = header;
        fields.compression = 3;
        fields.masks = {0xf800, 0x07e0, 0x001f};
        fields.pixels = image(4, 2, values);
        // Pure green and pure blue show that the masks were used: read as 5-5-5, 0x07e0 would put
        // a bit into red.
        fields.pixels[0][0] = 0x07e0;
        fields.pixels[0][1] = 0x001f;
        displayio_ondiskbitmap_t *f = load(fields.bytes());
        expect_pixels(f, fields, five65);
        EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(f, 0, 0), 0x00fc00u);
        EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(f, 1, 0), 0x0000f8u);
    }
}

TEST_F(OnDiskBitmapTest, DirectColourImages) {
    Bmp rgb;
    rgb.bits = 24;
    rgb.pixels = image(3, 2, [](size_t x, size_t y) { return static_cast<uint32_t>(0x302010 + x * 0x010101 + y); });
    displayio_ondiskbitmap_t *b = load(rgb.bytes());
    // Three pixels need 9 bytes, padded to 12.
    EXPECT_EQ(b->stride, 12);
    expect_pixels(b, rgb, same_value);
    Bmp argb;
    argb.bits = 32;
    argb.pixels = image(7, 2, [](size_t x, size_t) { return static_cast<uint32_t>(0xff302010 + x); });
    // Without compression the top byte comes back too, so the expected value still has its 0xff.
    expect_pixels(load(argb.bytes()), argb, same_value);
    // The same pixels marked as bit fields, with no masks written: now the top byte is dropped
    // from the result.
    argb.compression = 3;
    expect_pixels(load(argb.bytes()), argb, [](uint32_t v) { return v & 0xffffff; });
}

TEST_F(OnDiskBitmapTest, Refusals) {
    Bmp good;
    good.pixels = image(2, 2, [](size_t, size_t) { return 0u; });
    // A full table makes this file valid, so each case below breaks just one thing in a copy of
    // it.
    good.table.assign(256, 0);
    std::string ok = good.bytes();
    const ko_obj_type_t *VE = &ko_type_ValueError;
    std::string bad_signature = ok;
    bad_signature[1] = 'A';
    expect_refused(bad_signature, VE, "Invalid file");
    expect_refused(ok.substr(0, 20), VE, "Invalid file");
    expect_refused(ok.substr(0, 40), VE, "Invalid file");  // shorter than its header
    // Header sizes outside the supported ones; the message has to repeat the size found in the
    // file.
    for (uint32_t size : {12u, 64u}) {
        std::string s = ok;
        put32(s, 14, size);
        expect_refused(s, VE,
                       "Only Windows format, uncompressed BMP supported: given header size is " + std::to_string(size));
    }
    // The value 3 is missing from this list because it means bit fields, which the tests above
    // load.
    for (uint32_t compression : {1u, 2u, 4u}) {
        std::string s = ok;
        put32(s, 30, compression);
        expect_refused(s, VE, "RLE-compressed BMP not supported");
    }
    // Depths that are zero, lie between the supported ones or exceed 32 bits.
    for (uint32_t bits : {0u, 9u, 15u, 40u, 64u}) {
        std::string s = ok;
        put16(s, 28, bits);
        expect_refused(s, VE, "Invalid file");
    }
    std::string huge_table = ok;
    // That many colours would need a table of 80000 bytes, far more than the file holds.
    put32(huge_table, 46, 20000);
    expect_refused(huge_table, VE, "Invalid file");
    // The headers are whole but only 25 of the 256 table entries remain, so the failure is
    // reported as one of the palette.
    expect_refused(ok.substr(0, 54 + 100), VE, "Unable to read color palette data");
    Bmp fields;
    fields.bits = 16;
    fields.compression = 3;
    fields.masks = {0xf800, 0x07e0, 0x001f};
    fields.pixels = image(1, 1, [](size_t, size_t) { return 0u; });
    // The three masks fill bytes 54 to 65, so cutting at 60 leaves one and a half of them.
    expect_refused(fields.bytes().substr(0, 60), VE, "Invalid file");
}

TEST_F(OnDiskBitmapTest, ClosedFileReadsZero) {
    Bmp rgb;
    rgb.bits = 24;
    rgb.pixels = image(2, 2, [](size_t, size_t) { return 0x123456u; });
    displayio_ondiskbitmap_t *b = load(rgb.bytes());
    // A nonzero reading first, so that the zero after closing can only come from the closed file.
    EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(b, 1, 1), 0x123456u);
    // Closes the file underneath the bitmap, which still refers to it; later reads give 0 instead
    // of raising.
    f_close(&b->file->fp);
    EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(b, 1, 1), 0u);
}

}  // namespace
