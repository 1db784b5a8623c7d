// Corrupt media and hooks that leave by a raise: results, never crashes or hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ramdisk.h"

namespace {

// A small FAT12 volume with 1-sector clusters, a directory and a 3-cluster file.
Volume *make_small() {
    Volume *v = new Volume(2048);
    EXPECT_EQ(v->mkfs(FM_FAT | FM_SFD), FR_OK);
    EXPECT_EQ(f_mount(&v->fs), FR_OK);
    EXPECT_EQ(f_mkdir(&v->fs, "/dir"), FR_OK);
    EXPECT_EQ(write_file(&v->fs, "/dir/file.bin", pattern(1500, 1)), FR_OK);
    EXPECT_EQ(write_file(&v->fs, "/Long file name.txt", "text"), FR_OK);
    return v;
}

FRESULT read_all(FATFS *fs, const char *path) {
    FIL f;
    FRESULT r = f_open(fs, &f, path, FA_READ);
    if (r != FR_OK) return r;
    char buf[700];
    UINT br;
    do r = f_read(&f, buf, sizeof buf, &br);
    while (r == FR_OK && br);
    f_close(&f);
    return r;
}

TEST(fatfsCorrupt, LoopingAndOutOfRangeChainsAreInternalErrors) {
    std::unique_ptr<Volume> v(make_small());
    FILINFO fi;
    ASSERT_EQ(f_stat(&v->fs, "/dir", &fi), FR_OK);
    uint8_t *dirent = find_entry(*v, v->fs.dirbase, "DIR        ");
    ASSERT_NE(dirent, nullptr);
    uint32_t dcl = dirent[26] | dirent[27] << 8;
    uint8_t *fe = find_entry(*v, v->fs.database + (dcl - 2), "FILE    BIN");
    ASSERT_NE(fe, nullptr);
    uint32_t fcl = fe[26] | fe[27] << 8;

    // The file's chain comes back to its start, and the entry claims a large size.
    fat12_set(*v, fcl + 2, fcl);
    fe[28] = 0x00;
    fe[29] = 0x00;
    fe[30] = 0x10;  // 1 MiB
    ASSERT_EQ(f_mount(&v->fs), FR_OK);
    EXPECT_EQ(read_all(&v->fs, "/dir/file.bin"), FR_INT_ERR);
    FIL f;
    ASSERT_EQ(f_open(&v->fs, &f, "/dir/file.bin", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 600), FR_OK);
    EXPECT_EQ(f_lseek(&f, 900000), FR_INT_ERR);
    EXPECT_EQ(f_tell(&f), 600u);  // a failed seek keeps the position
    f_close(&f);
    ASSERT_EQ(f_open(&v->fs, &f, "/dir/file.bin", FA_READ), FR_OK);
    std::vector<DWORD> tbl(64, 0);
    tbl[0] = 64;
    f.cltbl = tbl.data();
    EXPECT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_INT_ERR);
    f_close(&f);
    EXPECT_EQ(f_unlink(&v->fs, "/dir/file.bin"), FR_INT_ERR);  // a looping chain is refused, not freed

    // A link that points past the last cluster, and a start cluster out of range.
    ASSERT_EQ(write_file(&v->fs, "/dir/two.bin", pattern(1500, 2)), FR_OK);
    fe = find_entry(*v, v->fs.database + (dcl - 2), "TWO     BIN");
    ASSERT_NE(fe, nullptr);
    fcl = fe[26] | fe[27] << 8;
    fat12_set(*v, fcl, 0xF00);
    ASSERT_EQ(f_mount(&v->fs), FR_OK);
    EXPECT_EQ(read_all(&v->fs, "/dir/two.bin"), FR_INT_ERR);
    fe[26] = 0xF0;
    fe[27] = 0x0E;
    ASSERT_EQ(f_mount(&v->fs), FR_OK);
    EXPECT_EQ(read_all(&v->fs, "/dir/two.bin"), FR_INT_ERR);
    // A chain that comes back to its start before the size is covered reads as damaged, not as
    // the start's data again: through the fast-seek table or the walk.
    ASSERT_EQ(write_file(&v->fs, "/dir/three.bin", pattern(1500, 3)), FR_OK);
    fe = find_entry(*v, v->fs.database + (dcl - 2), "THREE   BIN");
    ASSERT_NE(fe, nullptr);
    fcl = fe[26] | fe[27] << 8;
    fat12_set(*v, fcl + 1, fcl);
    ASSERT_EQ(f_mount(&v->fs), FR_OK);
    EXPECT_EQ(read_all(&v->fs, "/dir/three.bin"), FR_INT_ERR);
    ASSERT_EQ(f_open(&v->fs, &f, "/dir/three.bin", FA_READ), FR_OK);
    f.cltbl = tbl.data();
    EXPECT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_INT_ERR);
    f_close(&f);
    ASSERT_EQ(f_open(&v->fs, &f, "/dir/three.bin", FA_READ | FA_WRITE), FR_OK);
    EXPECT_EQ(f_lseek(&f, 1200), FR_INT_ERR);
    f_close(&f);
    // A directory whose chain loops onto itself still ends its listing.
    fat12_set(*v, dcl, dcl);
    ASSERT_EQ(f_mount(&v->fs), FR_OK);
    FF_DIR d;
    ASSERT_EQ(f_opendir(&v->fs, &d, "/dir"), FR_OK);
    int n = 0;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) n++;
    EXPECT_LT(n, 70000);
}

TEST(fatfsCorrupt, DirectoryWalksMeetALoopingChain) {
    std::unique_ptr<Volume> v(make_small());
    // Fill the directory's one-sector cluster: ".", "..", file.bin and thirteen short names.
    for (int i = 0; i < 13; i++) {
        ASSERT_EQ(write_file(&v->fs, ("/DIR/F" + std::to_string(i) + ".TXT").c_str(), "x"), FR_OK) << i;
    }
    uint8_t *dirent = find_entry(*v, v->fs.dirbase, "DIR        ");
    ASSERT_NE(dirent, nullptr);
    uint32_t dcl = dirent[26] | dirent[27] << 8;
    ASSERT_EQ(v->fs.csize, 1);
    fat12_set(*v, dcl, dcl);
    ASSERT_EQ(f_mount(&v->fs), FR_OK);
    // The listing gives every entry the cluster holds, then the error.
    FF_DIR d;
    FILINFO fi;
    ASSERT_EQ(f_opendir(&v->fs, &d, "/dir"), FR_OK);
    int n = 0;
    FRESULT r;
    while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) n++;
    EXPECT_EQ(r, FR_INT_ERR);
    EXPECT_EQ(n, 14);
    EXPECT_EQ(f_readdir(&d, nullptr), FR_OK);  // a rewind starts over
    EXPECT_EQ(f_readdir(&d, &fi), FR_OK);
    f_closedir(&d);
    // A name not there, and a new entry: the walk meets the loop, it neither ends nor fills.
    EXPECT_EQ(f_stat(&v->fs, "/dir/none", &fi), FR_INT_ERR);
    EXPECT_EQ(write_file(&v->fs, "/dir/new.bin", "x"), FR_INT_ERR);
    EXPECT_EQ(f_mkdir(&v->fs, "/dir/sub"), FR_INT_ERR);
    EXPECT_EQ(f_stat(&v->fs, "/dir/F12.TXT", &fi), FR_OK);
}

TEST(fatfsCorrupt, BadBootSectorsAreNoFileSystem) {
    struct Patch {
        const char *what;
        int ofs;
        uint8_t val;
    } patches[] = {
        {"zero sectors per cluster", 13, 0},
        {"3 sectors per cluster", 13, 3},
        {"zero reserved", 14, 0},
        {"zero FATs", 16, 0},
        {"bytes per sector 1024", 12, 4},
        {"no signature", 510, 0},
        {"zero FAT size", 22, 0},
    };
    for (const Patch &p : patches) {
        std::unique_ptr<Volume> v(make_small());
        v->disk.sector(0)[p.ofs] = p.val;
        if (p.ofs == 14) v->disk.sector(0)[15] = 0;
        if (p.ofs == 22) v->disk.sector(0)[23] = 0;
        EXPECT_EQ(f_mount(&v->fs), FR_NO_FILESYSTEM) << p.what;
    }
    Volume failing(2048);
    ASSERT_EQ(failing.mkfs(FM_ANY), FR_OK);
    failing.disk.fail_io = true;
    EXPECT_EQ(f_mount(&failing.fs), FR_DISK_ERR);
}

TEST(fatfsCorrupt, BadExfatEntrySetIsPassedOver) {
    if (!have_tool("mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat missing (tools/deps.sh installs exfatprogs)";
    std::string img = scratch_path("exbad.img");
    ASSERT_EQ(run("rm -f " + img + " && truncate -s 8M " + img + " && mkfs.exfat " + img), 0);
    Volume v;
    ASSERT_TRUE(v.disk.load(img));
    v.attach();
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/victim.txt", "x"), FR_OK);
    // Break the set checksum of the file's entries.
    bool broke = false;
    for (uint32_t s = v.fs.database; s < v.disk.sectors() && !broke; s++)
        for (int i = 0; i < 16; i++) {
            uint8_t *e = v.disk.sector(s) + i * 32;
            if (i < 14 && e[0] == 0x85 && e[64] == 0xC1 && e[66] == 'v') {
                e[2] ^= 0xFF;
                broke = true;
                break;
            }
        }
    ASSERT_TRUE(broke);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    FILINFO fi;
    EXPECT_EQ(f_stat(&v.fs, "/victim.txt", &fi), FR_NO_FILE);  // passed over by every scan
}

// Mutated images: every call returns a result in bounded time.
TEST(fatfsCorrupt, FuzzedImagesGiveResults) {
    std::unique_ptr<Volume> base(make_small());
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(write_file(&base->fs, ("/dir/f" + std::to_string(i)).c_str(), pattern(300 * i, i)), FR_OK);
    ASSERT_EQ(f_mkdir(&base->fs, "/dir/sub"), FR_OK);
    std::vector<uint8_t> pristine = base->disk.data;
    uint32_t limit = base->fs.database + 80;
    uint32_t rng = 12345;
    auto next = [&] {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
    };
    auto t0 = std::chrono::steady_clock::now();
    for (int iter = 0; iter < 400; iter++) {
        Volume v;
        v.disk.data = pristine;
        v.attach();
        int flips = 1 + next() % 8;
        for (int k = 0; k < flips; k++) {
            uint32_t at = next() % (limit * 512);
            v.disk.data[at] = (next() % 4 == 0) ? 0xFF : (uint8_t)next();
        }
        if (f_mount(&v.fs) != FR_OK) continue;
        FF_DIR d;
        FILINFO fi;
        const char *dirs[] = {"/", "/dir", "/dir/sub"};
        for (const char *dp : dirs) {
            if (f_opendir(&v.fs, &d, dp) != FR_OK) continue;
            for (int n = 0; n < 100 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]; n++) {
                std::string p = std::string(dp) + (dp[1] ? "/" : "") + fi.fname;
                if (!(fi.fattrib & AM_DIR)) read_all(&v.fs, p.c_str());
            }
            f_closedir(&d);
        }
        write_file(&v.fs, "/dir/new file.txt", pattern(2000, iter));
        f_mkdir(&v.fs, "/dir/sub/made");
        f_unlink(&v.fs, "/dir/f3");
        f_rename(&v.fs, "/dir/f4", "/f4 moved");
        DWORD nfree;
        f_getfree(&v.fs, &nfree);
        char buf[97];
        f_chdir(&v.fs, "/dir/sub");
        f_getcwd(&v.fs, buf, sizeof buf);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

// A hook that leaves by a non-local return (a Python block device raising) leaves the
// volume usable: it mounts and works again.
// Runs a few writing calls while the disk leaves by longjmp after `after` transfers.
void write_while_raising(Volume *v, long after) {
    static std::jmp_buf jb;
    const std::string data = pattern(5000, 7);  // outside the frames the jump leaves
    v->disk.raise_to = &jb;
    v->disk.raise_after = after;
    if (setjmp(jb) == 0) {
        write_file(&v->fs, "/dir/during.bin", data);
        f_mkdir(&v->fs, "/made");
    }
    v->disk.raise_after = -1;
    v->disk.raise_to = nullptr;
}

TEST(fatfsCorrupt, RaiseInsideAHookLeavesTheVolumeUsable) {
    for (long after = 0; after < 40; after += 3) {
        std::unique_ptr<Volume> v(make_small());
        write_while_raising(v.get(), after);
        ASSERT_EQ(f_mount(&v->fs), FR_OK) << after;
        std::string back;
        ASSERT_EQ(read_file(&v->fs, "/dir/file.bin", &back), FR_OK) << after;
        EXPECT_EQ(back, pattern(1500, 1));
        ASSERT_EQ(write_file(&v->fs, "/after.txt", "ok"), FR_OK) << after;
        ASSERT_EQ(read_file(&v->fs, "/after.txt", &back), FR_OK);
        EXPECT_EQ(back, "ok");
        FIL f;
        EXPECT_EQ(f_open(&v->fs, &f, "/dir/during.bin", FA_WRITE | FA_OPEN_ALWAYS), FR_OK)
            << "no stale lock, " << after;
        f_close(&f);
    }
}

}  // namespace
