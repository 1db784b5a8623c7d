// The display-bus record: the address window's bytes for the panels' addressing styles, the
// transaction wrappers and a bus whose slot was released. A recorder stands in for the bus kinds.
#include <string>
#include <vector>

#include "displayio_fixture.h"
#include "shared-module/displayio/bus_core.h"

namespace {

struct Send {
    display_byte_type_t kind;
    display_chip_select_behavior_t cs;
    std::vector<uint8_t> bytes;
};

// What the bus saw: each transaction's sends.
struct Recorder {
    ko_obj_base_t base;
    bool busy = false;
    int refused_begins_left = 0;  // when > 0, begins succeed this many more times
    std::vector<std::vector<Send>> transactions;
};

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(recorder_type, KO_QSTR_Display, KO_TYPEFLAG_NONE);

Recorder *rec(ko_obj_t bus) {
    return static_cast<Recorder *>(KO_OBJ_TO_PTR(bus));
}

bool rec_free(ko_obj_t bus) {
    return !rec(bus)->busy;
}

bool rec_begin(ko_obj_t bus) {
    Recorder *r = rec(bus);
    if (r->busy) {
        return false;
    }
    if (r->refused_begins_left > 0 && --r->refused_begins_left == 0) {
        r->busy = true;
    }
    r->transactions.emplace_back();
    return true;
}

void rec_send(ko_obj_t bus, display_byte_type_t kind, display_chip_select_behavior_t cs, const uint8_t *data,
              uint32_t len) {
    rec(bus)->transactions.back().push_back({kind, cs, std::vector<uint8_t>(data, data + len)});
}

void rec_end(ko_obj_t) {}

class BusCoreTest : public DisplayTest {
protected:
    Recorder recorder;
    displayio_display_bus_t bus = {};

    void SetUp() override {
        DisplayTest::SetUp();
        recorder.base.type = &recorder_type;
        bus.bus = KO_OBJ_FROM_PTR(&recorder);
        bus.bus_free = rec_free;
        bus.begin_transaction = rec_begin;
        bus.send = rec_send;
        bus.end_transaction = rec_end;
        settings(320, 320, 0, 0, 0x2A, 0x2B);
    }
    void settings(uint16_t ram_w, uint16_t ram_h, int16_t colstart, int16_t rowstart, uint16_t col_cmd,
                  uint16_t row_cmd) {
        bus.ram_width = ram_w;
        bus.ram_height = ram_h;
        bus.colstart = colstart;
        bus.rowstart = rowstart;
        bus.column_command = col_cmd;
        bus.row_command = row_cmd;
        bus.set_current_column_command = DISPLAY_NO_COMMAND;
        bus.set_current_row_command = DISPLAY_NO_COMMAND;
    }
    // The transactions of one window, written as "C[2a] D[00 0a]|..." (T: chip select toggled).
    std::string window(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t depth = 16, bool share_row = true) {
        displayio_display_core_t core = {};
        displayio_display_core_construct(&core, 320, 320, 0, depth, false, share_row, 1, false, false);
        displayio_area_t a = area(x1, y1, x2, y2);
        recorder.transactions.clear();
        displayio_display_bus_set_region_to_update(&bus, &core, &a);
        std::string out;
        for (const auto &t : recorder.transactions) {
            if (!out.empty()) {
                out += "|";
            }
            for (size_t i = 0; i < t.size(); i++) {
                char head[8];
                std::snprintf(head, sizeof(head), "%s%c[", i ? " " : "", t[i].kind == DISPLAY_COMMAND ? 'C' : 'D');
                out += head;
                for (size_t j = 0; j < t[i].bytes.size(); j++) {
                    char hex[4];
                    std::snprintf(hex, sizeof(hex), "%s%02x", j ? " " : "", t[i].bytes[j]);
                    out += hex;
                }
                out += t[i].cs == CHIP_SELECT_TOGGLE_EVERY_BYTE ? "]T" : "]";
            }
        }
        return out;
    }
};

TEST_F(BusCoreTest, ByteExamples) {
    EXPECT_EQ(window(10, 20, 110, 60), "C[2a] D[00 0a 00 6d]|C[2b] D[00 14 00 3b]");
    bus.colstart = 26;
    bus.address_little_endian = true;
    EXPECT_EQ(window(0, 0, 10, 10), "C[2a] D[1a 00 23 00]|C[2b] D[00 00 09 00]");
    settings(128, 64, 0, 0, 0x21, 0x22);
    bus.address_little_endian = false;
    bus.data_as_commands = true;
    EXPECT_EQ(window(0, 0, 128, 64, 1, false), "C[21 00 7f]T|C[22 00 07]T");
    bus.SH1107_addressing = true;
    EXPECT_EQ(window(16, 24, 32, 32, 1, false), "C[11 00]T|C[b3]T");
}

TEST_F(BusCoreTest, AddressWidthsAndPacking) {
    settings(255, 256, 0, 0, 0x2A, 0x2B);
    EXPECT_EQ(window(3, 4, 4, 5), "C[2a] D[03 03]|C[2b] D[00 04 00 04]");
    settings(256, 255, 0, 0, 0x2A, 0x2B);
    EXPECT_EQ(window(3, 4, 4, 5), "C[2a] D[00 03 00 03]|C[2b] D[04 04]");
    // One byte holds a row of eight pixels: columns are counted in bytes.
    settings(128, 64, 0, 0, 0x2A, 0x2B);
    EXPECT_EQ(window(8, 0, 24, 4, 1, true), "C[2a] D[01 02]|C[2b] D[00 03]");
    // Data as commands toggles chip select on its own.
    bus.data_as_commands = true;
    EXPECT_EQ(window(8, 0, 24, 4, 1, true), "C[2a 01 02]T|C[2b 00 03]T");
    bus.data_as_commands = false;
    bus.always_toggle_chip_select = true;
    EXPECT_EQ(window(0, 0, 1, 1), "C[2a] D[00 00]T|C[2b] D[00 00]T");
}

TEST_F(BusCoreTest, SetCurrentCommandsTakeTheirOwnTransactions) {
    bus.set_current_column_command = 0x4E;
    bus.set_current_row_command = 0x4F;
    EXPECT_EQ(window(10, 20, 110, 60), "C[2a] D[00 0a 00 6d]|C[4e] D[00 0a]|C[2b] D[00 14 00 3b]|C[4f] D[00 14]");
    // A refused begin ends the window where it is: here after the column's set-current command.
    recorder.refused_begins_left = 2;
    EXPECT_EQ(window(10, 20, 110, 60), "C[2a] D[00 0a 00 6d]|C[4e] D[00 0a]");
}

TEST_F(BusCoreTest, TransactionsOfMissingReleasedAndBusyBuses) {
    EXPECT_TRUE(displayio_display_bus_is_free(&bus));
    EXPECT_TRUE(displayio_display_bus_begin_transaction(&bus));
    recorder.busy = true;
    EXPECT_FALSE(displayio_display_bus_is_free(&bus));
    EXPECT_FALSE(displayio_display_bus_begin_transaction(&bus));
    EXPECT_EQ(window(0, 0, 10, 10), "");
    recorder.busy = false;
    // A released slot types its object None: nothing is sent and nothing raised.
    recorder.base.type = &ko_type_NoneType;
    EXPECT_EQ(window(0, 0, 10, 10), "");
    bus.bus = nullptr;
    EXPECT_TRUE(displayio_display_bus_is_free(&bus));
    EXPECT_FALSE(displayio_display_bus_begin_transaction(&bus));
    displayio_display_bus_flush(&bus);  // no flush operation: nothing happens
}

TEST_F(BusCoreTest, ConstructRefusesOtherBusTypes) {
    displayio_display_bus_t fresh = {};
    fresh.flush = rec_end;
    ko_obj_t exc = catch_raise([&] {
        displayio_display_bus_construct(&fresh, KO_OBJ_FROM_PTR(&recorder), 240, 320, 1, 2, 0x2A, 0x2B,
                                        DISPLAY_NO_COMMAND, DISPLAY_NO_COMMAND, false, true, false, false);
    });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_ValueError);
    EXPECT_EQ(message_of(exc), "Unsupported display bus type");
    // The settings and the empty flush are stored; the bus and its operations are not.
    EXPECT_EQ(fresh.ram_width, 240);
    EXPECT_EQ(fresh.rowstart, 2);
    EXPECT_TRUE(fresh.always_toggle_chip_select);
    EXPECT_EQ(fresh.flush, nullptr);
    EXPECT_EQ(fresh.bus, nullptr);
    EXPECT_EQ(fresh.send, nullptr);
}

}  // namespace
