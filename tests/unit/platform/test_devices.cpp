// The device table: every node's model joins it by its own declaration, also one outside platform/.
#include "fixture.h"

#include <zephyr/device.h>

#include <string>

// A model of our own, declared as the board's models are.
static const char DT_N_NODELABEL_probe_NAME[] = "probe@1";
extern const device tw_dev_DT_N_NODELABEL_probe;
namespace {
// The test keeps hold of this state to change the device's readiness while the program runs.
device_state probe_state;
int probe_resets;
void probe_reset() {
    probe_resets++;
}
}  // namespace
TW_DEVICE_DT_DEFINE(DT_NODELABEL(probe), nullptr, &probe_state);
TW_MODEL_RESET(probe_reset);

namespace {

TEST_F(platformBoard, EveryNodeOfTheTreeIsFoundByItsName) {
#define CHECK_NODE(label, node_name)                                                                                   \
    EXPECT_EQ(device_get_binding(node_name), DEVICE_DT_GET(DT_NODELABEL(label))) << node_name;                         \
    EXPECT_STREQ(DEVICE_DT_GET(DT_NODELABEL(label))->name, node_name);                                                 \
    EXPECT_TRUE(device_is_ready(DEVICE_DT_GET(DT_NODELABEL(label))));
    // The tree's node list expands the macro once per node, so a node added there is checked here
    // without a change.
    TW_DT_NODES(CHECK_NODE)
#undef CHECK_NODE
    EXPECT_EQ(device_get_binding("uart@8001"), nullptr);
    EXPECT_EQ(device_get_binding(""), nullptr);
    EXPECT_EQ(device_get_binding(nullptr), nullptr);
}

TEST_F(platformBoard, AModelOutsideTheBoardJoinsByDeclaration) {
    EXPECT_EQ(device_get_binding("probe@1"), DEVICE_DT_GET(DT_NODELABEL(probe)));
    // Readiness is read from the state at each call, so the change shows at once; it is set back
    // because the state outlives the test.
    probe_state.not_ready = true;
    EXPECT_FALSE(device_is_ready(device_get_binding("probe@1")));
    probe_state.not_ready = false;
    // Other tests may have reset the simulator already, so only the difference counts: one reset
    // of the simulator calls the model's reset once.
    int before = probe_resets;
    tw_sim_reset();
    EXPECT_EQ(probe_resets, before + 1);
}

}  // namespace
