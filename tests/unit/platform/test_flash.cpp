// The flash model through the flash map: geometry, NOR rules, range checks, faults, the file.
#include "fixture.h"

#include <tw/flash_model.h>
#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>

#include <fcntl.h>
#include <posix_board_if.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Flash : platformBoard {
    const flash_area *fa = nullptr;
    void SetUp() override {
        platformBoard::SetUp();
        // Memory takes the place of a drive file, so a test touches the disk only if it opens a
        // file itself.
        tw_flash_use_memory();
        ASSERT_EQ(flash_area_open(0, &fa), 0);
    }
    std::vector<uint8_t> read(off_t off, size_t len) {
        std::vector<uint8_t> v(len);
        // EXPECT rather than ASSERT, since an ASSERT returns without a value and cannot stand in a
        // function that returns one.
        EXPECT_EQ(flash_area_read(fa, off, v.data(), len), 0);
        return v;
    }
};
using platformFlash = Flash;

TEST_F(platformFlash, AreaZeroIsTheWholeDeviceWithUniformPages) {
    EXPECT_EQ(fa->fa_off, 0);
    EXPECT_EQ(fa->fa_size, 1048576u);
    const device *dev = flash_area_get_device(fa);
    ASSERT_TRUE(device_is_ready(dev));
    EXPECT_EQ(flash_get_parameters(dev)->erase_value, 0xFF);
    flash_pages_info first, last;
    ASSERT_EQ(flash_get_page_info_by_offs(dev, fa->fa_off, &first), 0);
    // The size is 256 pages of 4096 bytes. 512 bytes before the end is 0xFFE00, in the middle of
    // page 255, and the answer must be that page's start, 0xFF000.
    ASSERT_EQ(flash_get_page_info_by_offs(dev, fa->fa_off + off_t(fa->fa_size) - 512, &last), 0);
    EXPECT_EQ(first.start_offset, 0);
    EXPECT_EQ(first.size, 4096u);
    EXPECT_EQ(last.start_offset, 0xFF000);
    EXPECT_EQ(last.index, 255u);
    EXPECT_EQ(flash_get_page_count(dev), 256u);
    // An offset equal to the size is already outside.
    EXPECT_EQ(flash_get_page_info_by_offs(dev, 1048576, &last), -EINVAL);
    const flash_area *other = nullptr;
    EXPECT_EQ(flash_area_open(1, &other), -ENOENT);
}

TEST_F(platformFlash, WritesOnlyGoToErasedBytesAndErasesRestorePages) {
    EXPECT_EQ(read(0x1000, 8), std::vector<uint8_t>(8, 0xFF));
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(flash_area_write(fa, 0x1000, data, 4), 0);
    // Over a written byte: refused whole, even where the rest is erased.
    EXPECT_EQ(flash_area_write(fa, 0x1000, data, 8), -EIO);
    EXPECT_EQ(read(0x1000, 8), (std::vector<uint8_t>{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
    // This succeeds only because the refused write left the second four bytes erased.
    ASSERT_EQ(flash_area_write(fa, 0x1004, data + 4, 4), 0);
    EXPECT_EQ(read(0x1000, 8), std::vector<uint8_t>(data, data + 8));
    // The argument is a page index: 0x1000 / 4096 = 1.
    EXPECT_EQ(tw_flash_erase_count(1), 0u);
    ASSERT_EQ(flash_area_erase(fa, 0x1000, 4096), 0);
    EXPECT_EQ(read(0x1000, 8), std::vector<uint8_t>(8, 0xFF));
    EXPECT_EQ(tw_flash_erase_count(1), 1u);
    ASSERT_EQ(flash_area_write(fa, 0x1000, data, 8), 0);
}

TEST_F(platformFlash, BadRangesAndAlignmentAreErrors) {
    uint8_t buf[8] = {};
    // 1048574 with 4 bytes starts inside and ends two past the end. 4 + SIZE_MAX wraps round to 3,
    // so a check that simply adds offset and length would let it through.
    struct Case {
        off_t off;
        size_t len;
    } reads[] = {{-1, 1}, {1048576, 1}, {1048574, 4}, {0, 1048577}, {4, SIZE_MAX}};
    for (const Case &c : reads) {
        // buf has 8 bytes, so longer reads are cut to 8 and then succeed; the two oversized rows
        // test their full length only on write and erase, which must refuse it before using buf.
        EXPECT_EQ(flash_area_read(fa, c.off, buf, c.len > 8 ? 8 : c.len), c.len > 8 ? 0 : -EINVAL) << c.off;
        EXPECT_EQ(flash_area_write(fa, c.off, buf, c.len), -EINVAL) << c.off;
        EXPECT_EQ(flash_area_erase(fa, c.off, c.len), -EINVAL) << c.off;
    }
    EXPECT_EQ(flash_area_write(fa, 2, buf, 4), -EINVAL);  // not on a 4-byte boundary
    EXPECT_EQ(flash_area_write(fa, 0, buf, 3), -EINVAL);
    EXPECT_EQ(flash_area_erase(fa, 512, 4096), -EINVAL);  // not a whole page
    EXPECT_EQ(flash_area_erase(fa, 0, 100), -EINVAL);
    // An empty read right at the end is allowed, though one byte there is not.
    EXPECT_EQ(flash_area_read(fa, 1048576, buf, 0), 0);
}

TEST_F(platformFlash, InjectedFaultsFailTheOperationsThatCoverTheirOffset) {
    const uint8_t data[4] = {9, 9, 9, 9};
    // The arguments are the operations, the offset, how often to fail and the error, where 0
    // stands for -EIO. Offset 0x2002 lies inside the word at 0x2000, so a write of that word meets
    // it and one at 0x2004 does not.
    ASSERT_EQ(tw_flash_inject_fault(TW_FLASH_OP_WRITE, 0x2002, 1, 0), 0);
    EXPECT_EQ(flash_area_write(fa, 0x2004, data, 4), 0);  // does not cover the offset
    EXPECT_EQ(flash_area_write(fa, 0x2000, data, 4), -EIO);
    EXPECT_EQ(read(0x2000, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(flash_area_write(fa, 0x2000, data, 4), 0);  // the fault was used up
    // Operations combine as bits, and a given error comes back unchanged.
    ASSERT_EQ(tw_flash_inject_fault(TW_FLASH_OP_READ | TW_FLASH_OP_ERASE, 0x3000, UINT32_MAX, -EBUSY), 0);
    uint8_t buf[4];
    for (int i = 0; i < 3; i++) EXPECT_EQ(flash_area_read(fa, 0x3000, buf, 4), -EBUSY);
    EXPECT_EQ(flash_area_erase(fa, 0x3000, 4096), -EBUSY);
    // A failed erase does not count as wear.
    EXPECT_EQ(tw_flash_erase_count(3), 0u);
    tw_flash_clear_faults();
    EXPECT_EQ(flash_area_read(fa, 0x3000, buf, 4), 0);
}

// A cut lets the given number of writes and erases through and then stops every later one, reads
// still working; with timing on, writes and erases take simulated time.
TEST_F(platformFlash, ACutStopsLaterWritesAndErasesAndTimingTakesSimulatedTime) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Writes and erases draw on the same budget: the write and the erase below use up both, and
    // the next of either kind fails.
    tw_flash_cut_after(2);
    EXPECT_EQ(flash_area_write(fa, 0x4000, data, 4), 0);
    EXPECT_EQ(flash_area_erase(fa, 0x5000, 4096), 0);
    EXPECT_EQ(flash_area_write(fa, 0x4004, data, 4), -EIO);
    EXPECT_EQ(flash_area_erase(fa, 0x4000, 4096), -EIO);
    EXPECT_EQ(read(0x4000, 8), (std::vector<uint8_t>{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(us_now(), 0u);  // no timing by default
    // This lifts the cut as well as injected faults; the write below depends on it.
    tw_flash_clear_faults();
    tw_flash_set_timing(true);
    // Both totals already include the operations above, so the checks compare differences.
    uint32_t writes = tw_flash_writes(), erases = tw_flash_erases();
    ASSERT_EQ(flash_area_write(fa, 0x4004, data, 4), 0);
    EXPECT_EQ(us_now(), 41u);
    // 8192 bytes are two pages at 85000 us each, which brings the clock from 41 to 170041 us; the
    // erase total also counts pages, not calls.
    ASSERT_EQ(flash_area_erase(fa, 0x4000, 8192), 0);
    EXPECT_EQ(us_now(), 41u + 2 * 85000u);
    EXPECT_EQ(tw_flash_writes() - writes, 1u);
    EXPECT_EQ(tw_flash_erases() - erases, 2u);
    tw_flash_set_timing(false);
}

// The process id keeps test programs that run side by side out of each other's files.
std::string temp_path(const char *name) {
    return testing::TempDir() + "tw_flash_" + name + "_" + std::to_string(getpid());
}

TEST_F(platformFlash, TheFileIsExactlyTheFlashAndOutlivesTheProcess) {
    std::string path = temp_path("persist");
    unlink(path.c_str());
    // The child does the writing and reports a failed step by its own status: 10 for the open, 11
    // for the erase or write.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (tw_flash_open_file(path.c_str()) != 0) _exit(10);
        const uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        if (flash_area_erase(fa, 0x4000, 4096) != 0 || flash_area_write(fa, 0x4010, data, 4) != 0) _exit(11);
        // The child leaves by the platform's exit without closing the flash, and its bytes must be
        // in the file all the same.
        posix_exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1048576);
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<uint8_t> raw(1048576);
    ASSERT_EQ(::read(fd, raw.data(), raw.size()), 1048576);
    close(fd);
    // None of the four bytes written is 0xFF, so a count of exactly 4 means the rest of the new
    // file was filled as erased flash, not with zeros.
    size_t not_erased = 0;
    for (uint8_t b : raw) not_erased += b != 0xFF;
    EXPECT_EQ(not_erased, 4u);
    EXPECT_EQ(raw[0x4010], 0xDE);
    EXPECT_EQ(raw[0x4013], 0xEF);
    // This process opens the same drive and sees the other's bytes.
    ASSERT_EQ(tw_flash_open_file(path.c_str()), 0);
    EXPECT_EQ(read(0x4010, 4), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    tw_flash_close();
    unlink(path.c_str());
}

TEST_F(platformFlash, OnlyAnEmptyFileOrOneOfTheFlashSizeIsTaken) {
    std::string path = temp_path("sizes");
    // The last two sizes are one byte short of the flash and one byte over.
    for (size_t size : {size_t(2), size_t(4096), size_t(1048575), size_t(1048577)}) {
        std::string bytes(size, 'p');
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(write(fd, bytes.data(), size), ssize_t(size));
        close(fd);
        EXPECT_EQ(tw_flash_open_file(path.c_str()), -EINVAL) << size;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(size_t(st.st_size), size);  // left as it was
    }
    // Cut to nothing, the same file is taken as a new drive and reads as erased.
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    ASSERT_EQ(tw_flash_open_file(path.c_str()), 0);
    EXPECT_EQ(read(0, 4), std::vector<uint8_t>(4, 0xFF));
    tw_flash_close();
    unlink(path.c_str());
    EXPECT_EQ(tw_flash_open_file(testing::TempDir().c_str()), -EISDIR);
    EXPECT_LT(tw_flash_open_file("/nonexistent-dir/flash.bin"), 0);
}

TEST_F(platformFlash, AFileInUseIsRefusedAndNeverTakesAStandardStream) {
    // Static, so that the lambdas can name it without a capture.
    static std::string path;
    path = temp_path("lock");
    unlink(path.c_str());
    ASSERT_EQ(tw_flash_open_file(path.c_str()), 0);
    EXPECT_EQ(exit_status_of([] { _exit(tw_flash_open_file(path.c_str()) == -EBUSY ? 0 : 1); }), 0);
    // The parent must let go of the file, or the next child would get -EBUSY too.
    tw_flash_close();
    EXPECT_EQ(exit_status_of([] {
                  // With descriptor 0 closed, a plain open would return 0 as the lowest free one.
                  // F_GETFD gives -1 on a closed descriptor, so status 0 means the drive was
                  // placed elsewhere, 2 that it took standard input.
                  close(STDIN_FILENO);
                  if (tw_flash_open_file(path.c_str()) != 0) _exit(1);
                  _exit(fcntl(STDIN_FILENO, F_GETFD) == -1 ? 0 : 2);
              }),
              0);
    unlink(path.c_str());
}

}  // namespace
