// The display registry: slots handed out zeroed, the refusals when none is free, release, the
// primary display's rules, the walks that leave a slot of an unknown kind alone and call the
// operations of a kind they know.
#include <string>
#include <vector>

#include "displayio_fixture.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/terminalio/Terminal.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/display.h"

namespace {

// A kind the registry does not know: every walk leaves it alone.
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(unknown_kind_type, KO_QSTR_Display, KO_TYPEFLAG_NONE);

// A display kind and a bus kind that write down each operation the walks call.
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(recorded_display_type, KO_QSTR_Display, KO_TYPEFLAG_NONE);
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(recorded_bus_type, KO_QSTR_Display, KO_TYPEFLAG_NONE);

std::vector<std::string> calls;
displayio_display_core_t recorded_core;

void record(const char *what, void *slot) {
    bool in_slot = slot == &displays[0] || slot == &display_buses[0];
    calls.push_back(std::string(what) + (in_slot ? "" : " (not given its slot)"));
}

constexpr displayio_display_kind_t recorded_displays[] = {{
    &recorded_display_type,
    [](void *d) { record("display background", d); },
    [](void *d) { record("display release", d); },
    [](void *d) { record("display reset", d); },
    [](void *d) { record("display collect", d); },
    [](void *) { return &recorded_core; },
    nullptr,
}};

constexpr displayio_bus_kind_t recorded_buses[] = {{
    &recorded_bus_type,
    [](void *b) { record("bus release", b); },
    [](void *b, size_t index) { record(("bus reset " + std::to_string(index)).c_str(), b); },
    [](void *b) { record("bus collect", b); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
}};

constexpr const displayio_display_kind_t *recorded_display_kinds[] = {&recorded_displays[0]};
constexpr const displayio_bus_kind_t *recorded_bus_kinds[] = {&recorded_buses[0]};
const displayio_kinds_t recorded{recorded_display_kinds, recorded_bus_kinds};

class RegistryTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        common_hal_displayio_release_displays();
        for (primary_display_t &d : displays) {
            d.display_base.type = nullptr;
        }
        for (primary_display_bus_t &b : display_buses) {
            b.bus_base.type = nullptr;
        }
    }
    static primary_display_t *occupy_display(const ko_obj_type_t *type = &unknown_kind_type) {
        primary_display_t *d = allocate_display_or_raise();
        d->display_base.type = type;
        return d;
    }
    static void occupy_recorded() {
        occupy_display(&recorded_display_type);
        allocate_display_bus_or_raise()->bus_base.type = &recorded_bus_type;
        calls.clear();
        recorded_core = {};
    }
};

TEST_F(RegistryTest, SlotsAreHandedOutZeroedAndTypedNone) {
    ASSERT_EQ(TARNWICK_DISPLAY_LIMIT, 1);
    std::memset(static_cast<void *>(&displays[0]), 0x5a, sizeof(displays[0]));
    displays[0].display_base.type = &ko_type_NoneType;
    primary_display_t *d = allocate_display();
    ASSERT_EQ(d, &displays[0]);
    EXPECT_EQ(d->display_base.type, &ko_type_NoneType);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(d);
    for (size_t i = sizeof(ko_obj_base_t); i < sizeof(*d); i++) {
        EXPECT_EQ(bytes[i], 0) << i;
    }
    // Typed None, the slot still counts as free until its constructor types it.
    EXPECT_EQ(allocate_display(), d);
    primary_display_bus_t *b = allocate_display_bus_or_raise();
    EXPECT_EQ(b, &display_buses[0]);
    EXPECT_EQ(b->bus_base.type, &ko_type_NoneType);
}

TEST_F(RegistryTest, TooManyUntilReleased) {
    occupy_display();
    EXPECT_EQ(allocate_display(), nullptr);
    ko_obj_t exc = catch_raise([] { allocate_display_or_raise(); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_RuntimeError);
    EXPECT_EQ(message_of(exc), "Too many displays");

    primary_display_bus_t *b = allocate_display_bus_or_raise();
    b->bus_base.type = &unknown_kind_type;
    exc = catch_raise([] { allocate_display_bus_or_raise(); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(message_of(exc), "Too many display busses; forgot displayio.release_displays() ?");

    common_hal_displayio_release_displays();
    EXPECT_EQ(displays[0].display_base.type, &ko_type_NoneType);
    EXPECT_EQ(display_buses[0].bus_base.type, &ko_type_NoneType);
    EXPECT_EQ(allocate_display(), &displays[0]);
    EXPECT_EQ(allocate_display_bus(), &display_buses[0]);
}

TEST_F(RegistryTest, PrimaryDisplayRules) {
    common_hal_displayio_auto_primary_display();
    EXPECT_EQ(common_hal_displayio_get_primary_display(), ko_const_none);
    // A display made later does not become primary by itself.
    primary_display_t *d = occupy_display();
    EXPECT_EQ(common_hal_displayio_get_primary_display(), ko_const_none);
    common_hal_displayio_auto_primary_display();
    EXPECT_EQ(common_hal_displayio_get_primary_display(), KO_OBJ_FROM_PTR(d));

    common_hal_displayio_set_primary_display(ko_const_none);
    EXPECT_EQ(common_hal_displayio_get_primary_display(), ko_const_none);
    common_hal_displayio_set_primary_display(KO_OBJ_FROM_PTR(d));
    EXPECT_EQ(common_hal_displayio_get_primary_display(), KO_OBJ_FROM_PTR(d));

    // Objects that are not in a slot, and a released display, are refused by their type's name.
    struct Case {
        ko_obj_t obj;
        const char *message;
    };
    common_hal_displayio_release_displays();
    EXPECT_EQ(common_hal_displayio_get_primary_display(), ko_const_none);
    const Case cases[] = {
        {ko_obj_new_small_int(5), "Display must be of type AnyDisplay or None, not int"},
        {KO_OBJ_FROM_PTR(group()), "Display must be of type AnyDisplay or None, not Group"},
        {KO_OBJ_FROM_PTR(d), "Display must be of type AnyDisplay or None, not NoneType"},
    };
    for (const Case &c : cases) {
        ko_obj_t exc = catch_raise([&] { common_hal_displayio_set_primary_display(c.obj); });
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(type_of(exc), &ko_type_TypeError);
        EXPECT_EQ(message_of(exc), c.message);
    }
}

TEST_F(RegistryTest, WalksLeaveUnknownKindsAlone) {
    primary_display_t *d = occupy_display();
    primary_display_bus_t *b = allocate_display_bus_or_raise();
    b->bus_base.type = &unknown_kind_type;
    displayio_background();
    displayio_gc_collect();
    reset_displays();
    EXPECT_EQ(d->display_base.type, &unknown_kind_type);
    EXPECT_EQ(b->bus_base.type, &unknown_kind_type);
    // A free bus slot is typed None at the end of a run.
    b->bus_base.type = nullptr;
    reset_displays();
    EXPECT_EQ(b->bus_base.type, &ko_type_NoneType);
}

// Displays go before buses, so a display can still reach its bus; then both slots are free.
TEST_F(RegistryTest, ReleaseGoesDisplaysFirstThenBuses) {
    occupy_recorded();
    common_hal_displayio_auto_primary_display();
    ASSERT_EQ(common_hal_displayio_get_primary_display(), KO_OBJ_FROM_PTR(&displays[0]));
    displayio_release_displays_of(recorded);
    EXPECT_EQ(calls, (std::vector<std::string>{"display release", "bus release"}));
    EXPECT_EQ(displays[0].display_base.type, &ko_type_NoneType);
    EXPECT_EQ(display_buses[0].bus_base.type, &ko_type_NoneType);
    EXPECT_EQ(common_hal_displayio_get_primary_display(), ko_const_none);
    calls.clear();
    displayio_release_displays_of(recorded);
    EXPECT_TRUE(calls.empty());
}

TEST_F(RegistryTest, WalksCallTheKindsTheyKnow) {
    occupy_recorded();
    displayio_background_of(recorded);
    // A bus no display uses is still marked; the end of a run moves buses before displays reset.
    displayio_gc_collect_of(recorded);
    reset_displays_of(recorded);
    EXPECT_EQ(calls, (std::vector<std::string>{"display background", "bus collect", "display collect", "bus reset 0",
                                               "display reset"}));
    // Slots survive the end of the run.
    EXPECT_EQ(displays[0].display_base.type, &recorded_display_type);
    EXPECT_EQ(display_buses[0].bus_base.type, &recorded_bus_type);

    // While an interrupt is pending no display refreshes.
    calls.clear();
    KO_STATE_THREAD(ko_pending_exception) = ko_obj_new_exception(&ko_type_KeyboardInterrupt);
    displayio_background_of(recorded);
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
    EXPECT_TRUE(calls.empty());
    displayio_release_displays_of(recorded);
}

TEST_F(RegistryTest, ReleaseStopsTheConsoleTerminal) {
    outer_heap_once();
    supervisor_start_terminal(240, 240);
    ASSERT_TRUE(supervisor_terminal_started());
    common_hal_displayio_release_displays();
    EXPECT_FALSE(supervisor_terminal_started());
    EXPECT_EQ(supervisor_terminal.scroll_area, nullptr);
    const uint8_t text[] = "dropped";
    EXPECT_EQ(common_hal_terminalio_terminal_write(&supervisor_terminal, text, 7, nullptr), 7u);
}

}  // namespace
