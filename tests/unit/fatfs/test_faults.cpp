// Faults found by driving the kit from outside: each case once lost data, a name or a volume.
#include <gtest/gtest.h>

#include <memory>

#include "harness.h"

namespace {

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used straight in a
// test body. Inside a helper it would end only the helper and the test would run on.
#define NEED_EXFAT()                                                                                                   \
    if (!have_exfat_tools()) GTEST_SKIP() << "exfatprogs missing (tools/deps.sh installs it)"

// The checks are EXPECT because ASSERT needs a function returning void. A failed format or mount
// is therefore reported, yet the volume still comes back and the test goes on with it.
std::unique_ptr<Volume> fat_volume(uint32_t sectors, BYTE opt = FM_FAT | FM_SFD, DWORD au = 0) {
    auto v = std::make_unique<Volume>(sectors);
    EXPECT_EQ(v->mkfs(opt, au), FR_OK);
    EXPECT_EQ(f_mount(&v->fs), FR_OK);
    return v;
}

std::unique_ptr<Volume> exfat_volume(uint32_t kib, uint32_t cluster) {
    auto v = std::make_unique<Volume>();
    EXPECT_TRUE(make_exfat(*v, kib, cluster));
    EXPECT_EQ(f_mount(&v->fs), FR_OK);
    return v;
}

bool is_exfat(const Volume &v) {
    return v.fs.fs_type == FS_EXFAT;
}

// Without the matching fsck on the machine this returns with nothing checked, so a pass there says
// nothing about the image.
void expect_clean(Volume &v) {
    if (!have_tool(is_exfat(v) ? "fsck.exfat" : "fsck.fat")) return;
    std::string out;
    EXPECT_EQ(fsck_image(v.disk.data, is_exfat(v), &out), 0) << out;
}

// A short write returns FR_OK from f_write with bw below the requested count. It is turned into
// FR_DENIED here so that a caller's single FR_OK check covers both the error and the missing
// bytes.
FRESULT write_at(FIL *f, FSIZE_t at, const std::string &data) {
    FRESULT r = f_lseek(f, at);
    UINT bw = 0;
    if (r == FR_OK) r = f_write(f, data.data(), (UINT)data.size(), &bw);
    return r == FR_OK && bw != data.size() ? FR_DENIED : r;
}

// Fills the volume with one file; its size.
FSIZE_t fill(FATFS *fs, const char *path) {
    FIL f;
    EXPECT_EQ(f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string chunk = pattern(4096, 99);
    UINT bw;
    // A full volume shows up as FR_OK with a short count, which is what ends the loop. The last
    // chunk may still have stored some bytes, so the size need not be a multiple of 4096.
    do EXPECT_EQ(f_write(&f, chunk.data(), (UINT)chunk.size(), &bw), FR_OK);
    while (bw == chunk.size());
    EXPECT_EQ(f_close(&f), FR_OK);
    // The size is read from the handle after the close, so f_close must leave it in place.
    return f_size(&f);
}

// The count is in 512-byte sectors for FAT and in KiB for exFAT, hence the halving: 2880 sectors
// become 1440 KiB. Without the exFAT tools the list holds the FAT volume alone, and the tests
// looping over it still run.
std::vector<std::unique_ptr<Volume>> both_kinds(uint32_t sectors, uint32_t exfat_cluster = 4096) {
    std::vector<std::unique_ptr<Volume>> vs;
    vs.push_back(fat_volume(sectors));
    if (have_exfat_tools()) vs.push_back(exfat_volume(sectors / 2, exfat_cluster));
    return vs;
}

TEST(fatfsFaults, NameOfTheLongestLengthIsFoundListedAndNeverDuplicated) {
    // 255 characters need 20 long-name entries of 13 characters plus the short one on FAT, or 17
    // name entries of 15 plus two on exFAT. At 32 bytes an entry, either set is longer than one
    // 512-byte sector.
    std::string name = "/" + std::string(255, 'y');
    for (auto &v : both_kinds(2880)) {
        FATFS *fs = &v->fs;
        ASSERT_EQ(write_file(fs, name.c_str(), "one"), FR_OK);
        FILINFO fi;
        ASSERT_EQ(f_stat(fs, name.c_str(), &fi), FR_OK) << (int)fs->fs_type;
        EXPECT_EQ(std::string(fi.fname), name.substr(1));
        // If the lookup missed the existing name, this write would create a second set beside the
        // first, and the listing below would hold the name twice.
        ASSERT_EQ(write_file(fs, name.c_str(), "two"), FR_OK);
        EXPECT_EQ(list_dir(fs, "/"), std::vector<std::string>{name.substr(1)});
        std::string back;
        ASSERT_EQ(read_file(fs, name.c_str(), &back), FR_OK);
        EXPECT_EQ(back, "two");
        expect_clean(*v);
        if (!is_exfat(*v) && have_tool("mdir")) {
            std::string img = scratch_path("lfn255.img"), out;
            ASSERT_TRUE(v->disk.save(img));
            ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mdir -b -i " + img + " ::/", &out), 0) << out;
            // mdir reads the image with code of its own, so a long name that only this driver
            // could read back would fail here.
            EXPECT_EQ(out, "::/" + name.substr(1) + "\n");
        }
        ASSERT_EQ(f_unlink(fs, name.c_str()), FR_OK);
        EXPECT_EQ(list_dir(fs, "/"), std::vector<std::string>{});
    }
}

// Builds a fast-seek table for an open file.
std::vector<DWORD> link_map(FIL *f) {
    std::vector<DWORD> tbl(64, 0);
    tbl[0] = 64;
    f->cltbl = tbl.data();
    EXPECT_EQ(f_lseek(f, CREATE_LINKMAP), FR_OK);
    return tbl;
}

TEST(fatfsFaults, TruncateInFastSeekModeNeverWritesIntoFreedClusters) {
    for (auto &v : both_kinds(2880)) {
        FATFS *fs = &v->fs;
        ASSERT_EQ(write_file(fs, "/a", pattern(6000, 1)), FR_OK);
        // With the rest of the volume taken, the only clusters /b can get later are those /a gives
        // up.
        fill(fs, "/filler");
        FIL a;
        ASSERT_EQ(f_open(fs, &a, "/a", FA_READ | FA_WRITE), FR_OK);
        std::vector<DWORD> tbl = link_map(&a);
        ASSERT_EQ(f_lseek(&a, 0), FR_OK);
        // The table still lists the clusters that this call frees. A later write that looked its
        // cluster up there would land in whatever file owns them by then.
        ASSERT_EQ(f_truncate(&a), FR_OK);
        ASSERT_EQ(write_file(fs, "/b", pattern(5000, 2)), FR_OK);  // takes /a's freed clusters
        UINT bw;  // more than the free space: the write is short and never spills over /b
        std::string more = pattern(6000, 3);
        // With 4096-byte exFAT clusters, the 6000 bytes of /a held two clusters and the 5000 bytes
        // of /b take both again, so nothing is left and bw is 0.
        ASSERT_EQ(f_write(&a, more.data(), (UINT)more.size(), &bw), FR_OK);
        EXPECT_LT(bw, more.size());
        ASSERT_EQ(f_close(&a), FR_OK);
        std::string back;
        ASSERT_EQ(read_file(fs, "/b", &back), FR_OK);
        EXPECT_TRUE(same_bytes(back, pattern(5000, 2)));
        ASSERT_EQ(read_file(fs, "/a", &back), FR_OK);
        EXPECT_TRUE(same_bytes(back, more.substr(0, bw)));
        expect_clean(*v);
    }
}

TEST(fatfsFaults, GrowingAFileInFastSeekModeKeepsTheHandleWorking) {
    for (auto &v : both_kinds(16384)) {
        FATFS *fs = &v->fs;
        FIL a, b;
        ASSERT_EQ(f_open(fs, &a, "/a", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_open(fs, &b, "/b", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        std::string da = pattern(6000, 4);
        // Alternating the writes splits /a. With 4096-byte clusters its first 3000 bytes go into
        // one cluster, /b takes the next, and the second 3000 bytes of /a fill the remaining 1096
        // and spill into a cluster beyond /b's.
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(write_at(&a, 3000 * i, da.substr(3000 * i, 3000)), FR_OK);
            ASSERT_EQ(write_at(&b, 3000 * i, pattern(3000, 5 + i)), FR_OK);
        }
        ASSERT_EQ(f_close(&a), FR_OK);
        ASSERT_EQ(f_close(&b), FR_OK);
        ASSERT_EQ(f_open(fs, &a, "/a", FA_READ | FA_WRITE), FR_OK);
        std::vector<DWORD> tbl = link_map(&a);
        std::string grow = pattern(20000, 6);
        // The table was built for 6000 bytes, and this takes the file to 26000. The clusters added
        // here are not in it, so the handle has to reach them some other way for the reads below.
        ASSERT_EQ(write_at(&a, 6000, grow), FR_OK);
        ASSERT_EQ(f_lseek(&a, 0), FR_OK);
        std::string back(26000, '\0');
        UINT br = 0;
        ASSERT_EQ(f_read(&a, back.data(), 26000, &br), FR_OK) << (int)fs->fs_type;
        EXPECT_EQ(br, 26000u);
        EXPECT_TRUE(same_bytes(back, da + grow));
        ASSERT_EQ(f_lseek(&a, 25000), FR_OK);  // a fast seek past what the table holds
        ASSERT_EQ(f_read(&a, back.data(), 1000, &br), FR_OK);
        // Offset 25000 in the file is 25000 - 6000 = 19000 in the grown part, whose last 1000
        // bytes are expected. A short read fails too, since the lengths would differ.
        EXPECT_TRUE(same_bytes(back.substr(0, br), grow.substr(19000)));
        ASSERT_EQ(f_close(&a), FR_OK);
        expect_clean(*v);
    }
}

TEST(fatfsFaults, Fat12WhoseFatIsExactlyBigEnoughMounts) {
    // 1022 clusters of 64 sectors need 1536 bytes of FAT: exactly three sectors.
    auto v = std::make_unique<Volume>(65447);
    ASSERT_EQ(v->mkfs(FM_FAT | FM_SFD, 32768), FR_OK);
    ASSERT_EQ(f_mount(&v->fs), FR_OK);
    EXPECT_EQ(v->fs.fs_type, FS_FAT12);
    // 1022 clusters plus the two reserved entries make 1024, and at one and a half bytes each that
    // is 1536 bytes, or 3 * 512. A mount check that asked for a single byte more would refuse this
    // volume.
    EXPECT_EQ(v->fs.n_fatent, 1024u);
    EXPECT_EQ(v->fs.fsize, 3u);
    ASSERT_EQ(write_file(&v->fs, "/x", pattern(100000, 7)), FR_OK);
    expect_clean(*v);
}

// Replays the recorded writes of an operation, cut after every one of them.
template <typename Check>
void each_cut(const std::vector<uint8_t> &before, const RamDisk &rec, Check check) {
    for (size_t n = 0; n <= rec.log.size(); n++) {
        Volume cut;
        cut.disk.data = image_after(before, rec, n);
        cut.attach();
        ASSERT_EQ(f_mount(&cut.fs), FR_OK) << "cut after " << n;
        check(cut, n);
    }
}

void expect_only_lost_clusters(Volume &v, size_t n, bool renaming = false) {
    if (!have_tool(is_exfat(v) ? "fsck.exfat" : "fsck.fat")) return;
    std::string out;
    // A failing fsck is accepted as long as its report has nothing left once the lost-cluster
    // complaints are filtered out. The renaming flag goes to that filter.
    if (fsck_image(v.disk.data, is_exfat(v), &out) != 0) {
        EXPECT_EQ(beyond_lost_clusters(out, renaming), "") << "cut after " << n << ":\n" << out;
    }
}

TEST(fatfsFaults, PowerCutDuringTruncateLeavesAtWorstLostClusters) {
    for (auto &v : both_kinds(4096)) {
        FATFS *fs = &v->fs;
        std::string old = pattern(100010, 8);
        ASSERT_EQ(write_file(fs, "/t", old), FR_OK);
        std::vector<uint8_t> before = v->disk.data;
        v->disk.recording = true;
        FIL f;
        ASSERT_EQ(f_open(fs, &f, "/t", FA_READ | FA_WRITE), FR_OK);
        ASSERT_EQ(f_lseek(&f, 30000), FR_OK);
        ASSERT_EQ(f_truncate(&f), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        v->disk.recording = false;
        // With a single recorded write the cuts would show only the state before and the state
        // after. At least two are needed for a state in between.
        ASSERT_GT(v->disk.log.size(), 1u);
        each_cut(before, v->disk, [&](Volume &cut, size_t n) {
            std::string back;
            ASSERT_EQ(read_file(&cut.fs, "/t", &back), FR_OK) << "cut after " << n;
            // The file must be whole at either its old or its new size. If clusters were freed
            // before the directory entry shrank, a cut between the two would leave 100010 bytes
            // claimed over a shorter chain, and the read above would fail.
            EXPECT_TRUE(back == old || back == old.substr(0, 30000)) << "cut after " << n << ": " << back.size();
            expect_only_lost_clusters(cut, n);
        });
    }
}

// Found by the long power-cut sweep: a directory that grows links its new cluster before the
// cluster's zeros are on the disk, and a cut in between shows the stale bytes as entries.
TEST(fatfsFaults, PowerCutWhileADirectoryGrowsShowsNoStaleEntries) {
    // Clusters of 512 bytes hold 16 entries, so the exFAT directory grows often. A 35-character
    // name takes five entries there, three for the name and two ahead of it, so three files use 15
    // and the fourth needs a new cluster.
    for (auto &v : both_kinds(4096, 512)) {
        FATFS *fs = &v->fs;
        ASSERT_EQ(f_mkdir(fs, "/d"), FR_OK);
        ASSERT_EQ(write_file(fs, "/junk", std::string(64 * 1024, ']')), FR_OK);  // freed, its bytes stay
        ASSERT_EQ(f_unlink(fs, "/junk"), FR_OK);
        std::vector<uint8_t> before = v->disk.data;
        v->disk.recording = true;
        int made = 0;
        // The limit on recorded writes matters because the image is rebuilt and mounted once per
        // write afterwards. It is tested between files, so the last file may go past 40.
        for (; made < 200 && v->disk.log.size() < 40; made++)  // past a few clusters of entries
            ASSERT_EQ(write_file(fs, ("/d/entry " + std::to_string(made) + " with a name of five entries").c_str(), ""),
                      FR_OK);
        v->disk.recording = false;
        each_cut(before, v->disk, [&](Volume &cut, size_t n) {
            // Stale bytes taken for entries would be listed under names made of the junk filling,
            // which do not start with "entry ".
            for (const std::string &name : list_dir(&cut.fs, "/d"))
                ASSERT_EQ(name.rfind("entry ", 0), 0u) << name << ", cut after " << n;
            expect_only_lost_clusters(cut, n);
        });
    }
}

TEST(fatfsFaults, ExfatClusterWorkCostsFewSectorWrites) {
    NEED_EXFAT();
    for (bool fragmented : {false, true}) {
        auto v = exfat_volume(24 * 1024, 4096);
        FATFS *fs = &v->fs;
        if (fragmented) {  // every other cluster taken by a small file first
            for (int i = 0; i < 300; i++) ASSERT_EQ(write_file(fs, ("/s" + std::to_string(i)).c_str(), "x"), FR_OK);
            // Removing the even-numbered files leaves 150 gaps of one cluster between those still
            // in use.
            for (int i = 0; i < 300; i += 2) ASSERT_EQ(f_unlink(fs, ("/s" + std::to_string(i)).c_str()), FR_OK);
        }
        std::string mib = pattern(1 << 20, 9);
        unsigned long w0 = v->disk.writes;
        FIL f;
        ASSERT_EQ(f_open(fs, &f, "/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        UINT bw;
        for (int i = 0; i < 8; i++) ASSERT_EQ(f_write(&f, mib.data(), (UINT)mib.size(), &bw), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        // 8 MiB is 16384 sectors of 512 bytes, which leaves the FAT, bitmap and directory writes.
        // The subtraction is unsigned, so a count below 16384 would wrap to a huge number and fail
        // the limit too.
        unsigned long extra = v->disk.writes - w0 - 16384;
        unsigned long w1 = v->disk.writes;
        ASSERT_EQ(f_unlink(fs, "/big"), FR_OK);
        unsigned long freeing = v->disk.writes - w1;
        // FAT32 spends about 256 writes on the FAT for the same 2048 clusters.
        EXPECT_LT(extra, fragmented ? 200u : 40u) << "writes beyond the data";
        EXPECT_LT(freeing, 20u) << "writes to free 8 MiB";
        expect_clean(*v);
    }
}

TEST(fatfsFaults, ExfatCutInsideARenameLeavesTheDirectoryReadable) {
    NEED_EXFAT();
    // Names of each length move the renamed set across the first sector's boundary.
    for (int pad = 1; pad <= 40; pad += 3) {
        auto v = exfat_volume(4096, 4096);
        FATFS *fs = &v->fs;
        ASSERT_EQ(write_file(fs, ("/" + std::string(pad, 'p')).c_str(), "pad"), FR_OK);
        ASSERT_EQ(write_file(fs, "/keep", "keep"), FR_OK);
        ASSERT_EQ(write_file(fs, "/old name", pattern(3000, 10)), FR_OK);
        std::vector<uint8_t> before = v->disk.data;
        v->disk.recording = true;
        ASSERT_EQ(f_rename(fs, "/old name", "/a new name that takes three entries"), FR_OK);
        v->disk.recording = false;
        // Between the new set's write and the old one's removal both names hold the data.
        each_cut(before, v->disk, [&](Volume &cut, size_t n) {
            std::vector<std::string> names = list_dir(&cut.fs, "/");
            FILINFO fi;
            bool was = f_stat(&cut.fs, "/old name", &fi) == FR_OK;
            bool now = f_stat(&cut.fs, "/a new name that takes three entries", &fi) == FR_OK;
            EXPECT_TRUE(was || now) << "pad " << pad << " cut after " << n;
            // The pad file and /keep make up the 2, and each bool adds one for a name that was
            // found. A half-written or half-removed set must not appear as a further name.
            EXPECT_EQ(names.size(), 2u + was + now) << "pad " << pad << " cut after " << n;
            std::string back;
            ASSERT_EQ(read_file(&cut.fs, was ? "/old name" : "/a new name that takes three entries", &back), FR_OK);
            EXPECT_TRUE(same_bytes(back, pattern(3000, 10)));
            EXPECT_EQ(f_mkdir(&cut.fs, "/made after"), FR_OK) << "pad " << pad << " cut after " << n;
            // This runs after the mkdir, so it covers the directory as changed after the cut.
            // While both names exist they share the same clusters, which is more than lost
            // clusters, so only then is the filter told of the rename.
            expect_only_lost_clusters(cut, n, was && now);
        });
    }
}

TEST(fatfsFaults, ExfatSetWithABadChecksumIsSkipped) {
    NEED_EXFAT();
    auto v = exfat_volume(4096, 4096);
    FATFS *fs = &v->fs;
    ASSERT_EQ(write_file(fs, "/first", "1"), FR_OK);
    ASSERT_EQ(write_file(fs, "/victim", "x"), FR_OK);
    ASSERT_EQ(write_file(fs, "/last", "3"), FR_OK);
    // Clusters are numbered from 2, hence the subtraction. The pointer goes into the disk's own
    // bytes, so the edit below bypasses the mounted volume.
    uint8_t *root = v->disk.sector(fs->database + (fs->dirbase - 2) * fs->csize);
    bool broke = false;
    // 0x85 marks the first entry of a file's set. The name entry is two entries on, at byte 64,
    // and its first character sits 2 bytes into it. Bytes 2 and 3 of the first entry hold the
    // checksum, so flipping one there breaks the set and nothing else. Stopping 3 short of 128
    // entries keeps the look-ahead inside the cluster.
    for (int i = 0; i < 4096 / 32 - 3 && !broke; i++)
        if (root[i * 32] == 0x85 && root[i * 32 + 64 + 2] == 'v') root[i * 32 + 2] ^= 0xFF, broke = true;
    ASSERT_TRUE(broke);
    // The mounted volume may still hold the root's sector in its buffer; mounting again makes it
    // read the edited bytes.
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(list_dir(fs, "/"), (std::vector<std::string>{"first", "last"}));
    FILINFO fi;
    EXPECT_EQ(f_stat(fs, "/victim", &fi), FR_NO_FILE);
    EXPECT_EQ(f_mkdir(fs, "/new dir"), FR_OK);
    EXPECT_EQ(write_file(fs, "/new file", "4"), FR_OK);
    // The four are first, last and the two new ones. The broken set stays hidden and must not hide
    // what is added after it.
    EXPECT_EQ(list_dir(fs, "/").size(), 4u);
}

// A file owns the clusters its size covers. A link past them (one bad link, or what a cut
// during an append leaves) is never followed to free or to write; a chain that ends before
// the size does is refused whole.
TEST(fatfsFaults, LinksPastAFilesSizeAreNeverFreedOrWritten) {
    for (int how = 0; how < 3; how++) {  // truncate, unlink, create over it
        auto v = fat_volume(2048);
        FATFS *fs = &v->fs;
        ASSERT_EQ(write_file(fs, "/f", pattern(1500, 11)), FR_OK);  // three 512-byte clusters
        ASSERT_EQ(write_file(fs, "/g", pattern(1500, 12)), FR_OK);
        ASSERT_EQ(f_mkdir(fs, "/d"), FR_OK);
        // With the two dot entries this is at least 25 entries, or 800 bytes, so /d covers more
        // than one 512-byte cluster.
        for (int i = 0; i < 23; i++) ASSERT_EQ(write_file(fs, ("/d/e" + std::to_string(i)).c_str(), "e"), FR_OK);
        // On the disk a short name is 11 bytes, eight for the name and three for the extension, in
        // upper case and padded with spaces.
        uint8_t *fe = find_entry(*v, fs->dirbase, "F          ");
        uint8_t *ge = find_entry(*v, fs->dirbase, "G          ");
        uint8_t *de = find_entry(*v, fs->dirbase, "D          ");
        ASSERT_TRUE(fe && ge && de);
        uint32_t fcl = fe[26] | fe[27] << 8, gcl = ge[26] | ge[27] << 8, dcl = de[26] | de[27] << 8;
        fat12_set(*v, fcl + 2, dcl);  // /f's last link runs on into the directory
        fat12_set(*v, gcl + 1, 0);    // /g's chain ends in a free cluster before its size does
        ASSERT_EQ(f_mount(fs), FR_OK);
        FIL f;
        if (how == 0) {
            ASSERT_EQ(f_open(fs, &f, "/f", FA_READ | FA_WRITE), FR_OK);
            EXPECT_EQ(f_truncate(&f), FR_OK);
            EXPECT_EQ(f_close(&f), FR_OK);
            ASSERT_EQ(f_open(fs, &f, "/g", FA_READ | FA_WRITE), FR_OK);
            // The position is 0, so the whole chain is to be freed, and it stops after two of the
            // three clusters that 1500 bytes need. The close that follows goes unchecked because
            // the handle has already failed.
            EXPECT_EQ(f_truncate(&f), FR_INT_ERR);
            f_close(&f);
        } else if (how == 1) {
            EXPECT_EQ(f_unlink(fs, "/f"), FR_OK);
            EXPECT_EQ(f_unlink(fs, "/g"), FR_INT_ERR);
        } else {
            // The third cluster has 1536 - 1500 = 36 bytes left, so the other 564 need two more
            // clusters. Those must be newly allocated: following the existing link would write the
            // data over /d.
            ASSERT_EQ(f_open(fs, &f, "/f", FA_WRITE | FA_OPEN_APPEND), FR_OK);  // grows past the link
            UINT bw;
            EXPECT_EQ(f_write(&f, pattern(600, 14).data(), 600, &bw), FR_OK);
            EXPECT_EQ(f_close(&f), FR_OK);
            EXPECT_EQ(write_file(fs, "/f", "over"), FR_OK);
            EXPECT_EQ(write_file(fs, "/g", "over"), FR_INT_ERR);
        }
        // This takes eight clusters. Had one of the directory's been freed by mistake, it could be
        // handed out here and /d would lose entries.
        ASSERT_EQ(write_file(fs, "/new", pattern(4000, 13)), FR_OK);
        EXPECT_EQ(list_dir(fs, "/d").size(), 23u) << how;
        std::string back;
        ASSERT_EQ(read_file(fs, "/new", &back), FR_OK);
        EXPECT_TRUE(same_bytes(back, pattern(4000, 13)));
    }
}

TEST(fatfsFaults, CaseOnlyRenameInAFullDirectory) {
    auto v = fat_volume(2048);
    FATFS *fs = &v->fs;
    ASSERT_EQ(write_file(fs, "/Long Name.txt", "L"), FR_OK);  // three entries
    ASSERT_EQ(write_file(fs, "/short.txt", "S"), FR_OK);
    // Only a FAT12 or FAT16 root has a fixed number of entries to run out of. Upper-case 8.3 names
    // take a single entry, so they fill it to the last slot.
    for (int i = 0; fs->n_rootdir > 0 && i < 600; i++)
        if (write_file(fs, ("/F" + std::to_string(i)).c_str(), "") != FR_OK) break;
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "/one more", FA_WRITE | FA_CREATE_NEW), FR_DENIED);  // the root is full
    // The new name matches the old one when case is ignored, so the lookup finds the file itself,
    // and that must not count as a clash. With no free entry left, the rename has to reuse the
    // file's own, and the equal length makes the new name fit them.
    EXPECT_EQ(f_rename(fs, "/Long Name.txt", "/LONG name.TXT"), FR_OK);
    EXPECT_EQ(f_rename(fs, "/short.txt", "/SHORT.TXT"), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat(fs, "/long name.txt", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "LONG name.TXT");
    ASSERT_EQ(f_stat(fs, "/short.txt", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "SHORT.TXT");
    std::string back;
    ASSERT_EQ(read_file(fs, "/LONG NAME.TXT", &back), FR_OK);
    EXPECT_EQ(back, "L");
    expect_clean(*v);
}

TEST(fatfsFaults, DirectoryIntoItsOwnSubtreeOntoAnExistingName) {
    for (auto &v : both_kinds(4096)) {
        FATFS *fs = &v->fs;
        ASSERT_EQ(f_mkdir(fs, "/a"), FR_OK);
        ASSERT_EQ(f_mkdir(fs, "/a/b"), FR_OK);
        // The target exists as well, so the check for a directory moved into itself has to win
        // over the one for a name already taken.
        EXPECT_EQ(f_rename(fs, "/a", "/a/b"), FR_INVALID_NAME) << (int)fs->fs_type;
        EXPECT_EQ(f_rename(fs, "/a", "/a/b/c"), FR_INVALID_NAME) << (int)fs->fs_type;
        FILINFO fi;
        // Had the move gone through, /a would hang below itself and no path from the root would
        // reach either directory.
        EXPECT_EQ(f_stat(fs, "/a/b", &fi), FR_OK);
    }
}

}  // namespace
