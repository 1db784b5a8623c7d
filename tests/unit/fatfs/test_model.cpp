// Random operation sequences against a model of the tree: every result is checked as it
// comes, and after each sequence the tree read back through the kit, fsck and (on FAT) what
// mtools copies out must all agree with the model. Volumes are filled and emptied on the way.
#include <gtest/gtest.h>

#include "sequence.h"

namespace {

class fatfsModel : public ::testing::TestWithParam<size_t> {};

TEST_P(fatfsModel, RandomSequencesAgreeWithTheModelAndTheOutsideTools) {
    const VolumeKind &k = volume_kinds[GetParam()];
    unsigned sequences = 2 * stress();
    for (unsigned seq = 0; seq < sequences; seq++) {
        std::unique_ptr<Volume> v = make_volume(k);
        if (!v) GTEST_SKIP() << k.name << ": its tools are missing (tools/deps.sh installs them)";
        Sequence run(*v, (uint32_t)(GetParam() * 1000 + seq), true);
        for (int i = 0; i < 40 && !::testing::Test::HasFatalFailure(); i++) run.step();
        if (::testing::Test::HasFailure()) break;
        run.judge();
        if (::testing::Test::HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, fatfsModel, ::testing::Range<size_t>(0, n_volume_kinds), kind_test_name);

}  // namespace
