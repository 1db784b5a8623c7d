// The byte ring buffer: capacity, wrap-around, partial bulk moves, and an empty ring.
#include <deque>
#include <random>

#include "py/ringbuf.h"
#include "text_fixture.h"

namespace {

class RingbufTest : public TextTest {};

TEST_F(RingbufTest, EveryByteOfTheStorageIsUsableAndTheWriteIndexWraps) {
    uint8_t storage[4];
    ringbuf_t r;
    ASSERT_TRUE(ringbuf_init(&r, storage, sizeof(storage)));
    for (uint8_t i = 0; i < 4; i++) {
        // The four puts carry the write index through 1, 2 and 3 and back to 0, where the read
        // index still stands.
        EXPECT_EQ(ringbuf_put(&r, static_cast<uint8_t>(10 + i)), 0);
    }
    EXPECT_EQ(r.next_write, 0u);
    EXPECT_EQ(r.next_read, r.next_write);  // full: the count, not the indices, says so
    EXPECT_EQ(ringbuf_num_filled(&r), 4u);
    EXPECT_EQ(ringbuf_put(&r, 99), -1);
    EXPECT_EQ(ringbuf_num_filled(&r), 4u);

    // Taking 10 frees index 0, where the write index also stands, so the next put stores 14 there
    // and moves on to 1.
    EXPECT_EQ(ringbuf_get(&r), 10);
    EXPECT_EQ(ringbuf_put(&r, 14), 0);
    EXPECT_EQ(storage[0], 14);
    EXPECT_EQ(r.next_write, 1u);

    // These reads cross the wrap: 11 to 13 come from indices 1 to 3, then 14 from index 0.
    for (int want : {11, 12, 13, 14}) {
        EXPECT_EQ(ringbuf_get(&r), want);
    }
    EXPECT_EQ(ringbuf_get(&r), -1);
    EXPECT_EQ(r.next_read, r.next_write);  // empty
}

// ringbuf_get answers with an int, which keeps 255 apart from the -1 of an empty ring. Narrowed to
// a signed byte, both would be -1.
TEST_F(RingbufTest, ByteValue255IsNotTheEmptyAnswer) {
    uint8_t storage[2];
    ringbuf_t r;
    ringbuf_init(&r, storage, sizeof(storage));
    ringbuf_put(&r, 255);
    ringbuf_put(&r, 0);
    EXPECT_EQ(ringbuf_get(&r), 255);
    EXPECT_EQ(ringbuf_get(&r), 0);
    EXPECT_EQ(ringbuf_get(&r), -1);
}

TEST_F(RingbufTest, BulkMovesStopAtFullAndEmpty) {
    uint8_t storage[5];
    ringbuf_t r;
    ringbuf_init(&r, storage, sizeof(storage));
    ringbuf_put(&r, 1);
    ringbuf_put(&r, 2);

    const uint8_t src[10] = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    // Two of the five bytes are taken, so 20, 21 and 22 go in and the other seven are refused.
    EXPECT_EQ(ringbuf_put_n(&r, src, sizeof(src)), 3u);
    EXPECT_EQ(ringbuf_num_filled(&r), 5u);

    uint8_t dst[10];
    std::memset(dst, 0xaa, sizeof(dst));
    // Takes 1 and 2. The next call starts at dst[0] again and overwrites them, and the 0xaa from
    // dst[3] on shows that nothing past the returned count is written.
    EXPECT_EQ(ringbuf_get_n(&r, dst, 2), 2u);
    EXPECT_EQ(ringbuf_get_n(&r, dst, sizeof(dst)), 3u);
    const uint8_t want[10] = {20, 21, 22, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
    EXPECT_EQ(std::memcmp(dst, want, sizeof(dst)), 0);
    EXPECT_EQ(ringbuf_get_n(&r, dst, sizeof(dst)), 0u);
}

TEST_F(RingbufTest, AllocatedRingsAndTheEmptyRing) {
    ringbuf_t r;
    EXPECT_TRUE(ringbuf_alloc(&r, 32));
    EXPECT_TRUE(gc_ptr_on_heap(r.buf));
    EXPECT_EQ(r.size, 32u);

    // The refused size also drops the earlier buffer from r. The ring is then full and empty at
    // once, so puts and gets both fail.
    EXPECT_FALSE(ringbuf_alloc(&r, 0));
    EXPECT_EQ(r.buf, nullptr);
    EXPECT_EQ(ringbuf_put(&r, 1), -1);
    EXPECT_EQ(ringbuf_get(&r), -1);
    uint8_t b = 7;
    EXPECT_EQ(ringbuf_put_n(&r, &b, 1), 0u);

    EXPECT_FALSE(ringbuf_init(&r, nullptr, 16));
}

TEST_F(RingbufTest, AgreesWithAQueueOverManyWraps) {
    uint8_t storage[7];
    ringbuf_t r;
    ringbuf_init(&r, storage, sizeof(storage));
    std::deque<uint8_t> model;
    std::mt19937 rng(1234);
    for (int step = 0; step < 20000; step++) {
        unsigned op = rng() % 4;
        if (op < 2) {
            uint8_t v = static_cast<uint8_t>(rng());
            int got = ringbuf_put(&r, v);
            if (model.size() < sizeof(storage)) {
                ASSERT_EQ(got, 0);
                model.push_back(v);
            } else {
                ASSERT_EQ(got, -1);
            }
        } else if (op == 2) {
            int got = ringbuf_get(&r);
            if (model.empty()) {
                ASSERT_EQ(got, -1);
            } else {
                ASSERT_EQ(got, model.front());
                model.pop_front();
            }
        } else {
            uint8_t buf[10];
            // n reaches 9 while the ring holds at most 7, so some calls ask for more than is
            // stored.
            size_t n = rng() % 10;
            size_t got = ringbuf_get_n(&r, buf, n);
            ASSERT_EQ(got, std::min(n, model.size()));
            for (size_t i = 0; i < got; i++) {
                ASSERT_EQ(buf[i], model.front());
                model.pop_front();
            }
        }
        ASSERT_EQ(ringbuf_num_filled(&r), model.size());
        ASSERT_LT(r.next_read, r.size);
        ASSERT_LT(r.next_write, r.size);
    }
}

}  // namespace
