// zlib.decompress against Python's zlib: exact output for its streams, the status of every cut,
// and every single-bit flip judged by what Python's zlib makes of it (tests/oracle/gen_zlib_oracle.py).
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "interp_fixture.h"
#include "oracle_table.h"
#include "py/objarray.h"
#include "shared-bindings/zlib/__init__.h"

namespace {

// Replays table rows against common_hal_zlib_decompress, with the compressed and expected bytes
// held in one binary blob that is loaded once and shared by the tests. Each row supplies offsets
// and lengths into that blob, and run turns a call into either output bytes or a status number.
// The tests collect garbage at intervals because thousands of calls share one 8 MiB interpreter
// heap.
class ZlibOracle : public InterpTest<8 << 20> {
protected:
    static void SetUpTestSuite() {
        std::string path = ZLIB_TABLE;
        // Replaces the last four characters of the table's path with .bin, so the table's name
        // must end in a suffix of that length.
        std::ifstream bin(path.substr(0, path.size() - 4) + ".bin", std::ios::binary);
        blob_.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
    }

    // Decompresses bytes of the blob (by reference, not copied) or answers the status raised.
    static std::string run(const uint8_t *p, size_t n, int wbits, int *status) {
        *status = 1;
        // Lives outside the lambda so the output is copied off the interpreter heap before the
        // call ends; it stays empty when decompress raises.
        std::string result;
        ko_obj_t exc = catch_raise([&] {
            // The bytearray points straight at p, so the caller's bytes must outlive this call.
            ko_obj_t data = ko_obj_new_bytearray_by_ref(n, const_cast<uint8_t *>(p));
            ko_obj_t out = common_hal_zlib_decompress(data, wbits);
            ko_buffer_info_t info;
            ko_get_buffer_raise(out, &info, KO_BUFFER_READ);
            result.assign(static_cast<const char *>(info.buf), info.len);
        });
        if (exc != KO_OBJ_NULL) {
            EXPECT_EQ(type_of(exc), &ko_type_ValueError);
            *status = ko_obj_get_int(ko_obj_exception_get_native(exc)->args->items[0]);
        }
        return result;
    }

    static const uint8_t *at(size_t off) { return reinterpret_cast<const uint8_t *>(blob_.data()) + off; }

    static size_t num(const OracleCase &c, size_t i) { return static_cast<size_t>(std::stoul(c[i])); }
    static int wbits(const OracleCase &c) { return std::stoi(c[3]); }

    static inline std::string blob_;
};

TEST_F(ZlibOracle, StreamsDecodeExactly) {
    OracleTable table(ZLIB_TABLE);
    std::map<std::string, std::string> data;
    for (const OracleCase *c : table.cases_of("data")) {
        // Data rows are keyed by name, which case rows refer to in column 4.
        data[(*c)[1]] = blob_.substr(num(*c, 2), num(*c, 3));
    }
    size_t cases = 0;
    for (const OracleCase *c : table.cases_of("case")) {
        int status;
        std::string got = run(at(num(*c, 1)), num(*c, 2), wbits(*c), &status);
        ASSERT_EQ(status, 1) << c->text();
        ASSERT_TRUE(got == data[(*c)[4]]) << c->text();
        if (++cases % 64 == 0) {
            gc_collect();
        }
    }
    EXPECT_GT(cases, 1000u);
}

TEST_F(ZlibOracle, CutsAndFlips) {
    OracleTable table(ZLIB_TABLE);
    size_t n = 0;
    for (const OracleCase *c : table.cases_of("cut")) {
        int status;
        // Column 4 is the shortened length passed in place of the full one, and the output is
        // ignored because only the status matters.
        run(at(num(*c, 1)), num(*c, 4), wbits(*c), &status);
        ASSERT_EQ(status, std::stoi((*c)[5])) << c->text();
        if (++n % 256 == 0) {
            gc_collect();
        }
    }
    for (const OracleCase *c : table.cases_of("flip")) {
        // Works on a copy, since flipping a bit in blob_ would spoil the stream for later rows.
        std::string flipped = blob_.substr(num(*c, 1), num(*c, 2));
        // Column 4 picks the byte and column 5 the bit: bit 3 XORs the byte with 8.
        flipped[num(*c, 4)] = static_cast<char>(flipped[num(*c, 4)] ^ (1 << num(*c, 5)));
        int status;
        std::string got = run(reinterpret_cast<const uint8_t *>(flipped.data()), flipped.size(), wbits(*c), &status);
        const std::string &want = (*c)[6];
        if (want == "bad") {
            ASSERT_TRUE(status == -3 || status == -4) << c->text() << " gave " << status;
        } else {
            ASSERT_EQ(status, 1) << c->text();
            // Drops a one-character prefix, which lets an expected output be empty or spell "bad"
            // without being taken for the failure marker.
            ASSERT_TRUE(got == want.substr(1)) << c->text();
        }
        if (++n % 256 == 0) {
            gc_collect();
        }
    }
    // n runs on from the cut loop, so this minimum covers cuts and flips together and catches a
    // table that loaded short.
    EXPECT_GT(n, 7000u);
}

}  // namespace
