// File data: reading, writing, seeking, growing, truncating, full volumes, fast seek.
#include <gtest/gtest.h>

#include "ramdisk.h"

namespace {

// A fixture object is built anew for each test, so the tests share no files. The volume is 4096
// sectors, or 2 MiB. A failed ASSERT in SetUp keeps the test body from running on an unmounted
// volume.
struct fatfsFat : ::testing::Test {
    Volume v{4096};
    void SetUp() override {
        ASSERT_EQ(v.mkfs(FM_FAT | FM_SFD), FR_OK);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
    }
};

TEST_F(fatfsFat, SeekAndPartialIoAcrossSectorsAndClusters) {
    std::string data = pattern(5000, 1);
    ASSERT_EQ(write_file(&v.fs, "/d.bin", data), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/d.bin", FA_READ), FR_OK);
    // The offsets sit on both sides of sector borders and jump backwards as well as forwards, so a
    // buffer left from the previous read must not be served again.
    for (size_t pos : {4999u, 0u, 511u, 512u, 1023u, 3000u, 1u}) {
        ASSERT_EQ(f_lseek(&f, pos), FR_OK);
        char buf[700];
        UINT br;
        ASSERT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
        // From 4999 there is one byte left, while from 3000 the full 700 come back and cross a
        // sector border.
        ASSERT_EQ(br, std::min<size_t>(700, 5000 - pos));
        EXPECT_EQ(std::string(buf, br), data.substr(pos, br)) << pos;
        EXPECT_EQ(f_tell(&f), pos + br);
    }
    // Read-only: a seek past the end stops at the end.
    ASSERT_EQ(f_lseek(&f, 9000), FR_OK);
    EXPECT_EQ(f_tell(&f), 5000u);
    UINT bw;
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    // Closing clears the handle's volume pointer, which is how the read below is recognised as
    // using a dead handle.
    EXPECT_EQ(f.obj.fs, nullptr);
    UINT br;
    char c;
    EXPECT_EQ(f_read(&f, &c, 1, &br), FR_INVALID_OBJECT);
}

TEST_F(fatfsFat, SeekPastEndOfWritableFileGrowsItWithZeros) {
    // Leave stale bytes in free space first, so that a grown file would show them.
    ASSERT_EQ(write_file(&v.fs, "/old", std::string(8192, 'Z')), FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/old"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/g", FA_READ | FA_WRITE | FA_CREATE_NEW), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, "ab", 2, &bw), FR_OK);
    // The seek alone must move the size to 3000; the write after it only adds two bytes.
    ASSERT_EQ(f_lseek(&f, 3000), FR_OK);
    EXPECT_EQ(f_tell(&f), 3000u);
    EXPECT_EQ(f_size(&f), 3000u);
    ASSERT_EQ(f_write(&f, "cd", 2, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::string back;
    ASSERT_EQ(read_file(&v.fs, "/g", &back), FR_OK);
    // Offsets 2 to 2999 are the 2998 bytes the seek added. A 'Z' among them would mean a reused
    // cluster, or the rest of a sector, was not cleared.
    EXPECT_EQ(back, "ab" + std::string(2998, '\0') + "cd");
}

TEST_F(fatfsFat, SyncOpenWritesBackEveryFileOpenForWriting) {
    ASSERT_EQ(write_file(&v.fs, "/r.bin", "read"), FR_OK);
    std::string a = pattern(3000, 2), b = pattern(700, 3);
    FIL fa, fb, fr;
    UINT n;
    ASSERT_EQ(f_open(&v.fs, &fa, "/a.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // A read-only handle is opened between the two writers, so the sync has to pass over it and
    // still reach the other file.
    ASSERT_EQ(f_open(&v.fs, &fr, "/r.bin", FA_READ), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &fb, "/b.bin", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
    // Neither length is a multiple of 512: 3000 leaves 440 bytes in its last sector and 700 leaves
    // 188. Such a tail can wait in the handle's buffer, so the image is whole only if the sync
    // writes it out.
    ASSERT_EQ(f_write(&fa, a.data(), (UINT)a.size(), &n), FR_OK);
    ASSERT_EQ(f_write(&fb, b.data(), (UINT)b.size(), &n), FR_OK);
    ASSERT_EQ(f_sync_open(&v.fs), FR_OK);
    // The image as it stands, the files still open: clean, with both files whole.
    std::string why;
    EXPECT_EQ(fsck_image(v.disk.data, false, &why, "syncopen.img"), 0) << why;
    // A second volume mounted from the copied bytes knows nothing of the open handles or buffers,
    // so it sees just what reached the disk.
    Volume copy;
    copy.disk.data = v.disk.data;
    ASSERT_EQ(f_mount(&copy.fs), FR_OK);
    std::string back;
    ASSERT_EQ(read_file(&copy.fs, "/a.bin", &back), FR_OK);
    EXPECT_TRUE(same_bytes(back, a));
    ASSERT_EQ(read_file(&copy.fs, "/b.bin", &back), FR_OK);
    EXPECT_TRUE(same_bytes(back, b));
    // The files stay open and go on.
    ASSERT_EQ(f_write(&fa, "z", 1, &n), FR_OK);
    EXPECT_EQ(f_close(&fa), FR_OK);
    EXPECT_EQ(f_close(&fb), FR_OK);
    EXPECT_EQ(f_close(&fr), FR_OK);
    ASSERT_EQ(read_file(&v.fs, "/a.bin", &back), FR_OK);
    EXPECT_TRUE(same_bytes(back, a + "z"));
}

TEST_F(fatfsFat, AppendTruncateAndOverwrite) {
    ASSERT_EQ(write_file(&v.fs, "/a.txt", "hello"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/a.txt", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(f_tell(&f), 5u);
    UINT bw;
    ASSERT_EQ(f_write(&f, " world", 6, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::string back;
    ASSERT_EQ(read_file(&v.fs, "/a.txt", &back), FR_OK);
    EXPECT_EQ(back, "hello world");
    ASSERT_EQ(f_open(&v.fs, &f, "/a.txt", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 4), FR_OK);
    // Truncation cuts at the current position, so the seek to 4 decides that "hell" remains of
    // "hello world".
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(read_file(&v.fs, "/a.txt", &back), FR_OK);
    EXPECT_EQ(back, "hell");
    ASSERT_EQ(write_file(&v.fs, "/a.txt", "w"), FR_OK);  // create-always truncates
    ASSERT_EQ(read_file(&v.fs, "/a.txt", &back), FR_OK);
    EXPECT_EQ(back, "w");
}

TEST_F(fatfsFat, FullVolumeGivesShortWriteAndFreesOnUnlink) {
    DWORD free0;
    ASSERT_EQ(f_getfree(&v.fs, &free0), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string chunk = pattern(65536, 2);
    UINT bw = 0;
    uint64_t total = 0;
    do {
        // Running out of space is reported as FR_OK with a short count, so that count ends the
        // loop and is still added to the total.
        ASSERT_EQ(f_write(&f, chunk.data(), (UINT)chunk.size(), &bw), FR_OK);
        total += bw;
    } while (bw == chunk.size());
    // All of the free clusters must have gone to data. The new name costs none, because this root
    // directory lies outside the cluster area.
    EXPECT_EQ(total, (uint64_t)free0 * 512 * v.fs.csize);
    ASSERT_EQ(f_close(&f), FR_OK);
    DWORD nfree;
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // The root still has room for an entry, but a directory needs a cluster of its own and none is
    // left.
    EXPECT_EQ(f_mkdir(&v.fs, "/nomore"), FR_DENIED);
    ASSERT_EQ(f_unlink(&v.fs, "/big"), FR_OK);
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, free0);
}

TEST_F(fatfsFat, FastSeekMapProtocol) {
    // Interleave two growing files so that each one is fragmented.
    FIL a, b;
    ASSERT_EQ(f_open(&v.fs, &a, "/a", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &b, "/b", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string da = pattern(20 * 1024, 4), db = pattern(20 * 1024, 5);
    UINT bw;
    for (size_t i = 0; i < da.size(); i += 1024) {
        ASSERT_EQ(f_write(&a, da.data() + i, 1024, &bw), FR_OK);
        ASSERT_EQ(f_write(&b, db.data() + i, 1024, &bw), FR_OK);
    }
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);

    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/a", FA_READ), FR_OK);
    DWORD small[2] = {2, 0};
    f.cltbl = small;
    // When the table is too small, the call puts the length it needs into word 0, so a two-word
    // table serves to ask for the size.
    EXPECT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    DWORD need = small[0];
    // The 20 KiB file was written in 1 KiB turns with /b, which gives 20 fragments of two words
    // each. The length word and the closing zero make 42.
    EXPECT_EQ(need, 2 + 2 * 20u);  // one fragment per 1 KiB cluster
    std::vector<DWORD> tbl(need + 1);
    // The table is offered one word larger than needed, so reading back 42 instead of 43 shows
    // that word 0 was replaced by the length in use.
    tbl[0] = need + 1;
    f.cltbl = tbl.data();
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_OK);
    EXPECT_EQ(tbl[0], need);
    // 20480 is exactly the end of the file and gives an empty read. 30000 is beyond it and must
    // stop at the same place, since the file is open for reading only.
    for (size_t pos : {15000u, 100u, 19999u, 1024u, 20480u, 30000u}) {
        ASSERT_EQ(f_lseek(&f, pos), FR_OK);
        size_t at = std::min<size_t>(pos, 20480);
        EXPECT_EQ(f_tell(&f), at);
        char buf[1500];
        UINT br;
        ASSERT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
        EXPECT_EQ(std::string(buf, br), da.substr(at, br)) << pos;
    }
    f_close(&f);

    FIL e;
    ASSERT_EQ(write_file(&v.fs, "/empty", ""), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &e, "/empty", FA_READ), FR_OK);
    DWORD two[2] = {2, 0};
    e.cltbl = two;
    EXPECT_EQ(f_lseek(&e, CREATE_LINKMAP), FR_OK);
    // A file without clusters has no fragments, so the length word and the closing zero are enough
    // and two words do not fail.
    EXPECT_EQ(two[0], 2u);
    f_close(&e);
}

TEST(fatfsFiles, Fat32FreeSpaceComesFromFsInfo) {
    // FAT32 needs at least 65525 clusters, which 72000 sectors can give only with one sector per
    // cluster.
    Volume v(72000);
    ASSERT_EQ(v.mkfs(FM_FAT32 | FM_SFD), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/x", pattern(10000, 9)), FR_OK);
    DWORD nfree;
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    // A remount trusts FSInfo: reads at most a few sectors, never the whole FAT.
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    // The count is taken after the mount, so only the reads of f_getfree are measured. At 128
    // entries a sector, counting the FAT of a volume this size would take more than 500.
    unsigned long reads = v.disk.reads;
    DWORD again;
    ASSERT_EQ(f_getfree(&v.fs, &again), FR_OK);
    EXPECT_EQ(again, nfree);
    EXPECT_LE(v.disk.reads - reads, 2u);
}

}  // namespace
