// The GIF kit over giflib on files in memory: a raising read callback ends the call with its
// exception and no C-heap record left behind, hostile files never crash or hang, and a thousand
// decoders opened and closed leave the C heap as it was.
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "interp_fixture.h"
#include "lib/gif/gif.h"

// Heap blocks handed out and not yet given back, by everything linked statically (giflib).
static long live_blocks;

extern "C" {
void *__real_malloc(size_t n);
void *__real_calloc(size_t n, size_t size);
void *__real_realloc(void *p, size_t n);
void __real_free(void *p);

void *__wrap_malloc(size_t n) {
    void *p = __real_malloc(n);
    live_blocks += p != nullptr;
    return p;
}
void *__wrap_calloc(size_t n, size_t size) {
    void *p = __real_calloc(n, size);
    live_blocks += p != nullptr;
    return p;
}
void *__wrap_realloc(void *p, size_t n) {
    void *q = __real_realloc(p, n);
    live_blocks += (p == nullptr && q != nullptr) - (p != nullptr && n == 0 && q == nullptr);
    return q;
}
void __wrap_free(void *p) {
    live_blocks -= p != nullptr;
    __real_free(p);
}
}

namespace {

struct memfile_t {
    std::vector<uint8_t> data;
    long fail_at = -1;  // a read reaching this byte raises OSError 5
    int lines = 0;
};

int32_t mem_read(GIFFILE *file, uint8_t *buf, int32_t len) {
    auto *m = static_cast<memfile_t *>(file->fHandle);
    int32_t n = len;
    if (n > file->iSize - file->iPos) {
        n = file->iSize - file->iPos - 1;
    }
    if (n <= 0) {
        return 0;
    }
    if (m->fail_at >= 0 && file->iPos + n > m->fail_at) {
        ko_raise_OSError(5);
    }
    std::memcpy(buf, m->data.data() + file->iPos, static_cast<size_t>(n));
    file->iPos += n;
    return n;
}

int32_t mem_seek(GIFFILE *file, int32_t position) {
    file->iPos = position;
    return position;
}

void count_lines(GIFDRAW *draw) {
    static_cast<memfile_t *>(draw->pUser)->lines++;
}

// Twelve pixels of index 1 in LZW codes of 3 bits (code size 2): a clear before every two
// literals keeps the width fixed; packed least significant bit first, in one sub-block.
std::vector<uint8_t> lzw_of_ones() {
    std::vector<int> codes;
    for (int i = 0; i < 6; i++) {
        codes.insert(codes.end(), {4, 1, 1});
    }
    codes.push_back(5);
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (int c : codes) {
        acc |= static_cast<uint32_t>(c) << bits;
        for (bits += 3; bits >= 8; bits -= 8, acc >>= 8) {
            bytes.push_back(static_cast<uint8_t>(acc));
        }
    }
    if (bits > 0) {
        bytes.push_back(static_cast<uint8_t>(acc));
    }
    std::vector<uint8_t> v = {2, static_cast<uint8_t>(bytes.size())};
    v.insert(v.end(), bytes.begin(), bytes.end());
    v.push_back(0);
    return v;
}

// A 3-frame file: 4x3 canvas, a global table of 4 entries, one frame interlaced.
std::vector<uint8_t> small_gif() {
    std::vector<uint8_t> v = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, 0x81, 0, 0};
    for (int i = 0; i < 4; i++) {
        v.insert(v.end(), {static_cast<uint8_t>(i * 80), 0, 0});
    }
    for (int frame = 0; frame < 3; frame++) {
        v.insert(v.end(), {0x21, 0xf9, 4, 4, static_cast<uint8_t>(frame + 1), 0, 0, 0});
        v.insert(v.end(), {0x2c, 0, 0, 0, 0, 4, 0, 3, 0, static_cast<uint8_t>(frame == 1 ? 0x40 : 0)});
        std::vector<uint8_t> lzw = lzw_of_ones();
        v.insert(v.end(), lzw.begin(), lzw.end());
    }
    v.push_back(0x3b);
    return v;
}

class GifKitTest : public InterpTest<64 * 1024> {
public:
    GIFIMAGE gif;
    memfile_t file;

    void open(const std::vector<uint8_t> &data) {
        file.data = data;
        GIF_begin(&gif, GIF_PALETTE_RGB565_BE);
        gif.pfnRead = mem_read;
        gif.pfnSeek = mem_seek;
        gif.pfnDraw = count_lines;
        gif.GIFFile.fHandle = &file;
        gif.GIFFile.iSize = static_cast<int32_t>(data.size());
    }
    static long c_heap() { return live_blocks; }
};

TEST_F(GifKitTest, PlaysAndCycles) {
    open(small_gif());
    ASSERT_EQ(GIF_init(&gif), 1);
    EXPECT_EQ(gif.iCanvasWidth, 4);
    GIFINFO info;
    ASSERT_EQ(GIF_getInfo(&gif, &info), 1);
    EXPECT_EQ(info.iFrameCount, 3);
    EXPECT_EQ(info.iDuration, 60);
    EXPECT_EQ(info.iMinDelay, 10);
    EXPECT_EQ(info.iMaxDelay, 30);
    int delays[7];
    for (int &d : delays) {
        GIF_playFrame(&gif, &d, &file);
    }
    EXPECT_EQ(std::vector<int>(delays, delays + 7), (std::vector<int>{10, 20, 30, 10, 20, 30, 10}));
    EXPECT_EQ(file.lines, 21);
    EXPECT_EQ(gif.usPalette[1], 0x0050);  // (80, 0, 0) as RGB565 0x5000, bytes exchanged
    GIF_close(&gif);
}

// A read that raises inside giflib: the exception comes out of the kit call, the decoder is closed.
TEST_F(GifKitTest, RaisingReadLeavesNothing) {
    std::vector<uint8_t> data = small_gif();
    for (long at : {3L, 20L, 40L, 60L}) {
        long before = c_heap();
        open(data);
        ASSERT_EQ(GIF_init(&gif), 1);
        file.fail_at = at;
        int delay = -1;
        ko_obj_t exc = catch_raise([&] {
            GIF_playFrame(&gif, &delay, &file);
            GIF_playFrame(&gif, &delay, &file);
        });
        ASSERT_NE(exc, KO_OBJ_NULL) << at;
        EXPECT_EQ(error_of([&] { nlr_jump(KO_OBJ_TO_PTR(exc)); }), "OSError: 5");
        EXPECT_EQ(gif.pEngine, nullptr);
        EXPECT_EQ(c_heap(), before) << at;
        file.fail_at = -1;
        GIF_playFrame(&gif, &delay, &file);
        EXPECT_EQ(delay, 10) << "the next frame after a failure is the first";
        GIF_close(&gif);
    }
}

TEST_F(GifKitTest, ThousandDecodersLeaveTheHeap) {
    std::vector<uint8_t> data = small_gif();
    long before = c_heap();
    for (int i = 0; i < 1000; i++) {
        open(data);
        ASSERT_EQ(GIF_init(&gif), 1);
        int delay;
        GIF_playFrame(&gif, &delay, &file);
        ASSERT_GT(c_heap(), before) << "giflib's records are counted";
        GIF_close(&gif);
    }
    EXPECT_EQ(c_heap(), before);
}

// Cut and mutated files end in a result, never a crash or a hang; a short pass here, longer by hand
// with TW_GIF_FUZZ_CASES.
TEST_F(GifKitTest, HostileFiles) {
    std::vector<uint8_t> base = small_gif();
    const char *env = std::getenv("TW_GIF_FUZZ_CASES");
    int cases = env != nullptr ? std::atoi(env) : 3000;
    std::mt19937 rnd(26);
    long before = c_heap();
    for (int n = 0; n < cases; n++) {
        std::vector<uint8_t> data = base;
        if (n % 5 == 0) {
            data.resize(rnd() % data.size());
        }
        for (unsigned k = data.empty() ? 0 : rnd() % 6; k-- > 0;) {
            data[rnd() % data.size()] = static_cast<uint8_t>(rnd());
        }
        open(data);
        if (GIF_init(&gif) == 1) {
            GIFINFO info;
            GIF_getInfo(&gif, &info);
            for (int i = 0; i < 5; i++) {
                int delay;
                GIF_playFrame(&gif, &delay, &file);
            }
        }
        GIF_close(&gif);
    }
    EXPECT_EQ(c_heap(), before);
}

}  // namespace
