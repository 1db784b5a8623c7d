// Random operations on a volume, each checked against a model of the tree as it returns;
// judge() then holds the whole tree read back, fsck and mtools against the model.
#pragma once
#include <gtest/gtest.h>

#include "harness.h"

// Few names, so that steps often hit one that exists. Two pairs differ just in case and must meet
// as the same entry; others need long entries, several dots or non-ASCII letters. The literal is
// split before "de.bin" because the hex escape would otherwise take in the d and e.
inline const char *const sequence_names[] = {
    "a",
    "B",
    "readme.md",
    "README.MD",
    "Long File Name.txt",
    "long file NAME.TXT",
    "x.y.z.tar.gz",
    "name with spaces",
    "MiXeD.Txt",
    "\xC3\xBCnic\xC3\xB6"
    "de.bin",
    "12345678.123",
    "very long name that needs several long entries to hold it, more than a few.dat",
};

// Needs a mounted volume that outlives it. Each operation predicts the kit's answer from the model
// as it stood before the call, and changes the model only to match what the kit reported done. An
// ASSERT that fails leaves just the current method, so a caller that wants to stop must check for
// the failure itself.
struct Sequence {
    Volume &v;
    FATFS *fs;
    Model m;
    Rng r;
    std::string log;  // the operations so far, to show with a failure
    bool fills;       // whether steps may fill the volume (many writes)
    Sequence(Volume &vol, uint32_t seed, bool fill) : v(vol), fs(&vol.fs), r(seed), fills(fill) {
        m.nodes["/"] = {"/", true, ""};
    }

    DWORD cbytes() const { return fs->csize * 512u; }
    DWORD free_clusters() {
        DWORD n = 0;
        EXPECT_EQ(f_getfree(fs, &n), FR_OK);
        return n;
    }
    // Leaves the root out, so no step tries to remove or rename it.
    std::vector<std::string> pick_all(bool dirs) {
        std::vector<std::string> out;
        for (auto &n : m.nodes)
            if (n.second.dir == dirs && n.first != "/") out.push_back(n.second.path);
        return out;
    }
    std::string pick(bool dirs) {
        auto all = pick_all(dirs);
        return all.empty() ? "" : all[r.below((uint32_t)all.size())];
    }
    std::string parent_dir() {
        auto dirs = pick_all(true);
        return dirs.empty() || r.chance(40) ? "/" : dirs[r.below((uint32_t)dirs.size())];
    }
    // The result may already exist, as a file or a directory and in another case, so callers look
    // it up in the model.
    std::string new_path() {
        std::string p = parent_dir();
        return (p == "/" ? "/" : p + "/") + sequence_names[r.below(sizeof sequence_names / sizeof *sequence_names)];
    }
    // Favours sizes around cluster edges: with 4096-byte clusters, case 2 gives 4095, 4096 or 4097
    // and so on up to 16385. When filling is allowed, case 3 asks for between a half and a seventh
    // of the free space, multiplied as size_t so that it does not wrap at 32 bits.
    size_t size_choice() {
        DWORD cb = cbytes();
        switch (r.below(6)) {
            case 0: return 0;
            case 1: return 1 + r.below(600);
            case 2: return cb * (1 + r.below(4)) + r.below(3) - 1;
            case 3: return fills ? (size_t)free_clusters() * cb / (2 + r.below(6)) : cb * (4 + r.below(5));
            default: return r.below(3 * cb);
        }
    }
    // Writes data in random pieces; the bytes written, short only when the volume is full.
    size_t write_pieces(FIL *f, const std::string &data) {
        size_t done = 0;
        while (done < data.size()) {
            // Each piece is up to 700 or up to 20000 bytes by a coin toss, so writes inside one
            // sector mix with writes over many.
            UINT n = (UINT)std::min<size_t>(data.size() - done, 1 + r.below(r.chance(50) ? 700 : 20000)), bw;
            EXPECT_EQ(f_write(f, data.data() + done, n, &bw), FR_OK) << log;
            done += bw;
            if (bw < n) {
                EXPECT_EQ(free_clusters(), 0u) << "short write with room left\n" << log;
                break;
            }
        }
        return done;
    }
    // A refusal is accepted with one cluster still free, because an operation can need more than
    // one: a new directory takes a cluster, and its parent may have to grow by another. FR_DENIED
    // has other causes too, so callers with such a case test it before coming here.
    FRESULT expect_full_or_ok(FRESULT got) {
        if (got == FR_DENIED)
            EXPECT_LE(free_clusters(), 1u) << "refused with room left\n" << log;
        else
            EXPECT_EQ(got, FR_OK) << log;
        return got;
    }
    // True for dir itself as well. The slash test keeps siblings apart: "/AB" starts with "/A" but
    // is not inside it. dir must not be the root, whose key already ends in the slash.
    bool inside(const std::string &path, const std::string &dir) {
        std::string k = Model::key(path), d = Model::key(dir);
        return k == d || (k.size() > d.size() && k.compare(0, d.size(), d) == 0 && k[d.size()] == '/');
    }
    std::string parent_of(const std::string &path) {
        size_t at = path.rfind('/');
        return at == 0 ? "/" : path.substr(0, at);
    }

    void create() {
        std::string p = new_path();
        Model::Node *n = m.find(p);
        log += "create " + p + "\n";
        FIL f;
        FRESULT res = f_open(fs, &f, p.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        // Tested before expect_full_or_ok(), which would take this FR_DENIED for a full volume.
        if (n && n->dir) {
            EXPECT_EQ(res, FR_DENIED) << log;
            return;
        }
        if (expect_full_or_ok(res) != FR_OK) return;
        std::string data = pattern(size_choice(), r.next());
        // On a full volume the model keeps just the bytes that went in.
        data.resize(write_pieces(&f, data));
        ASSERT_EQ(f_close(&f), FR_OK) << log;
        // Overwriting keeps the entry on the disk, so the node keeps its old spelling even when p
        // differs in case.
        if (n)
            n->data = data;
        else
            m.nodes[Model::key(p)] = {p, false, data};
    }
    void change() {
        std::string p = pick(false);
        if (p.empty()) return;
        Model::Node &n = *m.find(p);
        FIL f;
        ASSERT_EQ(f_open(fs, &f, p.c_str(), FA_READ | FA_WRITE), FR_OK) << log;
        // The offset can equal the size, so appends and truncations that cut nothing come up too.
        size_t at = r.below((uint32_t)n.data.size() + 1);
        ASSERT_EQ(f_lseek(&f, at), FR_OK) << log;
        switch (r.below(4)) {
            case 0: {
                log += "truncate " + p + " at " + std::to_string(at) + "\n";
                ASSERT_EQ(f_truncate(&f), FR_OK) << log;
                n.data.resize(at);
                break;
            }
            case 1: {
                size_t to = n.data.size() + r.below(3 * cbytes());
                log += "seek-grow " + p + " to " + std::to_string(to) + "\n";
                ASSERT_EQ(f_lseek(&f, to), FR_OK) << log;
                if (f_size(&f) < to) {
                    EXPECT_EQ(free_clusters(), 0u) << log;
                }
                // On a full volume the seek stops short, so the new size is taken from the file.
                // The bytes gained are modelled as zeros, and judge() compares them, so the kit
                // must clear them.
                n.data.resize((size_t)f_size(&f), '\0');
                break;
            }
            default: {
                std::string data = pattern(size_choice(), r.next());
                log += "write " + p + " at " + std::to_string(at) + " " + std::to_string(data.size()) + "\n";
                size_t bw = write_pieces(&f, data);
                // Only a write past the end grows the file: 5 bytes at 8 in a 10-byte file make
                // 13, while 5 bytes at 10 in a 100-byte file leave 100 and keep the tail.
                if (n.data.size() < at + bw) n.data.resize(at + bw);
                n.data.replace(at, bw, data, 0, bw);
                if (r.chance(30)) {
                    ASSERT_EQ(f_sync(&f), FR_OK) << log;
                }
            }
        }
        ASSERT_EQ(f_close(&f), FR_OK) << log;
    }
    // Grows two open files in turn, so that their clusters mix and neither chain is likely to be
    // contiguous. Names already present are skipped because FA_CREATE_NEW would refuse them.
    void interleave() {
        std::string a = new_path(), b = new_path();
        if (Model::key(a) == Model::key(b) || m.find(a) || m.find(b)) return;
        log += "interleave " + a + " " + b + "\n";
        FIL fa, fb;
        if (expect_full_or_ok(f_open(fs, &fa, a.c_str(), FA_WRITE | FA_CREATE_NEW)) != FR_OK) return;
        if (expect_full_or_ok(f_open(fs, &fb, b.c_str(), FA_WRITE | FA_CREATE_NEW)) != FR_OK) {
            f_close(&fa);
            // The first file was made before the second was refused, so it stays on the disk as an
            // empty file and the model must have it.
            m.nodes[Model::key(a)] = {a, false, ""};
            return;
        }
        std::string da, db;
        for (int i = 0, k = 1 + r.below(6); i < k; i++) {
            std::string ca = pattern(r.below(2 * cbytes()), r.next()), cb = pattern(r.below(2 * cbytes()), r.next());
            da += ca.substr(0, write_pieces(&fa, ca));
            db += cb.substr(0, write_pieces(&fb, cb));
        }
        ASSERT_EQ(f_close(&fa), FR_OK) << log;
        ASSERT_EQ(f_close(&fb), FR_OK) << log;
        m.nodes[Model::key(a)] = {a, false, da};
        m.nodes[Model::key(b)] = {b, false, db};
    }
    void remove() {
        bool dir = r.chance(30);
        std::string p = pick(dir);
        if (p.empty()) {
            log += "unlink missing\n";
            {
                EXPECT_EQ(f_unlink(fs, "/no such file"), FR_NO_FILE);
                return;
            }
        }
        bool empty = m.children(p).empty();
        log += "unlink " + p + "\n";
        FRESULT res = f_unlink(fs, p.c_str());
        // A directory with children must be refused and stay whole, so the model is left alone.
        if (dir && !empty) {
            EXPECT_EQ(res, FR_DENIED) << log;
            return;
        }
        ASSERT_EQ(res, FR_OK) << log;
        m.nodes.erase(Model::key(p));
    }
    void mkdir() {
        std::string p = new_path();
        log += "mkdir " + p + "\n";
        FRESULT res = f_mkdir(fs, p.c_str());
        if (m.find(p)) {
            EXPECT_EQ(res, FR_EXIST) << log;
            return;
        }
        // When the volume is full the model gains nothing, so a directory left half made would
        // show up in judge().
        if (expect_full_or_ok(res) == FR_OK) m.nodes[Model::key(p)] = {p, true, ""};
    }
    void rename() {
        bool dir = r.chance(30);
        std::string from = pick(dir);
        if (from.empty()) return;
        std::string to;
        if (r.chance(25)) {  // the same name in other case
            to = from;
            // Swaps the case of ASCII letters only; the bytes of UTF-8 letters pass unchanged.
            for (char &c : to) c = (c >= 'a' && c <= 'z') ? c - 32 : (c >= 'A' && c <= 'Z') ? c + 32 : c;
            to[0] = '/';
        } else {
            to = new_path();
        }
        log += "rename " + from + " " + to + "\n";
        FRESULT res = f_rename(fs, from.c_str(), to.c_str());
        bool same = Model::key(from) == Model::key(to);
        // Comes before the test for an existing target, as both can hold: moving "/a" to "/a/b"
        // when "/a/b" exists must give FR_INVALID_NAME. A change of case alone is exempt, since
        // inside() also counts the directory itself.
        if (dir && !same && inside(to, from)) {
            EXPECT_EQ(res, FR_INVALID_NAME) << log;
            return;
        }
        if (!same && m.find(to)) {
            EXPECT_EQ(res, FR_EXIST) << log;
            return;
        }
        if (expect_full_or_ok(res) != FR_OK) return;
        // The entry takes the new name's last segment; the directories above keep their spelling.
        std::string up = parent_of(to);
        // Renaming "/dir/a" to "/DIR/A" gives "/dir/A" here.
        to = (up == "/" ? "" : m.find(up)->path) + to.substr(to.rfind('/'));
        // Moved nodes wait here until the old ones are erased. A rename that changes just the case
        // yields the same keys, and map::insert would keep the old node if it were still there.
        std::map<std::string, Model::Node> moved;
        for (auto it = m.nodes.begin(); it != m.nodes.end();) {
            if (inside(it->second.path, from)) {
                Model::Node n = it->second;
                // Carries everything below a directory along: with "/a" renamed to "/b", "/a/x"
                // becomes "/b/x".
                n.path = to + n.path.substr(from.size());
                moved[Model::key(n.path)] = n;
                it = m.nodes.erase(it);
            } else {
                ++it;
            }
        }
        m.nodes.insert(moved.begin(), moved.end());
    }
    void fill_and_free() {
        std::string p = new_path();
        if (m.find(p)) return;
        log += "fill " + p + "\n";
        FIL f;
        if (expect_full_or_ok(f_open(fs, &f, p.c_str(), FA_WRITE | FA_CREATE_NEW)) != FR_OK) return;
        std::string chunk = pattern(32768, r.next()), data;
        for (;;) {
            UINT bw;
            ASSERT_EQ(f_write(&f, chunk.data(), (UINT)chunk.size(), &bw), FR_OK) << log;
            data += chunk.substr(0, bw);
            // A short count marks the full volume. If the last chunk fitted exactly, the next
            // write returns 0 bytes and ends the loop here.
            if (bw < chunk.size()) break;
        }
        ASSERT_EQ(f_close(&f), FR_OK) << log;
        EXPECT_EQ(free_clusters(), 0u) << log;
        m.nodes[Model::key(p)] = {p, false, data};
        // Both ways give room back for later steps: by freeing the whole chain, or by cutting it
        // to a third, so a 90000-byte file keeps 30000.
        if (r.chance(50)) {
            ASSERT_EQ(f_unlink(fs, p.c_str()), FR_OK) << log;
            m.nodes.erase(Model::key(p));
        } else {
            ASSERT_EQ(f_open(fs, &f, p.c_str(), FA_WRITE), FR_OK) << log;
            ASSERT_EQ(f_lseek(&f, data.size() / 3), FR_OK);
            ASSERT_EQ(f_truncate(&f), FR_OK) << log;
            ASSERT_EQ(f_close(&f), FR_OK);
            m.find(p)->data.resize(data.size() / 3);
        }
    }
    void fast_seek_reads() {
        std::string p = pick(false);
        if (p.empty()) return;
        const std::string &data = m.find(p)->data;
        FIL f;
        ASSERT_EQ(f_open(fs, &f, p.c_str(), FA_READ), FR_OK);
        std::vector<DWORD> tbl(32);
        tbl[0] = 32;
        f.cltbl = tbl.data();
        FRESULT res = f_lseek(&f, CREATE_LINKMAP);
        // A file in too many fragments for the 32-word table is still read, but with the table
        // taken off, so the seeks follow the FAT chain instead.
        if (res == FR_NOT_ENOUGH_CORE)
            f.cltbl = nullptr;
        else
            ASSERT_EQ(res, FR_OK) << log;
        for (int i = 0; i < 4; i++) {
            // An offset at the very end is allowed; the read then returns 0 bytes and two empty
            // strings are compared.
            size_t at = r.below((uint32_t)data.size() + 1);
            ASSERT_EQ(f_lseek(&f, at), FR_OK);
            std::string buf(1 + r.below(3000), '\0');
            UINT br;
            ASSERT_EQ(f_read(&f, buf.data(), (UINT)buf.size(), &br), FR_OK) << log;
            EXPECT_TRUE(same_bytes(buf.substr(0, br), data.substr(at, br))) << p << " at " << at << "\n" << log;
        }
        f_close(&f);
    }
    // Weights out of 20: create 5, change 4, rename 3, remove 2, mkdir 2, reads 2, interleave 1
    // and fill 1. Creation outweighs removal, so the tree tends to grow. Without fills, draw 17
    // does nothing.
    void step() {
        switch (r.below(20)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4: create(); break;
            case 5:
            case 6:
            case 7:
            case 8: change(); break;
            case 9: interleave(); break;
            case 10:
            case 11: remove(); break;
            case 12:
            case 13: mkdir(); break;
            case 14:
            case 15:
            case 16: rename(); break;
            case 17:
                if (fills) fill_and_free();
                break;
            default: fast_seek_reads();
        }
    }

    // Call it between steps, when no file is open. Mounting again first makes the kit read the
    // tree from the image instead of from state left by the steps. A host tool that is not
    // installed is passed over, and the comparison with the model still runs.
    void judge() {
        ASSERT_EQ(f_mount(fs), FR_OK);
        Model got;
        std::string why;
        ASSERT_TRUE(read_tree(fs, &got, &why)) << why << "\n" << log;
        // The model holds a node for the root, so one is put into the tree read back as well, or
        // the root would count as a difference.
        got.nodes["/"] = {"/", true, ""};
        EXPECT_EQ(compare_trees(got, m), "") << log;
        bool ex = fs->fs_type == FS_EXFAT;
        if (have_tool(ex ? "fsck.exfat" : "fsck.fat")) {
            std::string out;
            EXPECT_EQ(fsck_image(v.disk.data, ex, &out), 0) << out << log;
        }
        // mtools reads FAT only, and with nothing but the root in the model its wildcard would
        // have nothing to match.
        if (!ex && have_tool("mcopy") && m.nodes.size() > 1) {
            Model host;
            ASSERT_TRUE(mtools_model(v.disk.data, &host, &why)) << why;
            host.nodes["/"] = {"/", true, ""};
            EXPECT_EQ(compare_trees(host, m), "") << "mtools\n" << log;
        }
    }
};
