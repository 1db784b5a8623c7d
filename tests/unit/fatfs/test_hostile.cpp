// Hostile images: a small tree on each kind of volume, then one structure-aware change at a
// time (boot sector and FSInfo fields, FAT links, entries' clusters, sizes and attributes,
// long-name checksums and order, "." and ".." that loop, exFAT bitmap, up-case and stream
// fields with the set checksum made right again). Every call on the result must come back
// with an answer and within a bounded number of disk transfers; the sanitizer build of this
// test turns any wild access or undefined behaviour into a failure.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Reads n bytes, at most 4, as a little-endian number by starting at the highest byte: 34 12 gives
// 0x12 first, then 0x1234.
uint32_t ld(const uint8_t *p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}
// The inverse of ld. Bits that do not fit in n bytes are dropped, and mutate relies on this when
// it stores a 32-bit edge value in a narrow field: 0xFFFFFFFF with n = 2 writes FF FF.
void st(uint8_t *p, int n, uint32_t v) {
    for (int i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Where the structures of an image lie, found by walking it raw.
struct Layout {
    bool ex = false;
    // The units differ. fatbase, database, rootsect and bitmap_sect are sector numbers, bitmap_at
    // and upcase_at are byte offsets into the image, and root is a cluster number, with 0 for the
    // fixed root area of FAT12 and FAT16.
    uint32_t fat_type = 0, csize = 1, fatbase = 0, fsize = 0, database = 0, n_fatent = 0, root = 0, rootsect = 0,
             nroot = 0, bitmap_at = 0, upcase_at = 0, bitmap_sect = 0;
    std::vector<uint32_t> entries;   // byte offsets of FAT short entries or exFAT primary entries
    std::vector<uint32_t> lfns;      // FAT long-name entries
    std::vector<uint32_t> dots;      // "." and ".." entries
    // A cluster can appear more than once, as an exFAT directory is recorded by its entry and
    // again when it is walked; that only makes it a likelier pick.
    std::vector<uint32_t> clusters;  // clusters in use by something
};

// Parses the raw bytes without calling the kit and fills the Layout as it goes. Both members are
// references, so the image and the Layout must outlive the walker.
struct Walker {
    const std::vector<uint8_t> &img;
    Layout &l;
    // Returns the FAT entry of cluster c. FAT12 packs two entries in three bytes: for c = 5 the
    // 16-bit read is at byte 7, and since 5 is odd the entry is its upper 12 bits. FAT32 keeps its
    // top four bits reserved, so they are masked off, while exFAT uses all 32.
    uint32_t fat(uint32_t c) {
        switch (l.fat_type) {
            case 1: {
                uint32_t w = ld(&img[l.fatbase * 512 + c + c / 2], 2);
                return c & 1 ? w >> 4 : w & 0xFFF;
            }
            case 2: return ld(&img[l.fatbase * 512 + c * 2], 2);
            default: return ld(&img[l.fatbase * 512 + c * 4], 4) & (l.ex ? 0xFFFFFFFF : 0x0FFFFFFF);
        }
    }
    // Free entries (0) and end-of-chain marks both fall outside this range, so one test ends every
    // walk.
    bool link(uint32_t v) { return v >= 2 && v < l.n_fatent; }
    // With contig_len 0 the chain is followed through the FAT. Otherwise the clusters are counted
    // up without looking at the FAT: a length of 3 from cluster 10 gives 10, 11, 12. The limit of
    // 4096 clusters also ends a chain that loops.
    std::vector<uint32_t> chain(uint32_t c, uint32_t contig_len) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; link(c) && out.size() < 4096; i++) {
            out.push_back(c);
            if (contig_len) {
                if (i + 1 >= contig_len) break;
                c++;
            } else {
                c = fat(c);
            }
        }
        return out;
    }
    // Cluster numbers start at 2, so cluster 2 is the first one of the data area.
    uint32_t sect(uint32_t c) { return l.database + (c - 2) * l.csize; }
    // Collects the offsets of all slots first and parses them afterwards, so the entry after slot
    // k is found at spots[k + 1] even where the directory goes on in a distant cluster. Cluster 0
    // selects the fixed root area.
    void dir(uint32_t c, uint32_t contig_len, int depth) {
        std::vector<uint32_t> spots;  // byte offsets of every entry slot
        if (c == 0) {
            for (uint32_t i = 0; i < l.nroot; i++) spots.push_back(l.rootsect * 512 + i * 32);
        } else {
            for (uint32_t cl : chain(c, contig_len)) {
                l.clusters.push_back(cl);
                for (uint32_t i = 0; i < l.csize * 16; i++) spots.push_back(sect(cl) * 512 + i * 32);
            }
        }
        for (size_t k = 0; k < spots.size(); k++) {
            const uint8_t *e = &img[spots[k]];
            // A zero first byte ends the directory, so whatever lies in the slots behind it is not
            // parsed.
            if (e[0] == 0) break;
            if (l.ex) {
                if (e[0] == 0x81) {
                    l.bitmap_at = spots[k];
                    l.bitmap_sect = sect(ld(e + 20, 4));
                }
                if (e[0] == 0x82) l.upcase_at = spots[k];
                // Only the primary entry of a file set goes on from here, and it needs two more
                // slots behind it. The secondary entries are skipped by the same test.
                if (e[0] != 0x85 || k + 2 >= spots.size()) continue;
                l.entries.push_back(spots[k]);
                const uint8_t *s = &img[spots[k + 1]];
                uint32_t first = ld(s + 20, 4), len = (uint32_t)ld(s + 24, 4);
                // Rounds the length up to whole clusters: with 4096-byte clusters, 5000 bytes need
                // 2.
                uint32_t n = (len + l.csize * 512 - 1) / (l.csize * 512);
                // Bit 1 of the stream entry's flags says that the file lies in one run and that
                // its FAT entries hold no chain, so the count must come from the length.
                auto cls = chain(first, s[1] & 2 ? n : 0);
                l.clusters.insert(l.clusters.end(), cls.begin(), cls.end());
                if ((ld(e + 4, 2) & 0x10) && depth < 6) dir(first, s[1] & 2 ? n : 0, depth + 1);
                continue;
            }
            if (e[0] == 0xE5) continue;
            if ((e[11] & 0x3F) == 0x0F) {
                l.lfns.push_back(spots[k]);
                continue;
            }
            // The dot entries are kept apart and not followed, because they lead back to this
            // directory or its parent and the walk would record the same entries again.
            if (e[0] == '.') {
                l.dots.push_back(spots[k]);
                continue;
            }
            // The volume label of a FAT root lands here too. Its start cluster is 0, which gives
            // an empty chain.
            l.entries.push_back(spots[k]);
            // The upper half of the start cluster is read on FAT32 only.
            uint32_t first = ld(e + 26, 2) | (l.fat_type == 3 ? ld(e + 20, 2) << 16 : 0);
            auto cls = chain(first, 0);
            // The clusters of a subdirectory are recorded by the nested call, those of a file
            // here.
            if (e[11] & 0x10) {
                if (depth < 6) dir(first, 0, depth + 1);
            } else {
                l.clusters.insert(l.clusters.end(), cls.begin(), cls.end());
            }
        }
    }
};

// Needs a mounted volume, since the geometry comes from the FATFS record and only the directories
// are read raw. dirbase holds a cluster on FAT32 and exFAT but a sector on FAT12 and FAT16, so it
// goes to either root or rootsect and the other one stays 0.
Layout find_layout(Volume &v) {
    Layout l;
    FATFS &fs = v.fs;
    l.ex = fs.fs_type == FS_EXFAT;
    l.fat_type = fs.fs_type;
    l.csize = fs.csize;
    l.fatbase = fs.fatbase;
    l.fsize = fs.fsize;
    l.database = fs.database;
    l.n_fatent = fs.n_fatent;
    l.nroot = fs.n_rootdir;
    l.root = fs.fs_type >= FS_FAT32 ? fs.dirbase : 0;
    l.rootsect = fs.fs_type >= FS_FAT32 ? 0 : fs.dirbase;
    Walker w{v.disk.data, l};
    w.dir(l.root, 0, 0);
    return l;
}

void build_tree(FATFS *fs) {
    EXPECT_EQ(f_mkdir(fs, "/dir"), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "/dir/sub"), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "/dir/sub/deeper one"), FR_OK);
    FIL a, b;
    EXPECT_EQ(f_open(fs, &a, "/dir/A Fragmented File.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_open(fs, &b, "/dir/sub/other.dat", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string chunk = pattern(700, 3);
    UINT bw;
    // The writes alternate, so b takes clusters between those of a. The 5600 bytes of a then do
    // not form a single run, and its chain gives the link changes something to break.
    for (int i = 0; i < 8; i++) {
        f_write(&a, chunk.data(), (UINT)chunk.size(), &bw);
        f_write(&b, chunk.data(), 300, &bw);
    }
    EXPECT_EQ(f_close(&a), FR_OK);
    EXPECT_EQ(f_close(&b), FR_OK);
    // On FAT each of these names takes two long-name entries and a short one. That makes 60 slots
    // or 1920 bytes, so with 512-byte clusters /dir runs over several of them. The first file is
    // empty and owns no cluster.
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(write_file(fs, ("/dir/file number " + std::to_string(i) + ".txt").c_str(), pattern(40 * i, i)),
                  FR_OK);
    // 255 characters at 13 per entry need 20 long-name entries on FAT.
    EXPECT_EQ(write_file(fs, ("/" + std::string(255, 'n')).c_str(), "longest"), FR_OK);
    EXPECT_EQ(write_file(fs, "/empty", ""), FR_OK);
    EXPECT_EQ(write_file(fs, "/README.TXT", "x"), FR_OK);
    EXPECT_EQ(f_setlabel(fs, "HOSTILE"), FR_OK);
}

// Every kind of call, results ignored: only crashes, sanitizer reports and endless work count.
void exercise(FATFS *fs) {
    // A refused mount is a valid answer to a damaged image, and there is nothing further to call.
    if (f_mount(fs) != FR_OK) return;
    std::vector<std::string> dirs{"/"}, files;
    FILINFO fi;
    // dirs grows while it is walked. A directory that links back to an ancestor would add paths
    // without end, so both the number of directories and the entries read from each are capped.
    for (size_t i = 0; i < dirs.size() && i < 40; i++) {
        FF_DIR d;
        if (f_opendir(fs, &d, dirs[i].c_str()) != FR_OK) continue;
        for (int n = 0; n < 300 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]; n++) {
            std::string p = (dirs[i] == "/" ? "/" : dirs[i] + "/") + fi.fname;
            (fi.fattrib & AM_DIR ? dirs : files).push_back(p);
            // This overwrites fi, so the path and the directory bit have to be taken from it
            // first.
            f_stat(fs, p.c_str(), &fi);
        }
        f_closedir(&d);
    }
    char buf[4096];
    for (size_t i = 0; i < files.size() && i < 40; i++) {
        FIL f;
        if (f_open(fs, &f, files[i].c_str(), FA_READ) != FR_OK) continue;
        UINT br;
        for (int n = 0; n < 64 && f_read(&f, buf, sizeof buf, &br) == FR_OK && br; n++) {}
        // The first item tells the kit how many items the table has. It has to stay alive until
        // the file is closed, because the seek and the read below go through it.
        DWORD tbl[16] = {16};
        f.cltbl = tbl;
        if (f_lseek(&f, CREATE_LINKMAP) == FR_OK) {
            f_lseek(&f, f_size(&f) / 2);
            f_read(&f, buf, 1000, &br);
        }
        f_close(&f);
    }
    DWORD nfree;
    f_getfree(fs, &nfree);
    char text[100];
    DWORD vsn;
    f_getlabel(fs, text, &vsn);
    for (size_t i = 1; i < dirs.size() && i < 4; i++) {
        f_chdir(fs, dirs[i].c_str());
        f_getcwd(fs, text, sizeof text);
        f_chdir(fs, "..");
    }
    // A failed ".." can leave a subdirectory current, and the kit refuses to remove the current
    // directory.
    f_chdir(fs, "/");
    FIL f;
    UINT bw;
    if (f_open(fs, &f, "/new file made here.bin", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        f_write(&f, buf, sizeof buf, &bw);
        f_close(&f);
    }
    // Changes to existing files come after all the reading, as they make the collected paths
    // stale. Each step uses another index, so that one does not take away the file the next one
    // needs.
    if (!files.empty() && f_open(fs, &f, files[0].c_str(), FA_READ | FA_WRITE | FA_OPEN_APPEND) == FR_OK) {
        f_write(&f, buf, 1500, &bw);
        f_lseek(&f, f_size(&f) / 3);
        f_truncate(&f);
        f_close(&f);
    }
    f_mkdir(fs, "/dir/made");
    if (files.size() > 1) f_rename(fs, files[1].c_str(), "/dir/sub/moved here");
    if (dirs.size() > 2) f_rename(fs, dirs[2].c_str(), "/renamed dir");
    if (files.size() > 2) f_unlink(fs, files[2].c_str());
    f_unlink(fs, "/dir/sub/deeper one");
    f_unlink(fs, "/dir/made");
    f_setlabel(fs, "CHANGED");
}

// One structure-aware change to the image.
void mutate(std::vector<uint8_t> &img, const Layout &l, Rng &r, std::vector<uint32_t> &touched) {
    // An empty list gives 0. Callers take that as nothing to change, which is unambiguous for byte
    // offsets since offset 0 is the boot sector and never a directory entry.
    auto pick = [&](const std::vector<uint32_t> &v) { return v.empty() ? 0u : v[r.below((uint32_t)v.size())]; };
    // Prefers values at the edges of what is valid: for cur 5 and range 2000 these are 0, 1, all
    // ones, 6, 4, 2000 and 2001 to 2003, and otherwise a random number.
    auto value = [&](uint32_t cur, uint32_t range) -> uint32_t {
        switch (r.below(8)) {
            case 0: return 0;
            case 1: return 1;
            case 2: return 0xFFFFFFFF;
            case 3: return cur + 1;
            case 4: return cur - 1;
            case 5: return range;
            case 6: return range + 1 + r.below(3);
            default: return r.next();
        }
    };
    auto put = [&](uint32_t at, int n, uint32_t v) {
        st(&img[at], n, v);
        touched.push_back(at / 512);
        // A field may straddle two sectors, as a FAT12 entry at byte 511 does, so the sector of
        // its last byte is noted as well.
        touched.push_back((at + n - 1) / 512);
    };
    // On FAT, kinds 6 and 7 reach the last branch, and so does kind 5 when the volume is not
    // FAT32.
    uint32_t kind = r.below(l.ex ? 7 : 8);
    if (kind == 0) {  // a boot-sector field
        static const int fat_fields[][2] = {{11, 2}, {13, 1}, {14, 2}, {16, 1}, {17, 2}, {19, 2}, {22, 2},
                                            {32, 4}, {36, 4}, {44, 4}, {48, 2}, {50, 2}, {42, 2}, {510, 2}};
        static const int ex_fields[][2] = {{72, 4}, {76, 4},  {80, 4},  {84, 4},  {88, 4},  {92, 4},
                                           {96, 4}, {104, 2}, {108, 1}, {109, 1}, {110, 1}, {3, 1}};
        const int(*f)[2] = l.ex ? ex_fields : fat_fields;
        // The limits must match the tables: 12 exFAT rows, 14 FAT rows for FAT32, and only the
        // first 8 of those for FAT12 and FAT16.
        const int *fld = f[r.below(l.ex ? 12 : (l.fat_type == 3 ? 14 : 8))];
        put(fld[0], fld[1], value(ld(&img[fld[0]], fld[1]), l.n_fatent));
    } else if (kind == 1) {  // a FAT link of a cluster in use
        uint32_t c = l.clusters.empty() ? 2 : pick(l.clusters);
        // The link goes to the cluster itself, to another cluster in use, which gives a loop or a
        // shared chain, or to an edge value.
        uint32_t v = r.chance(30) ? c : r.chance(30) ? pick(l.clusters) : value(c, l.n_fatent);
        if (l.fat_type == 1) {
            uint32_t at = l.fatbase * 512 + c + c / 2, w = ld(&img[at], 2);
            // The 16 bits also hold four bits of the neighbouring entry, which must survive. For
            // odd c and v = 0xABC the result is 0xABC0 plus the old low four bits.
            put(at, 2, c & 1 ? (w & 0x000F) | (v << 4 & 0xFFF0) : (w & 0xF000) | (v & 0xFFF));
        } else {
            put(l.fatbase * 512 + c * (l.fat_type == 2 ? 2 : 4), l.fat_type == 2 ? 2 : 4, v);
        }
    } else if (kind == 2 && !l.ex) {  // a long-name entry: order, checksum, cluster, a unit
        uint32_t at = pick(l.lfns);
        if (!at) return;
        switch (r.below(4)) {
            case 0: put(at, 1, r.chance(50) ? img[at] ^ 0x40 : r.below(64)); break;
            case 1: put(at + 13, 1, img[at + 13] + 1); break;
            case 2: put(at + 26, 2, r.next()); break;
            default: put(at + 1 + 2 * r.below(5), 2, r.chance(50) ? 0 : 0xFFFF);
        }
    } else if (kind == 3 && !l.ex) {  // "." or "..": point to itself, a child, out of range
        uint32_t at = pick(l.dots);
        if (!at) return;
        uint32_t v = r.chance(50) ? pick(l.clusters) : value(ld(&img[at + 26], 2), l.n_fatent);
        put(at + 26, 2, v);
        if (l.fat_type == 3) put(at + 20, 2, v >> 16);
    } else if (kind == 4 && !l.ex) {  // an entry's start cluster, size, attributes or name
        uint32_t at = pick(l.entries);
        if (!at) return;
        switch (r.below(4)) {
            case 0: put(at + 26, 2, r.chance(50) ? pick(l.clusters) : value(ld(&img[at + 26], 2), l.n_fatent)); break;
            case 1: put(at + 28, 4, value(ld(&img[at + 28], 4), l.csize * 512)); break;
            // One flipped bit can change the kind of the entry: 0x20 becomes 0x30, a file that
            // claims to be a directory.
            case 2: put(at + 11, 1, img[at + 11] ^ (1u << r.below(6))); break;
            // Among these, 00 ends the directory early and E5 marks the entry as deleted while its
            // long-name entries stay behind.
            default: put(at, 1, "\x00\xE5\x05. "[r.below(5)]);
        }
    } else if (kind == 5 && !l.ex && l.fat_type == 3) {  // FSInfo
        put(512 + 488 + 4 * r.below(2), 4, value(0, l.n_fatent));
    } else if (kind >= 2 && l.ex) {  // exFAT: bitmap, up-case, or a file's set
        uint32_t at = kind == 2 ? l.bitmap_at : kind == 3 ? l.upcase_at : pick(l.entries);
        if (!at) return;
        if (kind <= 3) {
            uint32_t field = r.chance(50) ? 20 : 24;
            put(at + field, 4, value(ld(&img[at + field], 4), l.n_fatent));
        } else if (kind == 6 && l.bitmap_at) {  // bitmap bits: clusters in use look free, or all used
            // Each byte covers eight clusters, so these 64 bytes stand for clusters 2 to 513.
            put(l.bitmap_sect * 512 + r.below(64), 1, r.chance(50) ? 0 : 0xFF);
        } else {
            // The first two numbers are the offset from the set's primary entry and the width.
            // Offsets from 32 on lie in the stream entry, and 64 begins the entry after it.
            static const int fields[][3] = {{1, 1, 0},   {4, 2, 0},   {33, 1, 32}, {35, 1, 32}, {40, 4, 32},
                                            {52, 4, 32}, {56, 4, 32}, {60, 4, 32}, {64, 1, 32}};
            const int *f = fields[r.below(9)];
            uint32_t p = at + (uint32_t)f[0];
            // At offset 33 the contiguous flag is flipped, so that a run is read as a chain or a
            // chain as a run. Offset 52 is the start cluster and is measured against the cluster
            // range.
            put(p, f[1], f[0] == 33 ? img[p] ^ 2 : value(ld(&img[p], f[1]), f[0] == 52 ? l.n_fatent : 1u << 20));
            if (r.chance(70)) {  // a right checksum, so that the fields behind it are read
                // The length uses the entry count as it now stands, possibly just changed. A count
                // of 255 gives 8192 bytes, so the loop also stops at the end of the image. Bytes 2
                // and 3 hold the sum itself and are left out.
                uint32_t n = (img[at + 1] + 1) * 32;
                uint16_t sum = 0;
                for (uint32_t i = 0; i < n && at + i < img.size(); i++)
                    if (i != 2 && i != 3) sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + img[at + i]);
                put(at + 2, 2, sum);
            }
        }
    } else {  // a few random bytes in the system area
        // The range covers everything before the data area and the first 4096 bytes of the data.
        for (int i = 0, n = 1 + r.below(4); i < n; i++) put(r.below(l.database * 512 + 4096), 1, r.next());
    }
}

struct HostileKind {
    const char *name;
    uint32_t sectors;
    BYTE opt;
    DWORD au;
};
// Size and cluster size together decide the FAT type: 9000 sectors in 1024-byte clusters make
// about 4500 clusters, above the FAT12 limit of 4084. An opt of 0 marks the volume that an outside
// tool formats. The Range at the end of the file must cover every row.
const HostileKind hostile_kinds[] = {
    {"fat12", 2048, FM_FAT | FM_SFD, 512},
    {"fat16", 9000, FM_FAT | FM_SFD, 1024},
    {"fat32", 67000, FM_FAT32 | FM_SFD, 512},
    {"exfat", 8192, 0, 4096},
};

class fatfsHostile : public ::testing::TestWithParam<int> {};

TEST_P(fatfsHostile, ChangedImagesGiveAnswersInBoundedWork) {
    const HostileKind &k = hostile_kinds[GetParam()];
    Volume v(k.opt ? k.sectors : 0);
    if (k.opt) {
        ASSERT_EQ(v.mkfs(k.opt, k.au), FR_OK);
    } else if (!have_exfat_tools() || !make_exfat(v, k.sectors / 2, k.au)) {
        GTEST_SKIP() << "exfatprogs missing (tools/deps.sh installs it)";
    }
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    build_tree(&v.fs);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    Layout l = find_layout(v);
    // Guards the test itself: had the walk missed the tree, most changes would have nothing to act
    // on and the test would pass without trying anything.
    ASSERT_GT(l.entries.size(), 20u);
    const std::vector<uint8_t> pristine = v.disk.data;
    Rng r(1234 + GetParam());
    unsigned images = 150 * stress();
    for (unsigned i = 0; i < images; i++) {
        std::vector<uint32_t> touched;
        // Taken before the first draw, so the number in the failure message is the generator state
        // that produces this image again.
        uint32_t seed = r.x;
        for (int m = 0, n = 1 + (int)r.below(r.chance(80) ? 1 : 4); m < n; m++) mutate(v.disk.data, l, r, touched);
        v.disk.log.clear();
        v.disk.recording = true;
        v.disk.reads = v.disk.writes = 0;
        v.attach();
        exercise(&v.fs);
        v.disk.recording = false;
        // A change makes the kit give up early or work as usual; never endlessly.
        EXPECT_LT(v.disk.reads + v.disk.writes, 200000u) << "image " << i << " (seed " << seed << ")";
        // The changes and the sectors the kit wrote are together all that can differ from the
        // pristine image, so only those are copied back.
        for (auto &w : v.disk.log) touched.push_back(w.first);
        for (uint32_t s : touched)
            if ((size_t)s * 512 < pristine.size()) std::memcpy(v.disk.sector(s), &pristine[(size_t)s * 512], 512);
        // Compares the whole image, so a change that escaped the list is caught here and not
        // blamed on a later image.
        ASSERT_TRUE(v.disk.data == pristine || HasFailure()) << "restore after image " << i;
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, fatfsHostile, ::testing::Range(0, 4),
                         [](const auto &info) { return std::string(hostile_kinds[info.param].name); });

}  // namespace
