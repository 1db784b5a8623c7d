// Outside tools judge the kit: mtools read what it writes, and it reads what mkfs.fat, mcopy,
// mkfs.exfat make; fsck.fat and fsck.exfat check the results.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ramdisk.h"

namespace {

// The trailing space lets a tool name be appended directly. As assignments in front of a shell
// command, they apply to that one command only.
const char *MT = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 ";

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string, which then fails the comparison with the expected data.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Truncates first, so a shorter text leaves no tail of an earlier run's file behind.
void spit(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), (std::streamsize)data.size());
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, before
// any work. The argument has to be a string literal because it is pasted onto the message.
#define NEED(tool)                                                                                                     \
    if (!have_tool(tool)) GTEST_SKIP() << tool " missing (tools/deps.sh installs it)"

TEST(fatfsOracle, MtoolsReadWhatWeWrite) {
    NEED("mcopy");
    NEED("fsck.fat");
    // FM_SFD puts the file system at sector 0 without a partition table, so the tools can open the
    // saved image with no offset.
    for (BYTE opt : {BYTE(FM_FAT | FM_SFD), BYTE(FM_FAT32 | FM_SFD)}) {
        // FAT32 needs at least 65525 clusters, hence the much larger volume for that pass.
        Volume v(opt & FM_FAT32 ? 72000 : 8192);
        ASSERT_EQ(v.mkfs(opt), FR_OK);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        ASSERT_EQ(f_setlabel(&v.fs, "TARNWICK"), FR_OK);
        ASSERT_EQ(f_mkdir(&v.fs, "/Deep"), FR_OK);
        ASSERT_EQ(f_mkdir(&v.fs, "/Deep/er"), FR_OK);
        std::string big = pattern(300000, 11);
        ASSERT_EQ(write_file(&v.fs, "/Deep/er/A Rather Long Name.bin", big), FR_OK);
        ASSERT_EQ(write_file(&v.fs, "/short.txt", "hello\n"), FR_OK);
        std::string img = scratch_path(std::string("ours-") + (opt & FM_FAT32 ? "32" : "12") + ".img");
        // The tools see only the file, never the disk in memory, so each change made here has to
        // be saved before they run.
        ASSERT_TRUE(v.disk.save(img));
        std::string out;
        // With -n the checker only reports and changes nothing; any exit code but 0 means it found
        // something.
        ASSERT_EQ(run("fsck.fat -n " + img, &out), 0) << out;
        // Here -n lets mcopy overwrite a host file left by an earlier run without asking, which
        // would otherwise stall the test.
        ASSERT_EQ(
            run(std::string(MT) + "mcopy -n -i " + img + " '::/Deep/er/A Rather Long Name.bin' " + img + ".out", &out),
            0)
            << out;
        EXPECT_EQ(slurp(img + ".out"), big);
        ASSERT_EQ(run(std::string(MT) + "mdir -b -i " + img + " ::/Deep/er", &out), 0) << out;
        EXPECT_NE(out.find("A Rather Long Name.bin"), std::string::npos) << out;
        ASSERT_EQ(run(std::string(MT) + "mlabel -s -i " + img + " ::", &out), 0);
        EXPECT_NE(out.find("TARNWICK"), std::string::npos) << out;
        // mtools writes into our volume; we read it back; fsck still agrees.
        spit(img + ".in", pattern(12345, 12));
        ASSERT_EQ(run(std::string(MT) + "mcopy -i " + img + " " + img + ".in '::/Deep/From Host.dat'", &out), 0) << out;
        ASSERT_EQ(run(std::string(MT) + "mlabel -i " + img + " ::HOSTLABEL", &out), 0) << out;
        // Loading replaces the disk under a mounted volume. The mount that follows is needed so
        // that the driver does not go on with sectors and counts it held from before mtools wrote.
        ASSERT_TRUE(v.disk.load(img));
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        std::string back;
        // The file was stored as "/Deep/From Host.dat"; the lower-case path checks that lookup
        // ignores case in names another program wrote.
        ASSERT_EQ(read_file(&v.fs, "/deep/from host.dat", &back), FR_OK);
        EXPECT_EQ(back, pattern(12345, 12));
        char label[34];
        ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
        EXPECT_STREQ(label, "HOSTLABEL");
        // One entry of our own is deleted and one made by mtools is moved to another directory, so
        // the last fsck covers freed chains and rewritten long-name entries from both writers.
        ASSERT_EQ(f_unlink(&v.fs, "/Deep/er/A Rather Long Name.bin"), FR_OK);
        ASSERT_EQ(f_rename(&v.fs, "/Deep/From Host.dat", "/moved.dat"), FR_OK);
        ASSERT_TRUE(v.disk.save(img));
        ASSERT_EQ(run("fsck.fat -n " + img, &out), 0) << out;
    }
}

TEST(fatfsOracle, WeReadWhatMkfsFatAndMcopyMake) {
    NEED("mkfs.fat");
    NEED("mcopy");
    // The sizes are in KiB and go with one-sector clusters (-s 1), where the cluster count decides
    // the FAT type. 1440 KiB is 2880 sectors, under 4085, so FAT12; 16384 KiB is 32768, so FAT16;
    // 40960 KiB is 81920, which leaves more than 65525 clusters, so FAT32.
    struct {
        const char *fat;
        int kib;
    } kinds[] = {{"12", 1440}, {"16", 16384}, {"32", 40960}};
    for (auto &k : kinds) {
        std::string img = scratch_path(std::string("host-") + k.fat + ".img");
        std::string out;
        // mkfs.fat -C creates the image itself and refuses a file that already exists.
        run("rm -f " + img);
        ASSERT_EQ(run("mkfs.fat -C -F " + std::string(k.fat) + " -s 1 " +
                          (std::string(k.fat) == "32" ? "" : "-n HOSTVOL ") + img + " " + std::to_string(k.kib),
                      &out),
                  0)
            << out;
        // A deep tree with long names, then fragmented files: three written in turns.
        std::string mm = std::string(MT) + "mmd -i " + img + " ";
        // Parents are named before their children, as mmd makes the directories in the order
        // given.
        ASSERT_EQ(run(mm + "'::/level one' '::/level one/level two' '::/level one/level two/level three'", &out), 0)
            << out;
        std::vector<std::string> parts;
        for (int i = 0; i < 3; i++) spit(img + ".p" + std::to_string(i), pattern(5000, 20 + i));
        for (int round = 0; round < 4; round++)
            for (int i = 0; i < 3; i++) {
                std::string chunk = pattern(3000, 100 * round + i);
                spit(img + ".c", chunk);
                // mtools has no append, so grow by rewriting bigger files in turns.
                std::string whole = slurp(img + ".p" + std::to_string(i)) + chunk;
                // The host copy grows along with the file in the image, from 5000 bytes to 5000 +
                // 4 * 3000 = 17000, and is the expected content when the kit reads the files back.
                spit(img + ".p" + std::to_string(i), whole);
                ASSERT_EQ(run(std::string(MT) + "mcopy -o -i " + img + " " + img + ".p" + std::to_string(i) +
                                  " '::/level one/level two/level three/Fragmented File " + std::to_string(i) + ".bin'",
                              &out),
                          0)
                    << out;
            }
        Volume v;
        ASSERT_TRUE(v.disk.load(img));
        // Keep this order: load the image, attach, then mount.
        v.attach();
        ASSERT_EQ(f_mount(&v.fs), FR_OK) << k.fat;
        for (int i = 0; i < 3; i++) {
            std::string back;
            // Each part of the path differs in case from what mmd and mcopy stored.
            std::string path = "/LEVEL ONE/level two/Level Three/fragmented file " + std::to_string(i) + ".BIN";
            ASSERT_EQ(read_file(&v.fs, path.c_str(), &back), FR_OK) << path;
            EXPECT_EQ(back, slurp(img + ".p" + std::to_string(i))) << k.fat << " " << i;
        }
        // Three and not twelve: with -o each round replaced the file of the same name.
        EXPECT_EQ(list_dir(&v.fs, "/level one/level two/level three").size(), 3u);
        DWORD nfree;
        ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
        EXPECT_GT(nfree, 0u);
    }
}

TEST(fatfsOracle, ExfatVolumesMountReadAndWrite) {
    NEED("mkfs.exfat");
    NEED("fsck.exfat");
    std::string img = scratch_path("ex.img");
    std::string out;
    // Removing the file first matters, since truncate would keep the contents of an old image that
    // already has this size.
    run("rm -f " + img + " && truncate -s 16M " + img);
    ASSERT_EQ(run("mkfs.exfat -L EXVOL -c 4096 " + img, &out), 0) << out;
    Volume v;
    ASSERT_TRUE(v.disk.load(img));
    v.attach();
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.fs_type, FS_EXFAT);
    char label[34];
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "EXVOL");
    DWORD free0;
    ASSERT_EQ(f_getfree(&v.fs, &free0), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/lib"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/lib/Deeper Folder"), FR_OK);
    std::string big = pattern(200000, 31);
    ASSERT_EQ(write_file(&v.fs, "/lib/Deeper Folder/Große Datei.bin", big), FR_OK);
    // Such a name takes two name entries, so a file uses four entries of 32 bytes, 128 in all. 150
    // files need 19200 bytes, nearly five clusters of 4096.
    for (int i = 0; i < 150; i++)  // enough entries to grow the directory past one cluster
        ASSERT_EQ(write_file(&v.fs, ("/lib/file number " + std::to_string(i) + ".txt").c_str(), std::to_string(i)),
                  FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/lib/file number 7.txt"), FR_OK);
    ASSERT_EQ(f_rename(&v.fs, "/lib/file number 8.txt", "/renamed.txt"), FR_OK);
    ASSERT_EQ(f_setlabel(&v.fs, "NEWLABEL"), FR_OK);
    std::string back;
    ASSERT_EQ(read_file(&v.fs, "/LIB/deeper folder/große datei.bin", &back), FR_OK);
    EXPECT_EQ(back, big);
    ASSERT_EQ(f_chdir(&v.fs, "/lib/Deeper Folder"), FR_OK);
    char cwd[97];
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/lib/Deeper Folder");
    // exFAT directories hold no dot entries, so the parent cannot be read from the disk as it can
    // on FAT.
    ASSERT_EQ(f_chdir(&v.fs, ".."), FR_OK);
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/lib");
    ASSERT_EQ(read_file(&v.fs, "file number 9.txt", &back), FR_OK);
    EXPECT_EQ(back, "9");
    // At this point /lib has entries and is also the current directory.
    EXPECT_EQ(f_unlink(&v.fs, "/lib"), FR_DENIED);
    // The new name is relative to /lib, so the move would put the directory inside its own
    // subdirectory and cut both off from the root.
    EXPECT_EQ(f_rename(&v.fs, "/lib", "Deeper Folder/x"), FR_INVALID_NAME);
    ASSERT_EQ(f_chdir(&v.fs, "/"), FR_OK);
    // 150 files and one folder, less the deleted file 7 and file 8, which moved to the root.
    EXPECT_EQ(list_dir(&v.fs, "/lib").size(), 149u);
    ASSERT_TRUE(v.disk.save(img));
    ASSERT_EQ(run("fsck.exfat -n " + img, &out), 0) << out;
    // Going through the saved image again proves that the rename and the label reached the disk
    // and not just the mounted state.
    ASSERT_TRUE(v.disk.load(img));
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    ASSERT_EQ(read_file(&v.fs, "/renamed.txt", &back), FR_OK);
    EXPECT_EQ(back, "8");
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "NEWLABEL");
    EXPECT_EQ(v.mkfs(FM_EXFAT), FR_INVALID_PARAMETER);  // exFAT volumes are read and written, not made
}

}  // namespace

namespace {

TEST(fatfsOracle, FatcliToolWorksWithTheOutsideTools) {
    NEED("fsck.fat");
    NEED("mcopy");
    std::string img = scratch_path("cli.img"), cli = FATCLI_PATH, out;
    // The tool is a new process for each command below, so the image file is all that carries
    // state from one to the next.
    run("rm -f " + img + " && truncate -s 8M " + img);
    ASSERT_EQ(run(cli + " " + img + " mkfs fat16", &out), 0) << out;
    spit(img + ".in", pattern(40000, 77));
    ASSERT_EQ(run(cli + " " + img + " mkdir /lib", &out), 0) << out;
    ASSERT_EQ(run(cli + " " + img + " put " + img + ".in '/lib/Some Data.bin'", &out), 0) << out;
    ASSERT_EQ(run(cli + " " + img + " label TARNWICK", &out), 0) << out;
    ASSERT_EQ(run("fsck.fat -n " + img, &out), 0) << out;
    ASSERT_EQ(run(std::string(MT) + "mcopy -n -i " + img + " '::/lib/Some Data.bin' " + img + ".out", &out), 0) << out;
    EXPECT_EQ(slurp(img + ".out"), pattern(40000, 77));
    ASSERT_EQ(run(cli + " " + img + " mv '/lib/Some Data.bin' /moved.bin", &out), 0) << out;
    ASSERT_EQ(run(cli + " " + img + " ls /", &out), 0) << out;
    EXPECT_NE(out.find("moved.bin"), std::string::npos) << out;
    // A failed command has to exit with 1 and also print the name of the result code.
    EXPECT_EQ(run(cli + " " + img + " rm /nothing", &out), 1);
    EXPECT_NE(out.find("FR_NO_FILE"), std::string::npos) << out;
    // 8 MiB is 16384 sectors, so even one-sector clusters stay far below the 65525 that FAT32
    // needs.
    EXPECT_EQ(run(cli + " " + img + " mkfs fat32", &out), 1);  // 8 MiB is too small for FAT32
    EXPECT_NE(out.find("FR_MKFS_ABORTED"), std::string::npos) << out;
}

}  // namespace
