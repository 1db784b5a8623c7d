/*
 * Makes FAT and exFAT volumes for the tests and checks what is on them against a Model, an
 * in-memory tree of paths and file data. A tree is read back either through the file system code
 * with read_tree or through host tools with mtools_model, and compare_trees lists how it differs
 * from the wanted one. These steps share Model::key, which folds case so that two spellings of a
 * name meet at one node. The output of a host file system check is filtered separately, down to
 * the lines that matter.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

// Reads a number from the environment. An unset variable, "0" and text without a leading number
// all give 1, so the result is never zero.
unsigned stress() {
    const char *s = std::getenv("FATFS_STRESS");
    unsigned n = s ? (unsigned)std::atoi(s) : 1;
    return n ? n : 1;
}

// An opt of 0 marks the exFAT rows, which make_volume builds with host tools instead of mkfs. The
// last column is the allocation unit in bytes.
const VolumeKind volume_kinds[] = {
    {"fat12-512", 2048, FM_FAT | FM_SFD, 512},
    {"fat12-2k", 8192, FM_FAT | FM_SFD, 2048},
    {"fat16-512", 40000, FM_FAT | FM_SFD, 512},
    {"fat16-4k", 40000, FM_FAT | FM_SFD, 4096},
    {"fat32-512", 70000, FM_FAT32 | FM_SFD, 512},
    {"exfat-512", 4096, 0, 512},
    {"exfat-4k", 8192, 0, 4096},
    {"exfat-32k", 32768, 0, 32768},
};
// Derived from the table, so a new row is counted without another change.
const size_t n_volume_kinds = sizeof volume_kinds / sizeof *volume_kinds;

// Gives null when formatting or mounting fails, and for exFAT also when the host tools are absent,
// so callers have to check the result.
std::unique_ptr<Volume> make_volume(const VolumeKind &k) {
    auto v = std::make_unique<Volume>(k.opt ? k.sectors : 0);
    // For exFAT the tools are looked for first, and make_exfat runs only if they exist. It gets
    // half the sector count, for example 2048 for 4096 sectors.
    if (k.opt ? v->mkfs(k.opt, k.au) != FR_OK : !have_exfat_tools() || !make_exfat(*v, k.sectors / 2, k.au))
        return nullptr;
    return f_mount(&v->fs) == FR_OK ? std::move(v) : nullptr;
}

std::string Model::key(const std::string &path) {
    std::string k;
    // Only ASCII letters move here; the unsigned type keeps bytes from 0x80 up out of the range,
    // and they are copied as they are.
    for (unsigned char c : path) k += (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
    // The non-ASCII letters the tests use fold through the kit's tables; keep them apart by bytes.
    static const char *pairs[][2] = {{"\xC3\xBC", "\xC3\x9C"}, {"\xC3\xA9", "\xC3\x89"}, {"\xC3\xB6", "\xC3\x96"}};
    // Both spellings of a letter take two bytes in UTF-8, so the length stays the same. The loop
    // ends because a replacement never brings the small letter back.
    for (auto &p : pairs)
        for (size_t at; (at = k.find(p[0])) != std::string::npos;) k.replace(at, 2, p[1]);
    return k;
}

Model::Node *Model::find(const std::string &path) {
    auto it = nodes.find(key(path));
    return it == nodes.end() ? nullptr : &it->second;
}

std::vector<std::string> Model::children(const std::string &dir) const {
    // The root already ends in a slash and must not get a second one. For "/a" the prefix is
    // "/A/", which takes in "/A/B" but neither "/AB" nor, because of the further slash, "/A/B/C".
    // The results are folded keys, not the original spellings.
    std::string pre = key(dir) == "/" ? "/" : key(dir) + "/";
    std::vector<std::string> out;
    for (auto &n : nodes)
        if (n.first.size() > pre.size() && n.first.compare(0, pre.size(), pre) == 0 &&
            n.first.find('/', pre.size()) == std::string::npos)
            out.push_back(n.first);
    return out;
}

// Lists the whole directory and closes it before reading files or going deeper, so the recursion
// does not hold a chain of open directories.
static bool read_dir(FATFS *fs, const std::string &dir, Model *out, std::string *why, int depth) {
    FF_DIR d;
    FRESULT r = f_opendir(fs, &d, dir.c_str());
    if (r != FR_OK) return *why = "opendir " + dir + ": " + std::to_string(r), false;
    std::vector<std::pair<std::string, bool>> found;
    FILINFO fi;
    for (int n = 0;; n++) {
        r = f_readdir(&d, &fi);
        if (r != FR_OK) return *why = "readdir " + dir + ": " + std::to_string(r), false;
        if (!fi.fname[0]) break;
        // A damaged directory can lead back into itself; the bound turns that into an error
        // instead of a hang.
        if (n > 5000) return *why = "endless " + dir, false;
        found.emplace_back((dir == "/" ? "/" : dir + "/") + fi.fname, (fi.fattrib & AM_DIR) != 0);
    }
    f_closedir(&d);
    for (auto &f : found) {
        // The key is folded, so "a.txt" beside "A.TXT" counts as a duplicate.
        if (out->nodes.count(Model::key(f.first))) return *why = "listed twice: " + f.first, false;
        Model::Node node{f.first, f.second, ""};
        if (!f.second && (r = read_file(fs, f.first.c_str(), &node.data)) != FR_OK)
            return *why = "read " + f.first + ": " + std::to_string(r), false;
        out->nodes[Model::key(f.first)] = node;
        // The depth bound ends a walk through directories that contain each other: a subdirectory
        // found at depth 9 makes the read fail.
        if (f.second && (depth > 8 || !read_dir(fs, f.first, out, why, depth + 1))) return false;
    }
    return true;
}

bool read_tree(FATFS *fs, Model *out, std::string *why) {
    out->nodes.clear();
    return read_dir(fs, "/", out, why, 0);
}

// An empty result means equal trees. For each wanted node only the first difference is named, in
// the order missing, spelling, kind, data. Spelling needs its own test because the keys ignore
// case.
std::string compare_trees(const Model &got, const Model &want) {
    std::string diff;
    for (auto &w : want.nodes) {
        auto g = got.nodes.find(w.first);
        if (g == got.nodes.end())
            diff += "missing " + w.second.path + "\n";
        else if (g->second.path != w.second.path)
            diff += "spelt " + g->second.path + " for " + w.second.path + "\n";
        else if (g->second.dir != w.second.dir)
            diff += "kind of " + w.second.path + "\n";
        else if (g->second.data != w.second.data)
            diff += "data of " + w.second.path + ": " + std::to_string(g->second.data.size()) + " bytes for " +
                    std::to_string(w.second.data.size()) + "\n";
    }
    for (auto &g : got.nodes)
        if (!want.nodes.count(g.first)) diff += "extra " + g.second.path + "\n";
    return diff;
}

static void host_tree(const std::string &root, const std::string &rel, Model *out) {
    DIR *d = opendir((root + rel).c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // Following these two entries would make the recursion endless.
        if (name == "." || name == "..") continue;
        std::string path = rel + "/" + name;
        struct stat st;
        if (stat((root + path).c_str(), &st) != 0) continue;
        Model::Node n{path, S_ISDIR(st.st_mode), ""};
        if (!n.dir) {
            std::ifstream f(root + path, std::ios::binary);
            n.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        out->nodes[Model::key(path)] = n;
        if (n.dir) host_tree(root, path, out);
    }
    closedir(d);
}

bool mtools_model(const std::vector<uint8_t> &img, Model *out, std::string *why) {
    out->nodes.clear();
    std::string dir = scratch_path("mtools-tree");
    if (!mtools_tree(img, dir, why)) return false;
    // Starting from an empty relative path gives "/name", the same form that read_tree produces.
    host_tree(dir, "", out);
    return true;
}

// fsck's words after a cut that mean nothing is lost but some clusters: free clusters still
// marked used (alone, or past a file's size), a stale free count, FAT copies one write apart;
// and, during a rename, the two names that both hold the data (and a moved directory's ".."
// that names one of its two parents).
std::string beyond_lost_clusters(const std::string &out, bool renaming) {
    std::string rest;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = out.substr(at, nl - at);
        size_t b = line.find_first_not_of(' ');
        // An empty line, or one whose first character after the indent is a slash, is passed over.
        bool fine = b == std::string::npos || line[b] == '/';
        for (const char *benign :
             {"unused cluster", "Free cluster summary", "cluster chain length is >", "more clusters are allocated",
              "Truncating file to", "FATs differ but appear to be intact", "Using first FAT",
              "Leaving filesystem unchanged", "Auto-correcting", "fsck.fat ", "exfatprogs version", ", files ",
              "files corrupted", "corrupted. directories"})
            fine = fine || line.find(benign) != std::string::npos;
        for (const char *shared : {"share clusters", "Truncating second to 0 bytes", "cluster chain length is 0 bytes",
                                   "cluster is already allocated for the other file", "Invalid '..' entry"})
            fine = fine || (renaming && line.find(shared) != std::string::npos);
        // Anything not on the lists is kept, so an unfamiliar message counts as damage until it is
        // added.
        if (!fine) rest += line + "\n";
    }
    return rest;
}


std::string kind_test_name(const ::testing::TestParamInfo<size_t> &info) {
    std::string n = volume_kinds[info.param].name;
    // googletest allows only letters, digits and underscores in these names, so "fat12-512"
    // becomes "fat12_512".
    for (char &c : n) c = c == '-' ? '_' : c;
    return n;
}
