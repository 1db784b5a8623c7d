// SPI and I2C controllers with their peripheral models; the random source and the device id.
#include "fixture.h"

#include <tw/entropy_model.h>
#include <tw/gpio_model.h>
#include <tw/i2c_model.h>
#include <tw/spi_model.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/drivers/i2c.h>
#include <zephyr/drivers/spi.h>
#include <zephyr/kernel.h>
#include <zephyr/random/random.h>

#include <string.h>

#include <string>

namespace {

// The same devices serve all the tests in this file. Several of them attach a model at I2C address
// 0x3C, and a second one there is refused, so they rely on the board reset between tests to drop
// the earlier one.
const device *const spi = DEVICE_DT_GET(DT_NODELABEL(spi1));
const device *const gpio0 = DEVICE_DT_GET(DT_NODELABEL(gpio0));
const device *const i2c = DEVICE_DT_GET(DT_NODELABEL(i2c2));

// The recorder and the signal are members and not locals, so they still exist when TearDown resets
// the board.
struct Spi : platformBoard {
    tw_spi_recorder rec;
    // At 1 MHz with 8-bit words a byte takes 8 us, the base of the times checked below. The chip
    // select is left empty, so the controller drives no line.
    spi_config cfg = {1000000, SPI_WORD_SET(8), 0, {}, 0};
    k_poll_signal sig;
    void SetUp() override {
        // The reset must come before the attach, so that the recorder joins the board the test
        // will run on. Without a select line, given as nullptr, it takes part in every transfer.
        platformBoard::SetUp();
        tw_spi_recorder_init(&rec, nullptr, 0);
        ASSERT_EQ(tw_spi_attach(spi, &rec.base), 0);
        k_poll_signal_init(&sig);
    }
    // Looks without blocking. The result means something only when this returns true. The signal
    // is not cleared, so it serves for one completion in each test.
    bool signaled(int *result = nullptr) {
        unsigned s;
        int r;
        k_poll_signal_check(&sig, &s, &r);
        if (result) *result = r;
        return s != 0;
    }
};
using platformSpi = Spi;

TEST_F(platformSpi, AsyncTransferRaisesItsSignalWhenTheBytesTimeHasPassed) {
    const uint8_t reply[] = {0xA0, 0xA1, 0xA2, 0xA3};
    rec.reply = reply;
    rec.reply_len = sizeof reply;
    uint8_t out[4] = {1, 2, 3, 4}, in[4] = {};
    spi_buf txb = {out, 4}, rxb = {in, 4};
    spi_buf_set tx = {&txb, 1}, rx = {&rxb, 1};
    ASSERT_EQ(spi_transceive_signal(spi, &cfg, &tx, &rx, &sig), 0);
    EXPECT_FALSE(signaled());
    // A second start during a transfer is refused and leaves the first alone: the recorder later
    // shows one select and four bytes.
    EXPECT_EQ(spi_transceive_signal(spi, &cfg, &tx, &rx, &sig), -EBUSY);
    k_busy_wait(31);  // 32 bits at 1 MHz
    EXPECT_FALSE(signaled());
    k_busy_wait(1);
    // Starts at 1 so that the 0 checked below must have come from the signal.
    int result = 1;
    ASSERT_TRUE(signaled(&result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(0, memcmp(in, reply, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec.log), rec.log_len), std::string("\1\2\3\4"));
    EXPECT_EQ(rec.selects, 1u);
    EXPECT_EQ(rec.last_frequency, 1000000u);
}

TEST_F(platformSpi, ReadWithoutTransmitBuffersClocksOutZeros) {
    uint8_t in[3];
    spi_buf rxb = {in, 3};
    spi_buf_set none = {nullptr, 0}, rx = {&rxb, 1};
    // Three bytes need 24 us, so the first wait of 100 us in the loop is already long enough.
    ASSERT_EQ(spi_transceive_signal(spi, &cfg, &none, &rx, &sig), 0);
    while (!signaled()) k_busy_wait(100);
    // Both strings are built with a length, since a C string comparison would stop at the first
    // zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec.log), rec.log_len), std::string(3, '\0'));
    EXPECT_EQ(in[2], 0xFF);  // the recorder's idle answer
}

TEST_F(platformSpi, ChipSelectLineDecidesWhoTakesPart) {
    tw_spi_recorder sd;
    tw_spi_recorder_init(&sd, gpio0, 10);
    // Differs from the 0xFF read on an undriven line, so the value of in tells whether sd
    // answered.
    sd.idle_reply = 0x5A;
    // The fixture's recorder has no select line and would take part in each transfer, so it has to
    // go before an undriven line can be seen.
    tw_spi_detach(spi, &rec.base);
    tw_spi_attach(spi, &sd.base);
    gpio_pin_configure(gpio0, 10, GPIO_OUTPUT_HIGH);
    uint8_t out = 0x40, in = 0;
    spi_buf txb = {&out, 1}, rxb = {&in, 1};
    spi_buf_set tx = {&txb, 1}, rx = {&rxb, 1};
    ASSERT_EQ(spi_transceive(spi, &cfg, &tx, &rx), 0);
    EXPECT_EQ(in, 0xFF);  // deselected: nobody drives MISO
    EXPECT_EQ(sd.log_len, 0u);
    // The line is active low: level 0 selects sd, and the same transfer now reaches it.
    gpio_pin_set(gpio0, 10, 0);
    uint64_t t0 = us_now();
    ASSERT_EQ(spi_transceive(spi, &cfg, &tx, &rx), 0);
    EXPECT_EQ(us_now() - t0, 8u);  // a synchronous transfer takes its time
    EXPECT_EQ(in, 0x5A);
    EXPECT_EQ(sd.log_len, 1u);
    // The controller's own chip select is driven around the transfer.
    spi_config own = cfg;
    own.cs.gpio = {gpio0, 11, 0};
    tw_spi_recorder other;
    tw_spi_recorder_init(&other, gpio0, 11);
    tw_spi_attach(spi, &other.base);
    // The line starts high, so the byte in other's log shows that the controller pulled it low for
    // the transfer, and the final level of 1 shows that it let go again.
    gpio_pin_configure(gpio0, 11, GPIO_OUTPUT_HIGH);
    ASSERT_EQ(spi_transceive(spi, &own, &tx, &rx), 0);
    EXPECT_EQ(other.log_len, 1u);
    EXPECT_EQ(tw_gpio_level(gpio0, 11), 1);
}

TEST_F(platformSpi, LoopbackEchoesAndErrorsAreReported) {
    tw_spi_loopback loop;
    tw_spi_loopback_init(&loop);
    tw_spi_detach(spi, &rec.base);
    tw_spi_attach(spi, &loop.base);
    uint8_t out[2] = {0x12, 0x34}, in[2] = {};
    spi_buf txb = {out, 2}, rxb = {in, 2};
    spi_buf_set tx = {&txb, 1}, rx = {&rxb, 1};
    ASSERT_EQ(spi_transceive(spi, &cfg, &tx, &rx), 0);
    EXPECT_EQ(in[1], 0x34);
    // Errors in the configuration come back from the call itself, before anything starts. The
    // changes are made on a copy, as cfg is used again below.
    spi_config bad = cfg;
    bad.frequency = 0;
    EXPECT_EQ(spi_transceive_signal(spi, &bad, &tx, &rx, &sig), -EINVAL);
    bad = cfg;
    bad.operation = SPI_WORD_SET(9);
    EXPECT_EQ(spi_transceive_signal(spi, &bad, &tx, &rx, &sig), -ENOTSUP);
    // An injected error takes the other path: the start still returns 0, and the error arrives as
    // the signal's result. No busy wait is needed for it, only a k_yield.
    tw_spi_inject_error(spi, -EIO);
    ASSERT_EQ(spi_transceive_signal(spi, &cfg, &tx, &rx, &sig), 0);
    k_yield();
    int result = 0;
    ASSERT_TRUE(signaled(&result));
    EXPECT_EQ(result, -EIO);
    // Counts the loopback transfer and the one that failed by injection; the two refused
    // configurations do not count.
    EXPECT_EQ(tw_spi_transfer_count(spi), 2u);
}

using platformI2c = platformBoard;

TEST_F(platformI2c, RegisterDeviceTransactions) {
    tw_i2c_regdev dev;
    tw_i2c_regdev_init(&dev, 0x3C);
    ASSERT_EQ(tw_i2c_attach(i2c, &dev.base), 0);
    // The first byte sets the register pointer and the others are stored from there on, so 0xAA
    // lands in 0x10 and 0xBB in 0x11.
    const uint8_t w[] = {0x10, 0xAA, 0xBB};
    ASSERT_EQ(i2c_write(i2c, w, 3, 0x3C), 0);
    EXPECT_EQ(dev.regs[0x10], 0xAA);
    EXPECT_EQ(dev.regs[0x11], 0xBB);
    uint8_t reg = 0x10, got[2] = {};
    ASSERT_EQ(i2c_write_read(i2c, 0x3C, &reg, 1, got, 2), 0);
    EXPECT_EQ(got[0], 0xAA);
    EXPECT_EQ(got[1], 0xBB);
    uint8_t next = 0;
    // The read of two registers from 0x10 left the pointer at 0x12, and a plain read carries on
    // from there.
    ASSERT_EQ(i2c_read(i2c, &next, 1, 0x3C), 0);  // the pointer went on
    EXPECT_EQ(next, dev.regs[0x12]);
    // 0xFF is the highest register a one-byte pointer can name.
    ASSERT_EQ(i2c_reg_write_byte(i2c, 0x3C, 0xFF, 7), 0);
    ASSERT_EQ(i2c_reg_read_byte(i2c, 0x3C, 0xFF, &next), 0);
    EXPECT_EQ(next, 7);
}

TEST_F(platformI2c, AbsentOrRefusingDevicesGiveEio) {
    tw_i2c_regdev dev;
    tw_i2c_regdev_init(&dev, 0x3C);
    tw_i2c_attach(i2c, &dev.base);
    uint8_t b = 0;
    EXPECT_EQ(i2c_write(i2c, nullptr, 0, 0x3C), 0);  // an address-only probe
    EXPECT_EQ(i2c_write(i2c, nullptr, 0, 0x3D), -EIO);
    EXPECT_EQ(i2c_read(i2c, &b, 1, 0x3D), -EIO);
    EXPECT_EQ(i2c_write_read(i2c, 0x3D, &b, 1, &b, 1), -EIO);
    struct Refuser {
        tw_i2c_recorder rec;
    } r;
    tw_i2c_recorder_init(&r.rec, 0x50);
    // The recorder's operations are copied so that replacing write changes this one device only.
    // The copy is static because the device keeps a pointer to it.
    static tw_i2c_peripheral_ops ops = *r.rec.base.ops;
    // A nonzero return refuses the byte. This write replaces the recorder's own and logs nothing,
    // which is why the log below lacks even the accepted 01.
    ops.write = [](tw_i2c_peripheral *, uint8_t byte) { return byte == 0xEE ? 1 : 0; };
    r.rec.base.ops = &ops;
    tw_i2c_attach(i2c, &r.rec.base);
    const uint8_t w[] = {0x01, 0xEE, 0x02};
    EXPECT_EQ(i2c_write(i2c, w, 3, 0x50), -EIO);
    EXPECT_STREQ(r.rec.log, "S50W P");  // the refused byte ends the transfer with a stop
    // The last argument limits the error to one transfer, so each pass sees its own error and the
    // write after the loop succeeds.
    for (int err : {-EBUSY, -ENOTSUP, -ENXIO}) {
        tw_i2c_inject_error(i2c, err, 1);
        EXPECT_EQ(i2c_write(i2c, w, 1, 0x3C), err);
    }
    EXPECT_EQ(i2c_write(i2c, w, 1, 0x3C), 0);
}

TEST_F(platformI2c, RecorderShowsTheBusTrafficAndTheSpeedSetsTheTime) {
    tw_i2c_recorder rec;
    tw_i2c_recorder_init(&rec, 0x3C);
    const uint8_t reply[] = {0x01, 0x02};
    rec.reply = reply;
    rec.reply_len = 2;
    ASSERT_EQ(tw_i2c_attach(i2c, &rec.base), 0);
    tw_i2c_recorder dup;
    tw_i2c_recorder_init(&dup, 0x3C);
    // One address holds one device; the refused attach leaves rec in place to answer below.
    EXPECT_EQ(tw_i2c_attach(i2c, &dup.base), -EADDRINUSE);
    uint8_t reg = 0x10, in[2];
    uint64_t t0 = us_now();
    ASSERT_EQ(i2c_write_read(i2c, 0x3C, &reg, 1, in, 2), 0);
    EXPECT_STREQ(rec.log, "S3cW 10 S3cR r01 r02 P");
    // Five bytes of 9 bits, counting the acknowledge, make 45; two starts and a stop bring that to
    // 48.
    uint64_t standard = us_now() - t0;  // 48 bits at 100 kHz
    EXPECT_EQ(standard, 480u);
    ASSERT_EQ(i2c_configure(i2c, I2C_MODE_CONTROLLER | I2C_SPEED_SET(I2C_SPEED_FAST)), 0);
    t0 = us_now();
    ASSERT_EQ(i2c_write_read(i2c, 0x3C, &reg, 1, in, 2), 0);
    // The same 48 bits at 400 kHz take 120 us.
    EXPECT_EQ(us_now() - t0, 120u);
    EXPECT_EQ(i2c_configure(i2c, I2C_SPEED_SET(I2C_SPEED_FAST)), -ENOTSUP);  // not controller mode
}

TEST_F(platformBoard, RandomSourceRepeatsFromItsSeedAndFailsOnDemand) {
    uint8_t a[16], b[16];
    ASSERT_EQ(sys_csrand_get(a, sizeof a), 0);
    // The reset also restores the seed, so the second draw repeats the first.
    tw_sim_reset();
    ASSERT_EQ(sys_csrand_get(b, sizeof b), 0);
    EXPECT_EQ(0, memcmp(a, b, sizeof a));
    tw_entropy_set_seed(7);
    ASSERT_EQ(sys_csrand_get(b, sizeof b), 0);
    EXPECT_NE(0, memcmp(a, b, sizeof a));
    EXPECT_EQ(sys_csrand_get(b, 0), 0);
    tw_entropy_fail(-EIO);
    // The failure applies even to a request for no bytes, which succeeded just before, and it
    // stays on for the next call.
    EXPECT_EQ(sys_csrand_get(b, 0), -EIO);
    EXPECT_EQ(sys_csrand_get(b, sizeof b), -EIO);
}

TEST_F(platformBoard, DeviceIdIsFourFixedBytesAndFailsOnDemand) {
    uint8_t id[32];
    // The fill value shows up any byte written past the id.
    memset(id, 0xAA, sizeof id);
    ASSERT_EQ(hwinfo_get_device_id(id, 32), 4);
    EXPECT_EQ(id[0], 0x53);
    EXPECT_EQ(id[3], 0xDE);
    EXPECT_EQ(id[4], 0xAA);  // nothing past the id is touched
    // A short buffer gets as many bytes as it holds, and the return value is that count and not
    // the full length.
    EXPECT_EQ(hwinfo_get_device_id(id, 2), 2);
    tw_hwinfo_fail(-ENOSYS);
    EXPECT_EQ(hwinfo_get_device_id(id, 32), -ENOSYS);
}

}  // namespace
