// Formatting and mounting: every FAT type, bare, behind an MBR and inside a partition entry.
#include <gtest/gtest.h>

#include "ramdisk.h"

namespace {

// One row per volume to format. The row fixes the medium size, the mkfs options and the placement,
// and fs_type is what the mount must detect afterwards. name goes into the test name and into the
// image's file name, so it has to be unique and fit both.
struct FormatCase {
    const char *name;
    uint32_t sectors;
    BYTE opt;
    uint8_t part;  // 0: the kit places the volume; 1: inside a prepared partition entry
    BYTE fs_type;
};

// Builds a table with only the first of the four entries filled in. The rest of the sector is
// zeroed, so the other slots read as empty. Start and count are stored low byte first: a count of
// 2040 (0x7F8) becomes F8 07 00 00 at bytes 12 to 15 of the entry.
void make_partition_table(RamDisk &d, uint32_t start, uint32_t count) {
    uint8_t *m = d.sector(0);
    std::memset(m, 0, 512);
    uint8_t *e = m + 446;
    e[4] = 0x06;
    for (int i = 0; i < 4; i++) e[8 + i] = (uint8_t)(start >> (8 * i));
    for (int i = 0; i < 4; i++) e[12 + i] = (uint8_t)(count >> (8 * i));
    m[510] = 0x55;
    m[511] = 0xAA;
}

class fatfsFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(fatfsFormat, MountsWritesAndPassesFsck) {
    const FormatCase &c = GetParam();
    Volume v(c.sectors);
    // The table has to exist before mkfs runs, because mkfs then formats inside the entry that
    // attach(1) selects. Sector 0 holds the table, so the partition gets one sector less than the
    // medium: 2041 sectors leave 2040, starting at sector 1.
    if (c.part) {
        make_partition_table(v.disk, 1, c.sectors - 1);
        v.attach(1);
    }
    ASSERT_EQ(v.mkfs(c.opt), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.fs_type, c.fs_type);
    DWORD nfree = 0;
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    // n_fatent counts FAT entries, and the first two belong to no cluster, hence the minus 2. On
    // FAT32 the root directory is itself a cluster chain and already uses one cluster; on FAT12
    // and FAT16 it lies outside the data area.
    EXPECT_EQ(nfree, v.fs.n_fatent - 2 - (c.fs_type == FS_FAT32 ? 1 : 0));
    ASSERT_EQ(f_mkdir(&v.fs, "/lib"), FR_OK);
    std::string data = pattern(70000, 3);
    ASSERT_EQ(write_file(&v.fs, "/lib/A long file name.bin", data), FR_OK);
    ASSERT_EQ(f_setlabel(&v.fs, "TARNWICK"), FR_OK);
    std::string back;
    ASSERT_EQ(read_file(&v.fs, "/LIB/a LONG file NAME.bin", &back), FR_OK);
    EXPECT_EQ(back, data);
    DWORD nfree2 = 0;
    ASSERT_EQ(f_getfree(&v.fs, &nfree2), FR_OK);
    EXPECT_LT(nfree2, nfree);

    // Everything the kit can prove by itself has been checked by now, so a host without the tool
    // still gets that part before the skip.
    if (!have_tool("fsck.fat")) GTEST_SKIP() << "fsck.fat missing (tools/deps.sh installs dosfstools)";
    std::string img = scratch_path(std::string("fmt-") + c.name + ".img");
    ASSERT_TRUE(v.disk.save(img));
    std::string out;
    // fsck.fat wants the bare volume: cut it out of the image when it sits in a partition.
    uint32_t base = v.fs.volbase;
    // volbase is a sector number, which is why dd uses bs=512 and skip=base. It is 0 for a bare
    // volume, and the image is then checked as it is.
    if (base) {
        std::string part = img + ".part";
        ASSERT_EQ(run("dd if=" + img + " of=" + part + " bs=512 skip=" + std::to_string(base) + " status=none"), 0);
        img = part;
    }
    int rc = run("fsck.fat -n " + img, &out);
    EXPECT_EQ(rc, 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Types, fatfsFormat,
                         ::testing::Values(FormatCase{"fat12_sfd", 2048, FM_FAT | FM_SFD, 0, FS_FAT12},
                                           FormatCase{"fat12_mbr", 2048, FM_FAT, 0, FS_FAT12},
                                           FormatCase{"fat12_part", 2041, FM_ANY, 1, FS_FAT12},
                                           FormatCase{"fat16_sfd", 40000, FM_FAT | FM_SFD, 0, FS_FAT16},
                                           FormatCase{"fat16_mbr", 40000, FM_ANY, 0, FS_FAT16},
                                           FormatCase{"fat32_sfd", 72000, FM_FAT32 | FM_SFD, 0, FS_FAT32},
                                           FormatCase{"fat32_mbr", 72000, FM_FAT32, 0, FS_FAT32},
                                           FormatCase{"fat32_part", 72001, FM_FAT32, 1, FS_FAT32}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(fatfsFormat, BlankMediumHasNoFileSystem) {
    Volume v(2048);
    EXPECT_EQ(f_mount(&v.fs), FR_NO_FILESYSTEM);
}

TEST(fatfsFormat, TypeThatDoesNotFitIsAborted) {
    Volume small(2048);
    // FAT32 needs at least 65525 clusters, and 2048 sectors cannot give that many even at one
    // sector each.
    EXPECT_EQ(small.mkfs(FM_FAT32 | FM_SFD), FR_MKFS_ABORTED);  // far too few clusters
    Volume none(2048);
    none.attach(2);  // partition entry 2 is empty
    EXPECT_EQ(none.mkfs(FM_ANY), FR_MKFS_ABORTED);
}

TEST(fatfsFormat, NotReadyAndWriteProtectedDrives) {
    Volume v(2048);
    ASSERT_EQ(v.mkfs(FM_ANY), FR_OK);
    v.disk.status = STA_NOINIT;
    EXPECT_EQ(f_mount(&v.fs), FR_NOT_READY);
    // The assignment replaces the whole status, so the not-ready flag goes away and only write
    // protection remains.
    v.disk.status = STA_PROTECT;
    EXPECT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(f_mkdir(&v.fs, "/x"), FR_WRITE_PROTECTED);
    FIL f;
    EXPECT_EQ(f_open(&v.fs, &f, "/y", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    FILINFO fi{};
    // /y does not exist, as the f_stat below confirms, so this result shows that write protection
    // is reported ahead of a missing file.
    EXPECT_EQ(f_utime(&v.fs, "/y", &fi), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(&v.fs, "X"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_stat(&v.fs, "/y", &fi), FR_NO_FILE);  // reading still works
}

TEST(fatfsFormat, ClusterSizeFollowsTheRequest) {
    Volume v(40000);
    ASSERT_EQ(v.mkfs(FM_FAT | FM_SFD, 2048), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.csize, 4);
    // 3000 is neither a power of two nor a multiple of the 512-byte sector, while 2048 above gives
    // 4 sectors per cluster.
    EXPECT_EQ(v.mkfs(FM_FAT | FM_SFD, 3000), FR_INVALID_PARAMETER);
}

}  // namespace
