// The GPIO model: ports, drive modes over wired nets, edge and level interrupts with callbacks.
#include "fixture.h"

#include <tw/gpio_model.h>
#include <zephyr/drivers/gpio.h>
#include <zephyr/kernel.h>

#include <vector>

namespace {

const device *const p0 = DEVICE_DT_GET(DT_NODELABEL(gpio0));
const device *const p1 = DEVICE_DT_GET(DT_NODELABEL(gpio1));

using platformGpio = platformBoard;

TEST_F(platformGpio, PortsHaveTheirNamesAndLineCounts) {
    EXPECT_STREQ(p0->name, "gpio@842500");
    EXPECT_STREQ(p1->name, "gpio@842800");
    EXPECT_EQ(device_get_binding("gpio@842800"), p1);
    EXPECT_EQ(tw_gpio_ngpios(p0), 32);
    EXPECT_EQ(tw_gpio_ngpios(p1), 16);
    EXPECT_EQ(gpio_pin_configure(p0, 31, GPIO_INPUT), 0);
    EXPECT_EQ(gpio_pin_configure(p1, 15, GPIO_INPUT), 0);
    // Pins count from 0, so the line count itself, 16 here and 32 on the other port, is the first
    // number refused.
    EXPECT_EQ(gpio_pin_configure(p1, 16, GPIO_INPUT), -EINVAL);
    EXPECT_EQ(gpio_pin_get(p1, 16), -EINVAL);
    EXPECT_EQ(gpio_pin_set(p0, 32, 1), -EINVAL);
    EXPECT_EQ(gpio_pin_configure(p0, 1, GPIO_INPUT | GPIO_PULL_UP | GPIO_PULL_DOWN), -EINVAL);
    EXPECT_EQ(gpio_pin_configure(nullptr, 1, GPIO_INPUT), -EINVAL);
}

TEST_F(platformGpio, WiredNetsResolveEveryDriveMode) {
    ASSERT_EQ(tw_gpio_wire(p0, 3, p1, 5), 0);
    // value is set on pin 3 of p0 and expect is read on pin 5 of p1. Open drain drives only 0 and
    // open source only 1; at the other value the pin lets go, and the pull decides, or the net
    // floats and reads 0. In the last row p0 is an input, so its 0 never reaches the net.
    struct Case {
        gpio_flags_t out_flags, in_flags;
        int value, expect;
    } cases[] = {
        {GPIO_OUTPUT, GPIO_INPUT, 1, 1},
        {GPIO_OUTPUT, GPIO_INPUT, 0, 0},
        {GPIO_OUTPUT | GPIO_OPEN_DRAIN, GPIO_INPUT | GPIO_PULL_UP, 1, 1},  // released, pulled up
        {GPIO_OUTPUT | GPIO_OPEN_DRAIN, GPIO_INPUT | GPIO_PULL_UP, 0, 0},
        {GPIO_OUTPUT | GPIO_OPEN_DRAIN, GPIO_INPUT, 1, 0},  // floating
        {GPIO_OUTPUT | GPIO_OPEN_SOURCE, GPIO_INPUT | GPIO_PULL_DOWN, 1, 1},
        {GPIO_OUTPUT | GPIO_OPEN_SOURCE, GPIO_INPUT | GPIO_PULL_UP, 0, 1},
        {GPIO_INPUT, GPIO_INPUT | GPIO_PULL_UP, 0, 1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(gpio_pin_configure(p0, 3, c.out_flags), 0);
        ASSERT_EQ(gpio_pin_configure(p1, 5, c.in_flags), 0);
        ASSERT_EQ(gpio_pin_set(p0, 3, c.value), 0);
        EXPECT_EQ(gpio_pin_get(p1, 5), c.expect) << std::hex << c.out_flags << " " << c.in_flags << " " << c.value;
    }
    // Contention: a driver at 0 wins.
    gpio_pin_configure(p0, 3, GPIO_OUTPUT_HIGH);
    // An outside driver pulls the net low against the high output, and the output's own pin reads
    // 0: a read gives the level of the net, not the value last set.
    tw_gpio_drive(p1, 5, 0);
    EXPECT_EQ(gpio_pin_get(p0, 3), 0);
    tw_gpio_release(p1, 5);
    EXPECT_EQ(gpio_pin_get(p0, 3), 1);
    tw_gpio_unwire_all();
    gpio_pin_configure(p1, 5, GPIO_INPUT);
    // Cut off from the high output and without a pull, the pin floats back to 0.
    EXPECT_EQ(gpio_pin_get(p1, 5), 0);
}

TEST_F(platformGpio, ActiveLowInvertsLogicalLevels) {
    // Active on an active-low pin is a physical 0. tw_gpio_level and the raw read give the
    // physical level, gpio_pin_get the logical one.
    ASSERT_EQ(gpio_pin_configure(p0, 7, GPIO_OUTPUT_ACTIVE | GPIO_ACTIVE_LOW), 0);
    EXPECT_EQ(tw_gpio_level(p0, 7), 0);
    EXPECT_EQ(gpio_pin_get(p0, 7), 1);
    gpio_pin_set(p0, 7, 0);
    EXPECT_EQ(gpio_pin_get_raw(p0, 7), 1);
    gpio_pin_toggle(p0, 7);
    EXPECT_EQ(tw_gpio_level(p0, 7), 0);
}

// One record per listener: cb is what gets registered, and on_edge finds its way from it to the
// vectors around it.
struct Fired {
    gpio_callback cb;
    std::vector<uint32_t> pins;
    std::vector<uint64_t> at_us;
    bool in_isr = false;
};

void on_edge(const device *, gpio_callback *cb, gpio_port_pins_t pins) {
    // The callback receives only the address of cb; as cb is embedded in Fired, its offset leads
    // back to the whole record.
    Fired *f = CONTAINER_OF(cb, Fired, cb);
    f->pins.push_back(pins);
    f->at_us.push_back(us_now());
    f->in_isr = k_is_in_isr();
}

TEST_F(platformGpio, EdgeCallbacksRunAtInterruptPointsOnlyForTheirPins) {
    Fired a, b;
    gpio_init_callback(&a.cb, on_edge, BIT(2) | BIT(4));
    gpio_init_callback(&b.cb, on_edge, BIT(9));
    ASSERT_EQ(gpio_add_callback(p1, &a.cb), 0);
    ASSERT_EQ(gpio_add_callback(p1, &b.cb), 0);
    for (gpio_pin_t pin : {2, 4, 9}) {
        ASSERT_EQ(gpio_pin_configure(p1, pin, GPIO_INPUT | GPIO_PULL_UP), 0);
        ASSERT_EQ(gpio_pin_interrupt_configure(p1, pin, GPIO_INT_MODE_EDGE | GPIO_INT_TRIG_BOTH), 0);
    }
    // Two edges before one interrupt point come as a single call with both pins set, BIT(2) |
    // BIT(4), not as two calls.
    tw_gpio_drive(p1, 2, 0);
    tw_gpio_drive(p1, 4, 0);
    EXPECT_TRUE(a.pins.empty());  // not before an interrupt point
    k_busy_wait(1);
    ASSERT_EQ(a.pins.size(), 1u);
    EXPECT_EQ(a.pins[0], BIT(2) | BIT(4));
    EXPECT_TRUE(a.in_isr);
    EXPECT_TRUE(b.pins.empty());
    // While masked the edge waits; it is delivered once at the unlock.
    unsigned key = irq_lock();
    tw_gpio_release(p1, 2);
    k_busy_wait(10);
    EXPECT_EQ(a.pins.size(), 1u);
    // The unlock is an interrupt point itself, so the callback has run by the time it returns.
    irq_unlock(key);
    ASSERT_EQ(a.pins.size(), 2u);
    EXPECT_EQ(a.pins[1], BIT(2));
    // A removed record hears nothing; removing it again is refused harmlessly.
    ASSERT_EQ(gpio_remove_callback(p1, &a.cb), 0);
    EXPECT_EQ(gpio_remove_callback(p1, &a.cb), -EINVAL);
    tw_gpio_drive(p1, 2, 0);
    // The other record still hears its own pin, so the removal took out only the one named.
    tw_gpio_drive(p1, 9, 0);
    k_busy_wait(1);
    EXPECT_EQ(a.pins.size(), 2u);
    EXPECT_EQ(b.pins.size(), 1u);
}

TEST_F(platformGpio, EdgeSelectionAndDisablingFilterInterrupts) {
    Fired f;
    gpio_init_callback(&f.cb, on_edge, BIT(0));
    gpio_add_callback(p0, &f.cb);
    gpio_pin_configure(p0, 0, GPIO_INPUT);
    EXPECT_EQ(gpio_pin_interrupt_configure(p0, 1, GPIO_INT_EDGE_RISING), -ENOTSUP);  // not an input
    ASSERT_EQ(gpio_pin_interrupt_configure(p0, 0, GPIO_INT_EDGE_RISING), 0);
    tw_gpio_drive(p0, 0, 1);
    k_busy_wait(1);
    tw_gpio_drive(p0, 0, 0);  // falling: not asked for
    k_busy_wait(1);
    EXPECT_EQ(f.pins.size(), 1u);
    ASSERT_EQ(gpio_pin_interrupt_configure(p0, 0, GPIO_INT_MODE_DISABLED), 0);
    // An edge while disabled is lost, not kept for later, but the line now stays high for the
    // level test below.
    tw_gpio_drive(p0, 0, 1);
    k_busy_wait(1);
    EXPECT_EQ(f.pins.size(), 1u);
    // A level interrupt asks again at every interrupt point while the level holds.
    ASSERT_EQ(gpio_pin_interrupt_configure(p0, 0, GPIO_INT_LEVEL_HIGH), 0);
    // Each of the two waits is one interrupt point with the line high, so the count goes from 1 to
    // 3.
    k_busy_wait(1);
    k_busy_wait(1);
    EXPECT_EQ(f.pins.size(), 3u);
    tw_gpio_drive(p0, 0, 0);
    k_busy_wait(1);
    EXPECT_EQ(f.pins.size(), 3u);
}

TEST_F(platformGpio, WiredOutputRaisesTheInputsEdgeAndScheduledDrivesKeepTime) {
    Fired f;
    tw_gpio_wire(p0, 12, p0, 13);
    gpio_pin_configure(p0, 12, GPIO_OUTPUT_LOW);
    gpio_pin_configure(p0, 13, GPIO_INPUT);
    gpio_pin_interrupt_configure(p0, 13, GPIO_INT_EDGE_BOTH);
    gpio_init_callback(&f.cb, on_edge, BIT(13) | BIT(14));
    gpio_add_callback(p0, &f.cb);
    gpio_pin_set(p0, 12, 1);
    // A yield is an interrupt point too, and delivers the edge that pin 12 caused on pin 13
    // through the wire.
    k_yield();
    ASSERT_EQ(f.pins.size(), 1u);
    gpio_pin_configure(p0, 14, GPIO_INPUT);
    gpio_pin_interrupt_configure(p0, 14, GPIO_INT_EDGE_BOTH);
    // The drives fall at 250, 500, 750 and 1000 us with levels 1, 0, 1, 0, so each one is a change
    // and raises an edge.
    for (int i = 1; i <= 4; i++) ASSERT_EQ(tw_gpio_drive_at(p0, 14, i % 2, uint64_t(i) * 250 * TW_TIME_PER_US), 0);
    // One long wait covers all four drives, yet each callback sees the time of its own drive, not
    // the end of the wait. Entry 0 is the wired edge from before, hence 5 in all.
    k_busy_wait(2000);
    ASSERT_EQ(f.at_us.size(), 5u);
    EXPECT_EQ(f.at_us[1], 250u);
    EXPECT_EQ(f.at_us[4], 1000u);
}

}  // namespace
