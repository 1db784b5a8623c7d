// Power cuts in the flash page cache, on the flash model cut within the process: each write and
// erase of a flush (and of the block writes before it) in turn is the last one the flash takes,
// then the start-up runs. A page comes out as it was before the flush or as the flush makes it,
// never in between, with no copy left in the scratch page; a copy goes only into a page that only
// a cut could have left so.
#include <algorithm>
#include <string>

#include "drive_fixture.h"

namespace {

constexpr uint32_t kScratch = 255;  // the scratch page
constexpr uint32_t kTarget = 20;    // the page flushed

using Page = std::vector<uint8_t>;

// Rows that each hold runs of equal bytes (the copy carries a tag), or no run at all (it does not).
Page page_of(uint8_t seed, bool runs) {
    Page p(DriveTest::kPage);
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<uint8_t>(runs ? seed + i / 512 : i * 7 + i / 512 * 3 + seed);
    }
    return p;
}

Page page_in_flash(uint32_t page) {
    return Page(tw_flash_bytes() + page * DriveTest::kPage, tw_flash_bytes() + (page + 1) * DriveTest::kPage);
}

const Page kErased(DriveTest::kPage, 0xFF);

size_t rows_written(const Page &p) {
    size_t n = 0;
    for (size_t r = 0; r < 8; ++r) {
        n += Page(p.begin() + r * 512, p.begin() + (r + 1) * 512) != Page(512, 0xFF);
    }
    return n;
}

// A FAT12 volume as start-up reads it: boot sector in block 0, two FATs of six blocks, one block of
// root directory, clusters of one block from block 14, those of the given pages used.
void make_volume(std::initializer_list<uint32_t> used_pages) {
    uint8_t *b = tw_flash_bytes();
    std::memset(b, 0, 14 * 512);
    const uint8_t bpb[] = {0, 2, 1, 1, 0, 2, 16, 0, 0xF8, 0x07, 0xF8, 6, 0};
    std::memcpy(b + 11, bpb, sizeof bpb);
    b[510] = 0x55;
    b[511] = 0xAA;
    for (uint32_t fat : {1u, 7u}) {
        uint8_t *f = b + fat * 512;
        f[0] = 0xF8;
        f[1] = f[2] = 0xFF;
        for (uint32_t page : used_pages) {
            for (uint32_t c = page * 8 - 12; c < page * 8 - 4; ++c) {  // the clusters of blocks 8p to 8p+7
                uint8_t *e = f + c + c / 2;
                e[0] = c & 1 ? static_cast<uint8_t>(e[0] | 0xF0) : 0xFF;
                e[1] = c & 1 ? 0xFF : static_cast<uint8_t>(e[1] | 0x0F);
            }
        }
    }
}

struct Flush {
    const char *name;
    bool runs;     // the pages' rows hold runs: a tagged copy
    bool scratch;  // no RAM for the cache: the written rows wait in the scratch page
};

// Marks the clusters of the given rows of a page free in both FATs of make_volume's volume.
void free_rows(uint32_t page, uint32_t rows) {
    for (uint32_t fat : {1u, 7u}) {
        uint8_t *f = tw_flash_bytes() + fat * 512;
        for (uint32_t r = 0; r < 8; ++r) {
            uint32_t c = page * 8 + r - 12;
            uint8_t *e = f + c + c / 2;
            if ((rows >> r) & 1) {
                e[0] = c & 1 ? static_cast<uint8_t>(e[0] & 0x0F) : 0;
                e[1] = c & 1 ? 0 : static_cast<uint8_t>(e[1] & 0xF0);
            }
        }
    }
}

class FlashRecovery : public DriveTest {
public:
    Page old_page, new_page;
    uint32_t free_target_rows = 0;  // rows of the flushed page whose clusters are free

    void prepare(const Flush &f) {
        old_page = page_of(0x40, f.runs);
        new_page = old_page;
        Page changed = page_of(0x90, f.runs);
        for (size_t r : {2u, 5u}) {
            std::memcpy(new_page.data() + r * 512, changed.data() + r * 512, 512);
        }
    }

    // Sets the drive up, cuts the power after k writes and erases of the block writes and the flush,
    // and names the state the cut left. finished: the flush took fewer than k operations.
    std::string cut_flush(const Flush &f, uint32_t k, bool *finished = nullptr) {
        tw_flash_use_memory();
        make_volume({kTarget});
        free_rows(kTarget, free_target_rows);
        std::memcpy(flash() + kTarget * kPage, old_page.data(), kPage);
        supervisor_flash_power_on();
        if (f.scratch) {
            exhaust_outer_heap();
        }
        uint32_t before = tw_flash_writes() + tw_flash_erases();
        tw_flash_cut_after(k);
        for (uint32_t r = 0; r < 8; ++r) {
            if (!std::equal(old_page.begin() + r * 512, old_page.begin() + (r + 1) * 512, new_page.begin() + r * 512)) {
                supervisor_flash_write_blocks(new_page.data() + r * 512, kTarget * 8 + r, 1);
            }
        }
        port_internal_flash_flush();
        if (finished != nullptr) {
            *finished = tw_flash_writes() + tw_flash_erases() - before < k;
        }
        tw_flash_clear_faults();
        release_outer_heap();
        Page now = page_in_flash(kTarget);
        size_t copy = rows_written(page_in_flash(kScratch));
        if (now == old_page) {
            return copy == 0 ? "before the copy" : copy < 8 ? "copy half written" : "copy complete";
        }
        if (now == kErased) {
            return "target erased";
        }
        if (now == new_page) {
            return copy == 0 ? "done" : "target rewritten, copy left";
        }
        return "target half rewritten";
    }

    std::string state_at(const Flush &f, const char *state) {
        bool finished = false;
        for (uint32_t k = 0; !finished; ++k) {
            if (cut_flush(f, k, &finished) == state) {
                return state;
            }
        }
        return "never reached";
    }
};

const Flush kFlushes[] = {
    {"tagged copy", true, false},
    {"untagged copy", false, false},
    {"tagged copy, scratch page", true, true},
    {"untagged copy, scratch page", false, true},
};

}  // namespace

TEST_F(FlashRecovery, EveryCutOfAFlushLeavesThePageOldOrNew) {
    for (const Flush &f : kFlushes) {
        prepare(f);
        std::vector<std::string> seen;
        bool finished = false;
        for (uint32_t k = 0; !finished; ++k) {
            std::string state = cut_flush(f, k, &finished);
            if (seen.empty() || seen.back() != state) {
                seen.push_back(state);
            }
            supervisor_flash_power_on();
            bool before_erase = state == "before the copy" || state == "copy half written" || state == "copy complete";
            EXPECT_EQ(page_in_flash(kTarget), before_erase ? old_page : new_page)
                << f.name << ", " << state << ", k " << k;
            EXPECT_EQ(page_in_flash(kScratch), kErased) << f.name << ", " << state << ", k " << k;
        }
        // Every kind of moment was cut, in this order.
        std::vector<std::string> all = {
            "before the copy",       "copy half written",           "copy complete", "target erased",
            "target half rewritten", "target rewritten, copy left", "done"};
        EXPECT_EQ(seen, all) << f.name;
    }
}

// A start-up cut while it restores a page restores it at the next one.
TEST_F(FlashRecovery, ACutInsideTheRestoreIsFinishedAtTheNextStartUp) {
    for (const Flush &f : kFlushes) {
        prepare(f);
        for (uint32_t k = 0; k < 10; ++k) {
            ASSERT_EQ(state_at(f, "target erased"), "target erased") << f.name;
            tw_flash_cut_after(k);
            supervisor_flash_power_on();
            tw_flash_clear_faults();
            supervisor_flash_power_on();
            EXPECT_EQ(page_in_flash(kTarget), new_page) << f.name << ", k " << k;
            EXPECT_EQ(page_in_flash(kScratch), kErased) << f.name << ", k " << k;
        }
    }
}

// A copy goes only into rows still erased, of the page it was made of or, without a tag, of the one
// page in a cut's state: rows changed since the cut (as mtools changes the drive while the board
// is off) are kept as they stand, a row torn halfway among them; without a tag, only a page whose
// missing rows the volume needs qualifies, and only when one page does (else the copy stays).
TEST_F(FlashRecovery, ACopyGoesOnlyIntoRowsACutLeftErased) {
    struct Case {
        const char *name;
        const Flush &flush;
        const char *state;
        void (*after_cut)(const Page &new_page);
        bool restored;  // the page's erased rows got the copy's
        bool copy_kept;
    };
    static auto edit_row = [](const Page &) { std::memset(tw_flash_bytes() + kTarget * kPage + 7 * 512, 0x3C, 512); };
    // An edit that only turns bits of the copy's row to 1s, as a FAT entry going from free to used
    // does: a rewritten row and an erased one.
    static auto set_bits = [](const Page &) {
        uint8_t *page = tw_flash_bytes() + kTarget * kPage;
        page[0] |= 0x81;
        std::memset(page + 7 * 512, 0xFF, 512);
        page[7 * 512 + 3] = 0x7E;
    };
    static auto free_clusters = [](const Page &) { make_volume({}); };
    static auto second_page_erased = [](const Page &) { make_volume({kTarget, 40}); };
    // A write cut inside a row, as a real flash leaves it: the first erased row half written.
    static auto tear_row = [](const Page &new_page) {
        uint8_t *page = tw_flash_bytes() + kTarget * kPage;
        size_t r = 0;
        while (page[r * 512] != 0xFF || page[r * 512 + 511] != 0xFF) {
            ++r;
        }
        std::memcpy(page + r * 512, new_page.data() + r * 512, 200);
        page[r * 512 + 200] = new_page[r * 512 + 200] | 0x0F;
    };
    const Case cases[] = {
        {"tagged, erased, a row written since", kFlushes[0], "target erased", edit_row, true, false},
        {"tagged, half rewritten, a row changed since", kFlushes[0], "target half rewritten", edit_row, true, false},
        {"tagged, half rewritten, bits set since", kFlushes[0], "target half rewritten", set_bits, true, false},
        {"tagged, rewritten, a row changed since", kFlushes[0], "target rewritten, copy left", edit_row, true, false},
        {"tagged, copy complete, a row changed since", kFlushes[0], "copy complete", edit_row, false, false},
        {"untagged, half rewritten, a row changed since", kFlushes[1], "target half rewritten", edit_row, true, false},
        {"untagged, erased, its clusters free", kFlushes[1], "target erased", free_clusters, false, false},
        {"untagged, erased, another used page erased", kFlushes[1], "target erased", second_page_erased, false, true},
        {"untagged, half rewritten, another used page erased", kFlushes[1], "target half rewritten", second_page_erased,
         true, false},
        {"tagged, half rewritten, a row torn", kFlushes[0], "target half rewritten", tear_row, true, false},
    };
    for (const Case &c : cases) {
        prepare(c.flush);
        ASSERT_EQ(state_at(c.flush, c.state), c.state) << c.name;
        c.after_cut(new_page);
        Page before = page_in_flash(kTarget), want = before;
        for (size_t r = 0; c.restored && r < 8; ++r) {
            if (Page(before.begin() + r * 512, before.begin() + (r + 1) * 512) == Page(512, 0xFF)) {
                std::copy(new_page.begin() + r * 512, new_page.begin() + (r + 1) * 512, want.begin() + r * 512);
            }
        }
        supervisor_flash_power_on();
        EXPECT_EQ(page_in_flash(kTarget), want) << c.name;
        EXPECT_EQ(page_in_flash(kScratch) != kErased, c.copy_kept) << c.name;
    }
}

// A cut after the copy is whole but before its mark, on a page whose old content has erased rows
// (the copy then has rows it does not write, and may carry its tag in one of them): the page was
// never erased, so the next start-up only drops the copy, and says nothing.
TEST_F(FlashRecovery, AnUnmarkedCopyOfAPageWithErasedRowsIsOnlyDropped) {
    for (const Flush &f : kFlushes) {
        prepare(f);
        for (Page *p : {&old_page, &new_page}) {
            std::fill(p->begin() + 6 * 512, p->end(), 0xFF);
        }
        // The last cut that leaves the page as it was with no mark in the copy (the mark follows
        // the tag's magic, CRC and the rest, 12 bytes on).
        static const uint8_t kMagic[] = {'T', 'w', 'C', 'p'};
        uint32_t last = UINT32_MAX;
        bool finished = false;
        for (uint32_t k = 0; !finished; ++k) {
            cut_flush(f, k, &finished);
            Page copy = page_in_flash(kScratch);
            auto tag = std::search(copy.begin(), copy.end(), std::begin(kMagic), std::end(kMagic));
            bool marked = tag != copy.end() && !std::all_of(tag + 12, tag + 16, [](uint8_t b) { return b == 0xFF; });
            if (page_in_flash(kTarget) == old_page && rows_written(copy) != 0 && !marked) {
                last = k;
            }
        }
        ASSERT_NE(last, UINT32_MAX) << f.name;
        cut_flush(f, last);
        testing::internal::CaptureStderr();
        supervisor_flash_power_on();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(page_in_flash(kTarget), old_page) << f.name;
        EXPECT_EQ(page_in_flash(kScratch), kErased) << f.name;
        EXPECT_EQ(log.find("flash:"), std::string::npos) << f.name << ": " << log;
    }
}

// Rows of clusters both FATs mark free as the flush leaves the drive hold nothing a file needs: a
// start-up leaves them as it finds them (an edit since the cut may have put a block of 0xFF bytes
// there), and completes the others. A mark without that record, as a drive cut by an older flush
// holds, completes every row.
TEST_F(FlashRecovery, RowsOfFreeClustersAreLeftAsTheCutOrAnEditLeftThem) {
    for (const Flush *f : {&kFlushes[0], &kFlushes[2]}) {
        for (bool old_mark : {false, true}) {
            std::string name = std::string(f->name) + (old_mark ? ", old mark" : "");
            prepare(*f);
            free_target_rows = 0xE4;
            ASSERT_EQ(state_at(*f, "target erased"), "target erased") << name;
            if (old_mark) {
                static const uint8_t kMagic[] = {'T', 'w', 'C', 'p'};
                uint8_t *scratch = tw_flash_bytes() + kScratch * kPage;
                uint8_t *tag = std::search(scratch, scratch + kPage, std::begin(kMagic), std::end(kMagic));
                ASSERT_NE(tag, scratch + kPage) << name;
                std::memcpy(tag + 12, "Ersd", 4);
            }
            supervisor_flash_power_on();
            Page want = new_page;
            for (uint32_t r = 0; r < 8 && !old_mark; ++r) {
                if ((free_target_rows >> r) & 1) {
                    std::fill(want.begin() + r * 512, want.begin() + (r + 1) * 512, 0xFF);
                }
            }
            EXPECT_EQ(page_in_flash(kTarget), want) << name;
            EXPECT_EQ(page_in_flash(kScratch), kErased) << name;
        }
    }
    free_target_rows = 0;
}
