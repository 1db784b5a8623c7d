// zlib.decompress against Python's zlib: exact output for its streams, the status of every cut,
// and every single-bit flip judged by what Python's zlib makes of it (tools/gen_zlib_oracle.py).
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/objarray.h"
#include "shared-bindings/zlib/__init__.h"

namespace {

class ZlibOracle : public InterpTest<8 << 20> {
protected:
    // The files are loaded once and shared by both tests. The binary holds the raw bytes, and the
    // lines of the text file refer to them by offset and length. A missing file leaves the
    // containers empty, which the minimum counts in the tests then report.
    static void SetUpTestSuite() {
        std::ifstream bin(ZLIB_CASES_DIR "/zlib_cases.bin", std::ios::binary);
        blob_.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
        std::ifstream txt(ZLIB_CASES_DIR "/zlib_cases.txt");
        for (std::string line; std::getline(txt, line);) {
            lines_.push_back(line);
        }
    }

    // Decompresses bytes of the blob (by reference, not copied) or answers the status raised.
    static std::string run(const uint8_t *p, size_t n, int wbits, int *status) {
        *status = 1;
        std::string result;
        ko_obj_t exc = catch_raise([&] {
            // The bytearray refers to the caller's bytes, so they must stay alive and unchanged
            // until the call is over. The cast merely satisfies the mutable parameter.
            ko_obj_t data = ko_obj_new_bytearray_by_ref(n, const_cast<uint8_t *>(p));
            ko_obj_t out = common_hal_zlib_decompress(data, wbits);
            ko_buffer_info_t info;
            ko_get_buffer_raise(out, &info, KO_BUFFER_READ);
            // Copied out at once, since the output buffer belongs to the collected heap and
            // callers collect between cases.
            result.assign(static_cast<const char *>(info.buf), info.len);
        });
        if (exc != KO_OBJ_NULL) {
            // A failure is a ValueError whose first argument is the status number. 1, set at the
            // start, means success.
            EXPECT_EQ(type_of(exc), &ko_type_ValueError);
            *status = ko_obj_get_int(ko_obj_exception_get_native(exc)->args->items[0]);
        }
        return result;
    }

    static const uint8_t *at(size_t off) {
        return reinterpret_cast<const uint8_t *>(blob_.data()) + off;
    }

    static inline std::string blob_;
    static inline std::vector<std::string> lines_;
};

// Two digits make one byte, so "4a6f" gives 0x4a 0x6f. An empty string gives empty output, and a
// trailing odd digit is dropped.
std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    }
    return out;
}

TEST_F(ZlibOracle, StreamsDecodeExactly) {
    ASSERT_GT(lines_.size(), 1000u);
    std::map<std::string, std::string> data;
    size_t cases = 0;
    for (const std::string &line : lines_) {
        std::istringstream in(line);
        std::string kind, name;
        size_t off, n;
        int wbits;
        in >> kind;
        if (kind == "data") {
            in >> name >> off >> n;
            // A data line must come before the cases that name it: looking up an unknown name
            // below would yield an empty string.
            data[name] = blob_.substr(off, n);
        } else if (kind == "case") {
            in >> off >> n >> wbits >> name;
            int status;
            std::string got = run(at(off), n, wbits, &status);
            ASSERT_EQ(status, 1) << line;
            // Comparing inside ASSERT_TRUE keeps a mismatch from printing both buffers in full.
            ASSERT_TRUE(got == data[name]) << line;
            ++cases;
            // The input and output objects of this case are garbage by now, and freeing them keeps
            // the heap from filling over the run.
            gc_collect();
        }
    }
    EXPECT_GT(cases, 1000u);
}

TEST_F(ZlibOracle, CutsAndFlips) {
    size_t cuts = 0, flips = 0;
    for (const std::string &line : lines_) {
        std::istringstream in(line);
        std::string kind;
        // Cut and flip lines share these four fields. On a data line the offset fails to parse,
        // which does no harm because its kind matches neither branch.
        size_t off, n;
        int wbits;
        in >> kind >> off >> n >> wbits;
        if (kind == "cut") {
            size_t k;
            int want, status;
            in >> k >> want;
            // Only the first k of the n bytes are offered, and the exact status must match.
            run(at(off), k, wbits, &status);
            ASSERT_EQ(status, want) << line;
            ++cuts;
        } else if (kind == "flip") {
            size_t byte_at;
            int bit, status;
            std::string want;
            in >> byte_at >> bit >> want;
            // Work on a copy so the flip does not leak into later cases. It has to outlive run(),
            // which refers to its bytes.
            std::string flipped = blob_.substr(off, n);
            // Bit 0 is the lowest: flipping it turns 0x78 into 0x79.
            flipped[byte_at] = static_cast<char>(flipped[byte_at] ^ (1 << bit));
            std::string got = run(reinterpret_cast<const uint8_t *>(flipped.data()), n, wbits, &status);
            if (want == "bad") {
                // The oracle says just that the stream is refused, so either status is accepted.
                ASSERT_TRUE(status == -3 || status == -4) << line << " gave " << status;
            } else {
                ASSERT_EQ(status, 1) << line;
                // The first character is a marker before the hex digits. It also keeps the field
                // readable when the expected output is empty.
                ASSERT_TRUE(got == unhex(want.substr(1))) << line;
            }
            ++flips;
        }
        if ((cuts + flips) % 256 == 0) {
            gc_collect();
        }
    }
    // These minimums catch a case file that loads but contains too few lines of either kind.
    EXPECT_GT(cuts, 800u);
    EXPECT_GT(flips, 6000u);
}

}  // namespace
