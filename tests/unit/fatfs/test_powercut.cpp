// Power cuts: a random script runs once with every sector write recorded; then the image is
// rebuilt as it stood after each number of writes. At every cut the volume mounts, every file
// and directory that the finished operations left is there with its data, what the operation
// under way touched is in its state before or after (a file's bytes each from one of the two),
// and fsck finds nothing beyond clusters that nobody owns.
#include <gtest/gtest.h>

#include <cstdio>

#include "sequence.h"

namespace {

struct Step {
    size_t end;  // recorded writes once the operation returned
    Model after;
    std::string what;
};

bool bytes_from(const std::string &got, const Model::Node *a, const Model::Node *b) {
    for (size_t i = 0; i < got.size(); i++) {
        bool ok = (a && i < a->data.size() && a->data[i] == got[i]) ||
                  (b && i < b->data.size() && b->data[i] == got[i]) ||
                  got[i] == 0;  // a file grown by a seek, or a new cluster not yet written
        if (!ok) return false;
    }
    return true;
}

// What a tree at a cut may be: before and after are the models around the operation in flight.
std::string check_cut(const Model &got, const Model &before, const Model &after) {
    std::string why;
    for (auto &g : got.nodes) {
        const Model::Node *b = nullptr, *a = nullptr;
        if (auto it = before.nodes.find(g.first); it != before.nodes.end()) b = &it->second;
        if (auto it = after.nodes.find(g.first); it != after.nodes.end()) a = &it->second;
        if (!a && !b) {
            why += "extra " + g.second.path + "\n";
            continue;
        }
        bool kind = (b && b->dir == g.second.dir) || (a && a->dir == g.second.dir);
        bool spelt = (b && b->path == g.second.path) || (a && a->path == g.second.path);
        if (!kind || !spelt) why += "not as before or after: " + g.second.path + "\n";
        if (g.second.dir) continue;
        bool same_size = (b && b->data.size() == g.second.data.size()) ||
                         (a && a->data.size() == g.second.data.size()) || g.second.data.empty();
        if (!same_size || !bytes_from(g.second.data, b, a))
            why += "data of " + g.second.path + " (" + std::to_string(g.second.data.size()) + " bytes)\n";
    }
    for (auto &b : before.nodes)
        if (!got.nodes.count(b.first) && after.nodes.count(b.first)) why += "lost " + b.second.path + "\n";
    return why;
}

// One script on a fresh volume of the kind, cut after every write.
void sweep(const VolumeKind &k, uint32_t seed) {
    std::unique_ptr<Volume> v = make_volume(k);
    ASSERT_TRUE(v);
    bool ex = v->fs.fs_type == FS_EXFAT;
    bool judge = have_tool(ex ? "fsck.exfat" : "fsck.fat");
    Sequence run(*v, seed, false);
    for (int i = 0; i < 6; i++) run.step();  // something to lose first
    ASSERT_EQ(f_mount(&v->fs), FR_OK);
    std::vector<uint8_t> base = v->disk.data;
    Model start = run.m;
    std::vector<Step> steps;
    v->disk.recording = true;
    unsigned n_ops = stress() > 1 ? 30 : 10;
    for (unsigned i = 0; i < n_ops && !::testing::Test::HasFailure(); i++) {
        size_t from = run.log.size();
        run.step();
        steps.push_back({v->disk.log.size(), run.m, run.log.substr(from)});
    }
    v->disk.recording = false;
    ASSERT_FALSE(::testing::Test::HasFailure());

    // The image grows one recorded write at a time, in memory for the kit and in a file for fsck.
    std::string img = scratch_path(std::string("cut-") + k.name + ".img");
    FILE *f = std::fopen(img.c_str(), "w+b");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(base.data(), 1, base.size(), f), base.size());
    Volume cut;
    cut.disk.data = base;
    // Every cut is mounted and read; the brief pass asks fsck at about 25 of them.
    size_t total = v->disk.log.size(), stride = stress() > 1 ? 1 : total / 25 + 1;
    size_t op = 0;
    for (size_t n = 0; n <= total; n++) {
        while (op < steps.size() && steps[op].end <= n) op++;
        if (n) {
            auto &w = v->disk.log[n - 1];
            std::memcpy(cut.disk.sector(w.first), w.second.data(), 512);
            std::fseek(f, (long)w.first * 512, SEEK_SET);
            std::fwrite(w.second.data(), 1, 512, f);
        }
        const Model &before = op ? steps[op - 1].after : start;
        const Model &after = op < steps.size() ? steps[op].after : before;
        std::string what = op < steps.size() ? steps[op].what : "(all done)\n";
        cut.attach();
        ASSERT_EQ(f_mount(&cut.fs), FR_OK) << "cut after " << n << " in " << what;
        Model got;
        std::string why;
        ASSERT_TRUE(read_tree(&cut.fs, &got, &why)) << why << "\ncut after " << n << " in " << what;
        got.nodes["/"] = {"/", true, ""};
        EXPECT_EQ(check_cut(got, before, after), "") << "cut after " << n << " of " << total << " in " << what;
        if (judge && (n % stride == 0 || n == total)) {
            std::fflush(f);
            std::string out;
            if (run_fsck(img, ex, &out) != 0) {
                EXPECT_EQ(beyond_lost_clusters(out, what.rfind("rename", 0) == 0), "")
                    << out << "cut after " << n << " in " << what;
            }
        }
        if (::testing::Test::HasFailure()) break;
    }
    std::fclose(f);
}

class fatfsPowerCut : public ::testing::TestWithParam<size_t> {};

TEST_P(fatfsPowerCut, NoFinishedWorkIsLostAtAnySectorWrite) {
    const VolumeKind &k = volume_kinds[GetParam()];
    if (!make_volume(k)) GTEST_SKIP() << k.name << ": its tools are missing (tools/deps.sh installs them)";
    for (unsigned round = 0; round < stress() && !HasFailure(); round++)
        sweep(k, (uint32_t)(7000 + GetParam() + 100 * round));
}

INSTANTIATE_TEST_SUITE_P(Kinds, fatfsPowerCut, ::testing::Range<size_t>(0, n_volume_kinds), kind_test_name);

}  // namespace
