// The scan results ring: its records, the filters, the prefix matcher, and how the reader takes
// records while the host's thread adds them.
#include <cerrno>
#include <cstring>
#include <vector>

#include "bleio_fixture.h"
#include "ports/hosted/hosted.h"
#include "py/objstr.h"
#include "shared-bindings/_bleio/Address.h"
#include "shared-bindings/_bleio/ScanEntry.h"
#include "shared-bindings/_bleio/ScanResults.h"

namespace {

using ScanRing = Bleio;

const uint8_t kAddr[6] = {1, 2, 3, 4, 5, 0xC6};

// The size is the ring's capacity in bytes, record headers included. The default minimum of -80
// lets through the -40 that append uses by default.
bleio_scanresults_obj_t *results(size_t size, const std::vector<uint8_t> &prefixes = {}, ko_int_t rssi = -80) {
    return shared_module_bleio_new_scanresults(size, prefixes.data(), prefixes.size(), rssi);
}

// The timestamp has eight different bytes, so a wrong byte order shows both in the ring and in the
// value read back.
void append(bleio_scanresults_obj_t *r, const std::vector<uint8_t> &data, int8_t rssi = -40, bool connectable = true,
            bool scan_response = false) {
    shared_module_bleio_scanresults_append(r, 0x0102030405060708ull, connectable, scan_response, rssi, kAddr, 1,
                                           data.data(), uint16_t(data.size()));
}

// Turns the None that ends the iteration into null. On an empty ring whose scan is not done the
// call waits, so a test that expects the end marks the results done first or leaves an exception
// pending.
bleio_scanentry_obj_t *next(bleio_scanresults_obj_t *r) {
    ko_obj_t e = common_hal_bleio_scanresults_next(r);
    return e == ko_const_none ? nullptr : static_cast<bleio_scanentry_obj_t *>(KO_OBJ_TO_PTR(e));
}

std::vector<uint8_t> payload(const bleio_scanentry_obj_t *e) {
    size_t len;
    const char *d = ko_obj_str_get_data_no_check(e->data, &len);
    return std::vector<uint8_t>(d, d + len);
}

// The header is one byte of flags, eight of time, one of RSSI, six of address, one of address type
// and two of payload length: 1 + 8 + 1 + 6 + 1 + 2 = 19. Time and length are stored low byte
// first, so the length 3 reads 3, 0.
TEST_F(ScanRing, ARecordIsNineteenBytesAndThePayloadAndReadsBackWhole) {
    bleio_scanresults_obj_t *r = results(64);
    append(r, {2, 1, 6}, -41, true, true);
    ASSERT_EQ(ringbuf_num_filled(&r->buf), 19u + 3u);
    const uint8_t expected[] = {0x03, 8, 7, 6, 5, 4, 3, 2, 1, uint8_t(-41), 1, 2, 3, 4, 5, 0xC6, 1, 3, 0, 2, 1, 6};
    EXPECT_EQ(0, std::memcmp(r->buf.buf, expected, sizeof expected));

    bleio_scanentry_obj_t *e = next(r);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->connectable);
    EXPECT_TRUE(e->scan_response);
    EXPECT_EQ(e->rssi, -41);
    EXPECT_EQ(e->time_received, 0x0102030405060708ull);
    EXPECT_EQ(e->address->type, 1);
    size_t len;
    const char *a = ko_obj_str_get_data_no_check(e->address->bytes, &len);
    EXPECT_EQ(0, std::memcmp(a, kAddr, 6));
    EXPECT_EQ(payload(e), (std::vector<uint8_t>{2, 1, 6}));
    EXPECT_EQ(ringbuf_num_filled(&r->buf), 0u);
    // Taking a record must leave every critical section it entered.
    EXPECT_EQ(ko_hosted_critical_nesting(), 0u);
}

// An empty report fills the 19 bytes exactly. A second one, or one of 20 bytes, is dropped whole,
// and there is room again once the reader has taken the first.
TEST_F(ScanRing, ANineteenByteRingHoldsOneEmptyReportAtATimeAndNeverAPart) {
    bleio_scanresults_obj_t *r = results(19);
    append(r, {});
    append(r, {});
    EXPECT_EQ(ringbuf_num_filled(&r->buf), 19u);
    append(r, {1});
    EXPECT_EQ(ringbuf_num_filled(&r->buf), 19u);
    ASSERT_NE(next(r), nullptr);
    append(r, {});
    EXPECT_EQ(ringbuf_num_filled(&r->buf), 19u);
    // Records wrap around the ring's end whole; one that does not fit leaves the ring as it was.
    bleio_scanresults_obj_t *w = results(30);
    // This record takes 19 + 4 = 23 of the 30 bytes. The next needs 20 and is dropped, so the
    // count stays at 23.
    append(w, {7, 7, 7, 7});
    append(w, {1});
    EXPECT_EQ(ringbuf_num_filled(&w->buf), 23u);
    ASSERT_NE(next(w), nullptr);
    // 19 + 11 = 30 bytes use the whole capacity, and as writing goes on after the 23 bytes already
    // read, the record crosses the ring's end.
    append(w, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    bleio_scanentry_obj_t *e = next(w);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(payload(e), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// The limit itself passes: -60 is kept and -61 dropped. The third report has the wrong name. The
// last one matches in its second structure, where the longer name "boy" starts with the wanted
// "bo".
TEST_F(ScanRing, ReportsBelowTheMinimumRssiOrWithoutAPrefixAreDropped) {
    bleio_scanresults_obj_t *r = results(256, {3, 0x09, 'b', 'o'}, -60);
    append(r, {3, 0x09, 'b', 'o'}, -60);
    append(r, {3, 0x09, 'b', 'o'}, -61);
    append(r, {3, 0x09, 'x', 'o'}, -20);
    append(r, {2, 1, 6, 4, 0x09, 'b', 'o', 'y'}, -20);
    // Without this the last call to next would wait for more records instead of answering the end.
    shared_module_bleio_scanresults_set_done(r, true);
    bleio_scanentry_obj_t *first = next(r);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->rssi, -60);
    bleio_scanentry_obj_t *second = next(r);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->rssi, -20);
    EXPECT_EQ(next(r), nullptr);
}

// The caller's list may change or go away while the scan runs, so changing it after the
// construction must not alter the filter.
TEST_F(ScanRing, ThePrefixListIsTheResultsOwnCopy) {
    std::vector<uint8_t> prefixes = {3, 0x09, 'b', 'o'};
    bleio_scanresults_obj_t *r = results(128, prefixes);
    prefixes[2] = 'z';
    append(r, {3, 0x09, 'b', 'o'});
    shared_module_bleio_scanresults_set_done(r, true);
    EXPECT_NE(next(r), nullptr);
    EXPECT_NE(r->prefixes, prefixes.data());
}

// Both lists are made of entries with a length byte first, which counts the type and the bytes
// after it. An entry matches a structure at least as long that starts with the same bytes. For
// example, the entry 3, 0x09, a, b matches the cut structure 5, 0x09, a, b, because the three
// bytes it compares are there, but not 5, 0x09, a, where the third would lie past the end.
TEST(ScanMatcher, PrefixesMatchTheStartsOfStructuresAndNothingPastEitherEnd) {
    struct Case {
        std::vector<uint8_t> prefixes, data;
        bool any, all;
    };
    const Case cases[] = {
        {{}, {}, true, true},                                      // no list: everything
        {{2, 0x09, 'a'}, {}, false, false},                        // empty data: nothing
        {{0}, {2, 1, 6}, true, true},                              // empty entry: any structure
        {{0}, {0, 2, 1, 6}, false, false},                         // data that ends at once
        {{3, 0x09, 'a', 'b'}, {2, 0x09, 'a'}, false, false},       // structure shorter than the entry
        {{3, 0x09, 'a', 'b'}, {2, 0x09, 'a', 'b'}, false, false},  // ... even with the bytes after it
        {{3, 0x09, 'a', 'b'}, {2, 1, 6, 3, 0x09, 'a', 'b'}, true, true},
        {{3, 0x09, 'a', 'b'}, {5, 0x09, 'a', 'b'}, true, true},  // cut structure, entry within reach
        {{3, 0x09, 'a', 'b'}, {5, 0x09, 'a'}, false, false},     // cut structure, entry past the end
        {{2, 1, 6, 2, 0x09, 'q'}, {2, 1, 6}, true, false},       // one of two
        {{2, 1, 6, 2, 0x09, 'q'}, {2, 1, 6, 2, 0x09, 'q'}, true, true},
        {{2, 1, 6, 5, 0x09}, {2, 1, 6}, true, false},  // cut entry matches nothing
        {{5, 0x09}, {2, 0x09, 0}, false, false},
    };
    for (const Case &c : cases) {
        // The last argument chooses the rule: true asks for one matching entry, false for a match
        // of each entry. With no list at all both answer true.
        bool any =
            bleio_scanentry_data_matches(c.data.data(), c.data.size(), c.prefixes.data(), c.prefixes.size(), true);
        bool all =
            bleio_scanentry_data_matches(c.data.data(), c.data.size(), c.prefixes.data(), c.prefixes.size(), false);
        EXPECT_EQ(any, c.any) << "case " << (&c - cases);
        EXPECT_EQ(all, c.all) << "case " << (&c - cases);
    }
}

// A pending exception must end the loop so that the interpreter can raise it. The record of 19 + 3
// = 22 bytes stays in the ring and is read once the exception is cleared.
TEST_F(ScanRing, APendingExceptionEndsTheIterationAndTheRecordsWait) {
    bleio_scanresults_obj_t *r = results(128);
    append(r, {2, 1, 6});
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_FROM_PTR(&ko_type_KeyboardInterrupt);
    EXPECT_EQ(next(r), nullptr);
    EXPECT_EQ(ringbuf_num_filled(&r->buf), 22u);
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
    EXPECT_NE(next(r), nullptr);
}

// The first call idles twice and takes the record added then. The second idles twice more until
// the scan is marked done, and the third returns at once, as an empty ring that is done needs no
// wait.
TEST_F(ScanRing, TheReaderWaitsForTheHostUntilTheScanIsDone) {
    static bleio_scanresults_obj_t *r;
    r = results(128);
    fake::host.on_idle = [] {
        if (fake::host.idles == 2) append(r, {2, 1, 6});
        if (fake::host.idles == 4) shared_module_bleio_scanresults_set_done(r, true);
    };
    bleio_scanentry_obj_t *e = next(r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(fake::host.idles, 2);
    EXPECT_EQ(next(r), nullptr);
    EXPECT_EQ(fake::host.idles, 4);
    EXPECT_EQ(next(r), nullptr);
    EXPECT_EQ(fake::host.idles, 4);
}

// What the background work lets in before the wait idles is taken without idling.
TEST_F(ScanRing, ARecordAddedByTheBackgroundWorkIsTakenWithoutIdling) {
    static bleio_scanresults_obj_t *r;
    r = results(128);
    ko_hosted_set_background_hook([] { append(r, {1}); });
    EXPECT_NE(next(r), nullptr);
    // Taken out again so that it adds no more records.
    ko_hosted_set_background_hook(nullptr);
    EXPECT_EQ(fake::host.idles, 0);
}

// The heap is filled with small blocks until no more can be had, so that building the entry must
// fail. The record has to stay in the ring until its objects exist, or the report would be lost
// with the exception.
TEST_F(ScanRing, MemoryErrorWhileTakingLeavesTheRecordAndInterruptsAsTheyWere) {
    bleio_scanresults_obj_t *r = results(64);
    append(r, std::vector<uint8_t>(31, 0x42));
    void *hold[4096];
    size_t held = 0;
    while (held < 4096 && (hold[held] = m_malloc_maybe(16)) != nullptr) held++;
    // Makes sure that the loop ended for want of memory and not at the end of the array.
    ASSERT_LT(held, 4096u);
    ko_obj_t exc = catch_raise([r] { (void)common_hal_bleio_scanresults_next(r); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_MemoryError);
    EXPECT_EQ(ko_hosted_critical_nesting(), 0u);
    EXPECT_EQ(ringbuf_num_filled(&r->buf), 19u + 31u);
    // With the memory back, the same record can be read whole.
    for (size_t i = 0; i < held; i++) m_free(hold[i]);
    bleio_scanentry_obj_t *e = next(r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(payload(e), std::vector<uint8_t>(31, 0x42));
}

// Interval and window are sent in units of 0.625 ms and the time-out in units of 10 ms. So 0.1 s
// becomes 160, 40.959375 s the largest 16-bit value 65535, 0.0025 s becomes 4, and 655 s becomes
// 65500.
TEST_F(ScanRing, StartScanGivesTheHostItsUnitsAndAnyRefusalLeavesTheAdapterIdle) {
    ko_obj_t r = common_hal_bleio_adapter_start_scan(adapter, nullptr, 0, false, 512, 0.0f, 0.1f, 0.1f, -80, true);
    EXPECT_EQ(adapter->scan_results, KO_OBJ_TO_PTR(r));
    EXPECT_EQ(active_scan_results, KO_OBJ_TO_PTR(r));
    // A reference, so the checks after the second start see that start's parameters.
    const bt_le_scan_param &p = fake::host.scan_param;
    EXPECT_EQ(p.type, 1);
    EXPECT_EQ(p.options, 1);
    EXPECT_EQ(p.interval, 160);
    EXPECT_EQ(p.window, 160);
    EXPECT_EQ(p.timeout, 0);
    (void)common_hal_bleio_adapter_start_scan(adapter, nullptr, 0, false, 512, 655.0f, 40.959375f, 0.0025f, -80, false);
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.interval, 65535);
    EXPECT_EQ(p.window, 4);
    EXPECT_EQ(p.timeout, 65500);
    // Starting a new scan ends the earlier one, and its results must be marked done or their
    // reader would wait on.
    EXPECT_TRUE(shared_module_bleio_scanresults_get_done(static_cast<bleio_scanresults_obj_t *>(KO_OBJ_TO_PTR(r))));

    // A window below zero becomes 0 units, which the host refuses.
    fake::host.scan_start_result = -EINVAL;
    ko_obj_t exc = catch_raise([this] {
        (void)common_hal_bleio_adapter_start_scan(adapter, nullptr, 0, false, 512, 0.0f, 0.1f, -1.0f, -80, true);
    });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_OSError);
    EXPECT_EQ(fake::host.scan_param.window, 0);
    EXPECT_EQ(adapter->scan_results, nullptr);
    EXPECT_EQ(active_scan_results, nullptr);

    fake::host.scan_start_result = 0;
    // Values that do not fit the host's 16-bit count of 10 ms units: 0.003 s is less than one
    // unit, and 655.36 s would be 65536, one more than fits. NaN fails every ordered comparison,
    // so a range check has to be written to refuse it.
    const float bad_timeouts[] = {__builtin_nanf(""), __builtin_inff(), 0.003f, 655.36f, 70000.0f};
    for (float t : bad_timeouts) {
        exc = catch_raise([this, t] {
            (void)common_hal_bleio_adapter_start_scan(adapter, nullptr, 0, false, 512, t, 0.0025f, 0.0025f, -80, true);
        });
        ASSERT_NE(exc, KO_OBJ_NULL) << t;
        EXPECT_EQ(type_of(exc), &ko_type_ValueError) << t;
        EXPECT_EQ(adapter->scan_results, nullptr) << t;
    }
}

}  // namespace
