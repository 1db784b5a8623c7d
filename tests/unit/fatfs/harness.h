// What the FAT kit's random, power-cut and hostile-image checks share: the volume kinds they
// run on, a model of a tree of files, and the knob that makes them run longer.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ramdisk.h"

// How much longer than the brief ctest pass to run: FATFS_STRESS=N (default 1) multiplies
// the sequences, cuts and images. tests/unit/fatfs/stress.sh runs the long pass.
unsigned stress();

struct Rng {
    uint32_t x;
    explicit Rng(uint32_t seed) : x(seed * 2654435761u + 0x9E3779B9u) {}
    uint32_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
    bool chance(unsigned pct) { return below(100) < pct; }
};

struct VolumeKind {
    const char *name;
    uint32_t sectors;  // FAT: the disk; exFAT: its size in KiB is sectors / 2
    BYTE opt;          // 0: exFAT from mkfs.exfat
    DWORD au;          // cluster size in bytes
};
extern const VolumeKind volume_kinds[];
extern const size_t n_volume_kinds;
namespace testing {
template <class T>
struct TestParamInfo;
}
std::string kind_test_name(const ::testing::TestParamInfo<size_t> &info);
// A fresh volume of the kind, mounted; null when its tools are missing.
std::unique_ptr<Volume> make_volume(const VolumeKind &k);

// A tree of directories and files, keyed by path in upper case (names match without case).
struct Model {
    struct Node {
        std::string path;  // as spelt when made
        bool dir;
        std::string data;
    };
    std::map<std::string, Node> nodes;
    static std::string key(const std::string &path);
    Node *find(const std::string &path);
    std::vector<std::string> children(const std::string &dir) const;  // keys
};

// Reads the whole tree through the kit into a model; false with *why on any failure.
bool read_tree(FATFS *fs, Model *out, std::string *why);
// The differences between two trees, "" when they agree.
std::string compare_trees(const Model &got, const Model &want);
// The tree mtools copies out of the image (FAT only), as a model.
bool mtools_model(const std::vector<uint8_t> &img, Model *out, std::string *why);

// The lines of fsck's report that say more than that some clusters are lost ("" when none).
// renaming: a cut inside a rename, where both names may hold the data.
std::string beyond_lost_clusters(const std::string &fsck_out, bool renaming);
