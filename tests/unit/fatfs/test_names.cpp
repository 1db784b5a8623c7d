// Names and paths: long names, short names with tails, case, UTF-8, relative paths, and the
// result codes callers depend on.
#include <gtest/gtest.h>

#include "ramdisk.h"

namespace {

// The test framework builds a new fixture for every test, so each one starts with an empty,
// mounted volume and no open files.
struct fatfsNames : ::testing::Test {
    Volume v{4096};
    void SetUp() override {
        ASSERT_EQ(v.mkfs(FM_FAT | FM_SFD), FR_OK);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
    }
    std::string alt(const char *path) {
        FILINFO fi;
        return f_stat(&v.fs, path, &fi) == FR_OK ? std::string(fi.altname) : "<none>";
    }
};

TEST_F(fatfsNames, LongShortAndCaseFolding) {
    ASSERT_EQ(write_file(&v.fs, "/Program Files.txt", "1"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/program filesX.txt", "2"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/readme.md", "3"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/Ünïcödé 文字.txt", "4"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/a+b,c.txt", "5"), FR_OK);
    // The first six characters are kept and a number is added. The second file shares them, so it
    // gets ~2, which depends on the order of the writes above.
    EXPECT_EQ(alt("/Program Files.txt"), "PROGRA~1.TXT");
    EXPECT_EQ(alt("/program filesX.txt"), "PROGRA~2.TXT");
    // Plus and comma are legal in long names only, so each becomes an underscore in the short one.
    EXPECT_EQ(alt("/a+b,c.txt"), "A_B_C~1.TXT");
    // Letters count as one character each, however many UTF-8 bytes they take: Ü, N, _, C, Ö and D
    // are the six before the tail. The ï has turned into an underscore.
    EXPECT_EQ(alt("/ünïcödé 文字.TXT"), "ÜN_CÖD~1.TXT");
    // Lower case 8.3 names keep their case through the case flags, with no long entry.
    EXPECT_EQ(alt("/README.MD"), "README.MD");
    std::vector<std::string> names = list_dir(&v.fs, "/");
    // The order is that of creation, and the names come back in the case they were written with,
    // although the lookups above used another.
    EXPECT_EQ(names, (std::vector<std::string>{"Program Files.txt", "program filesX.txt", "readme.md",
                                               "Ünïcödé 文字.txt", "a+b,c.txt"}));
    std::string s;
    EXPECT_EQ(read_file(&v.fs, "/PROGRA~2.TXT", &s), FR_OK);  // the short name finds it too
    EXPECT_EQ(s, "2");
    EXPECT_EQ(read_file(&v.fs, "/PROGRAM FILES.TXT", &s), FR_OK);
    EXPECT_EQ(s, "1");
    std::string longest(255, 'n');
    EXPECT_EQ(write_file(&v.fs, ("/" + longest).c_str(), "x"), FR_OK);
    // One character above the limit of 255 is refused and not cut short.
    EXPECT_EQ(write_file(&v.fs, ("/" + longest + "n").c_str(), "x"), FR_INVALID_NAME);
    // Besides the reserved characters, the list has a control character and two bytes that are not
    // valid UTF-8.
    for (const char *bad : {"/a*b", "/a?b", "/a:b", "/a<b", "/a|b", "/a\"b", "/\x01", "/\xff\xfe"})
        EXPECT_EQ(write_file(&v.fs, bad, "x"), FR_INVALID_NAME) << bad;
}

TEST_F(fatfsNames, PathFormsAndCurrentDirectory) {
    ASSERT_EQ(f_mkdir(&v.fs, "/lib"), FR_OK);
    // A path without a leading slash starts at the current directory, which is still the root
    // after the mount.
    ASSERT_EQ(f_mkdir(&v.fs, "lib/sub dir"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "//lib//sub dir/f.py", "x"), FR_OK);
    FILINFO fi;
    for (const char *p :
         {"/lib/sub dir/f.py", "lib/./sub dir/f.py", "\\lib\\sub dir\\f.py", "/lib/sub dir/../sub dir/f.py"})
        EXPECT_EQ(f_stat(&v.fs, p, &fi), FR_OK) << p;
    EXPECT_EQ(f_stat(&v.fs, "/lib/", &fi), FR_OK);
    EXPECT_TRUE(fi.fattrib & AM_DIR);
    char cwd[97];
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    ASSERT_EQ(f_chdir(&v.fs, "/lib/sub dir/"), FR_OK);
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/lib/sub dir");
    // The path has 12 characters and needs a 13th byte for the terminator, so this buffer is one
    // byte short.
    EXPECT_EQ(f_getcwd(&v.fs, cwd, 12), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_stat(&v.fs, "f.py", &fi), FR_OK);
    // An empty path means the current directory when listing, whereas f_stat on one is an invalid
    // name.
    EXPECT_EQ(list_dir(&v.fs, ""), std::vector<std::string>{"f.py"});
    ASSERT_EQ(f_chdir(&v.fs, ".."), FR_OK);
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/lib");
    ASSERT_EQ(f_chdir(&v.fs, "../.."), FR_OK);  // above the root stays at the root
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    // A file in place of a directory gives the same code as a path that does not exist.
    EXPECT_EQ(f_chdir(&v.fs, "/lib/sub dir/f.py"), FR_NO_PATH);
    EXPECT_EQ(f_chdir(&v.fs, "/nowhere"), FR_NO_PATH);
}

// One call and the code it must return. op is a plain function pointer, so the lambdas in the
// table cannot capture anything and carry their paths and modes themselves.
struct Case {
    const char *what;
    FRESULT expected;
    FRESULT (*op)(FATFS *);
};

// Opens and closes again at once, returning only the code of the open. Without the close, a file
// opened for writing would stay locked and later cases would see FR_LOCKED.
FRESULT open_mode(FATFS *fs, const char *p, BYTE m) {
    FIL f;
    FRESULT r = f_open(fs, &f, p, m);
    if (r == FR_OK) f_close(&f);
    return r;
}

TEST_F(fatfsNames, ResultCodesAndTheirPrecedence) {
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/full"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/full/x", "x"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/f", "x"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/ro", "x"), FR_OK);
    // The second flag is the mask of attributes to change and the first their new value, so this
    // sets read-only and leaves the others alone.
    ASSERT_EQ(f_chmod(&v.fs, "/ro", AM_RDO, AM_RDO), FR_OK);
    // The only row that succeeds is a read, so no row alters the tree for those after it. For a
    // directory the mode decides the code: a plain open reports FR_NO_FILE, but any creating mode
    // reports FR_DENIED, even FA_CREATE_NEW, which gives FR_EXIST for a file.
    const Case cases[] = {
        {"open dir r", FR_NO_FILE, [](FATFS *fs) { return open_mode(fs, "/d", FA_READ); }},
        {"open dir r+", FR_NO_FILE, [](FATFS *fs) { return open_mode(fs, "/d", FA_READ | FA_WRITE); }},
        {"open dir w", FR_DENIED, [](FATFS *fs) { return open_mode(fs, "/d", FA_WRITE | FA_CREATE_ALWAYS); }},
        {"open dir x", FR_DENIED, [](FATFS *fs) { return open_mode(fs, "/d", FA_WRITE | FA_CREATE_NEW); }},
        {"open dir a", FR_DENIED, [](FATFS *fs) { return open_mode(fs, "/d", FA_WRITE | FA_OPEN_ALWAYS); }},
        {"x existing", FR_EXIST, [](FATFS *fs) { return open_mode(fs, "/f", FA_WRITE | FA_CREATE_NEW); }},
        {"r missing", FR_NO_FILE, [](FATFS *fs) { return open_mode(fs, "/missing", FA_READ); }},
        {"r missing dir", FR_NO_PATH, [](FATFS *fs) { return open_mode(fs, "/missing/f", FA_READ); }},
        {"file as dir", FR_NO_PATH, [](FATFS *fs) { return open_mode(fs, "/f/g", FA_READ); }},
        {"w read-only", FR_DENIED, [](FATFS *fs) { return open_mode(fs, "/ro", FA_WRITE | FA_CREATE_ALWAYS); }},
        {"r+ read-only", FR_DENIED, [](FATFS *fs) { return open_mode(fs, "/ro", FA_READ | FA_WRITE); }},
        {"r read-only", FR_OK, [](FATFS *fs) { return open_mode(fs, "/ro", FA_READ); }},
        {"open root", FR_INVALID_NAME, [](FATFS *fs) { return open_mode(fs, "/", FA_READ); }},
        {"stat root", FR_INVALID_NAME,
         [](FATFS *fs) {
             FILINFO fi;
             return f_stat(fs, "/", &fi);
         }},
        {"stat empty", FR_INVALID_NAME,
         [](FATFS *fs) {
             FILINFO fi;
             return f_stat(fs, "", &fi);
         }},
        {"unlink full dir", FR_DENIED, [](FATFS *fs) { return f_unlink(fs, "/full"); }},
        {"unlink ro", FR_DENIED, [](FATFS *fs) { return f_unlink(fs, "/ro"); }},
        {"unlink missing", FR_NO_FILE, [](FATFS *fs) { return f_unlink(fs, "/missing"); }},
        {"unlink root", FR_INVALID_NAME, [](FATFS *fs) { return f_unlink(fs, "/"); }},
        {"mkdir existing", FR_EXIST, [](FATFS *fs) { return f_mkdir(fs, "/d"); }},
        {"mkdir missing parent", FR_NO_PATH, [](FATFS *fs) { return f_mkdir(fs, "/no/d"); }},
        {"rename onto existing", FR_EXIST, [](FATFS *fs) { return f_rename(fs, "/f", "/ro"); }},
        {"rename missing", FR_NO_FILE, [](FATFS *fs) { return f_rename(fs, "/missing", "/z"); }},
        {"rename into itself", FR_INVALID_NAME, [](FATFS *fs) { return f_rename(fs, "/full", "/full/inner"); }},
        {"opendir file", FR_NO_PATH,
         [](FATFS *fs) {
             FF_DIR d;
             return f_opendir(fs, &d, "/f");
         }},
        {"label bad", FR_INVALID_NAME, [](FATFS *fs) { return f_setlabel(fs, "A.B"); }},
        {"label long", FR_INVALID_NAME, [](FATFS *fs) { return f_setlabel(fs, "TWELVE CHARS"); }},
    };
    for (const Case &c : cases) EXPECT_EQ(c.op(&v.fs), c.expected) << c.what;
    ASSERT_EQ(f_chdir(&v.fs, "/d"), FR_OK);
    // The same empty directory is removed two steps later, so being current is the only thing that
    // stops it here.
    EXPECT_EQ(f_unlink(&v.fs, "/d"), FR_DENIED);  // the current directory
    ASSERT_EQ(f_chdir(&v.fs, "/"), FR_OK);
    EXPECT_EQ(f_unlink(&v.fs, "/d"), FR_OK);
}

TEST_F(fatfsNames, RenameOntoItselfKeepsTheFile) {
    ASSERT_EQ(write_file(&v.fs, "/a", "keep"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/Long Name.txt", "keep2"), FR_OK);
    EXPECT_EQ(f_rename(&v.fs, "/a", "/a"), FR_OK);
    // The target differs from the source in case only, so a lookup finds the source itself. This
    // must not count as an existing target, which gives FR_EXIST for any other file.
    EXPECT_EQ(f_rename(&v.fs, "/a", "/A"), FR_OK);
    EXPECT_EQ(f_rename(&v.fs, "/long name.TXT", "/LONG NAME.txt"), FR_OK);
    std::string s;
    ASSERT_EQ(read_file(&v.fs, "/a", &s), FR_OK);
    EXPECT_EQ(s, "keep");
    ASSERT_EQ(read_file(&v.fs, "/long name.txt", &s), FR_OK);
    EXPECT_EQ(s, "keep2");
    // The listing proves that each file has exactly one entry left, under the spelling given last.
    EXPECT_EQ(list_dir(&v.fs, "/"), (std::vector<std::string>{"A", "LONG NAME.txt"}));
}

TEST_F(fatfsNames, RenameMovesDirectoriesAndKeepsDotDot) {
    ASSERT_EQ(f_mkdir(&v.fs, "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/a/b"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/c"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/a/b/f", "data"), FR_OK);
    ASSERT_EQ(f_rename(&v.fs, "/a/b", "/c/moved"), FR_OK);
    ASSERT_EQ(f_chdir(&v.fs, "/c/moved"), FR_OK);
    char cwd[97];
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/c/moved");
    // The moved directory must lead up to its new parent. A stale parent link would end in /a
    // here, although the path used to enter was the right one.
    ASSERT_EQ(f_chdir(&v.fs, ".."), FR_OK);
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/c");
    // The old parent must not keep an entry for what was moved away.
    EXPECT_EQ(list_dir(&v.fs, "/a"), std::vector<std::string>{});
}

TEST_F(fatfsNames, FilesOpenForWritingAreLocked) {
    FIL w, r1, r2;
    ASSERT_EQ(f_open(&v.fs, &w, "/log", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(open_mode(&v.fs, "/log", FA_WRITE), FR_LOCKED);
    // The other spelling meets the same lock, so the lock follows the file and not the text of the
    // path.
    EXPECT_EQ(open_mode(&v.fs, "/LOG", FA_WRITE | FA_CREATE_ALWAYS), FR_LOCKED);
    EXPECT_EQ(f_unlink(&v.fs, "/log"), FR_LOCKED);
    EXPECT_EQ(f_rename(&v.fs, "/log", "/log2"), FR_LOCKED);
    // Readers are admitted while the writer is still open. They do not hold the lock either: the
    // rename below succeeds once w is closed, with r1 and r2 still open.
    ASSERT_EQ(f_open(&v.fs, &r1, "/log", FA_READ), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &r2, "/log", FA_READ), FR_OK);
    ASSERT_EQ(f_close(&w), FR_OK);
    EXPECT_EQ(f_rename(&v.fs, "/log", "/log2"), FR_OK);
    f_close(&r1);
    f_close(&r2);
    // A record reused without closing gives its entry up.
    ASSERT_EQ(f_open(&v.fs, &w, "/log2", FA_WRITE), FR_OK);
    // Were the entry from the first open still held, this would return FR_LOCKED. The unlink after
    // a single close shows that no entry is left over.
    ASSERT_EQ(f_open(&v.fs, &w, "/log2", FA_WRITE), FR_OK);
    ASSERT_EQ(f_close(&w), FR_OK);
    EXPECT_EQ(f_unlink(&v.fs, "/log2"), FR_OK);
    // The table has room for FF_FS_LOCK writers.
    FIL many[FF_FS_LOCK + 1];
    // This needs an empty table: one entry left by the steps above would make the last open of the
    // loop fail.
    for (int i = 0; i < FF_FS_LOCK; i++)
        ASSERT_EQ(f_open(&v.fs, &many[i], ("/w" + std::to_string(i)).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_open(&v.fs, &many[FF_FS_LOCK], "/extra", FA_WRITE | FA_CREATE_ALWAYS), FR_TOO_MANY_OPEN_FILES);
    for (int i = 0; i < FF_FS_LOCK; i++) f_close(&many[i]);
}

TEST_F(fatfsNames, LabelsAndTimeStamps) {
    // Holds a label of 11 characters at up to three UTF-8 bytes each, plus the terminator.
    char label[34];
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel(&v.fs, label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_NE(vsn, 0u);
    ASSERT_EQ(f_setlabel(&v.fs, "tarnwick"), FR_OK);
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TARNWICK");
    EXPECT_EQ(list_dir(&v.fs, "/"), std::vector<std::string>{});  // the label is never listed
    // Upper-casing also covers letters outside ASCII, and a space inside the label is kept.
    ASSERT_EQ(f_setlabel(&v.fs, "été 2"), FR_OK);
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "ÉTÉ 2");
    ASSERT_EQ(f_setlabel(&v.fs, ""), FR_OK);
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");

    ASSERT_EQ(write_file(&v.fs, "/t", "x"), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat(&v.fs, "/t", &fi), FR_OK);
    // The exact values hold only because the clock behind the kit gives the same time on every
    // run.
    EXPECT_EQ(fi.fdate, 0x4921);
    EXPECT_EQ(fi.ftime, 0x8571);
    // The braces zero the other fields, so only the date and the time carry something to set.
    FILINFO set{};
    set.fdate = 0x2821;
    set.ftime = 0x0042;
    ASSERT_EQ(f_utime(&v.fs, "/t", &set), FR_OK);
    ASSERT_EQ(f_stat(&v.fs, "/t", &fi), FR_OK);
    EXPECT_EQ(fi.fdate, 0x2821);
    EXPECT_EQ(fi.ftime, 0x0042);
}

}  // namespace
