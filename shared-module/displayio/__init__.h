// The display registry: static slots for displays and display buses, which outlive every run, so
// that a panel keeps showing the console and the splash while the collected heap comes and goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "py/obj.h"
#include "shared-module/displayio/bus_core.h"
#include "shared-module/displayio/display_core.h"

// The longest side a display may have: its areas have signed 16-bit corners.
constexpr int DISPLAYIO_MAX_SIDE = INT16_MAX;

// Displays (and display buses) this build can hold at once.
#define TARNWICK_DISPLAY_LIMIT (1)

// A display slot. Its first word, the object's type, tells what it holds: null or None when free.
// Room for the largest display kind's record; each kind checks that its record fits.
#define TARNWICK_DISPLAY_SLOT_WORDS (160)
#define TARNWICK_DISPLAY_BUS_SLOT_WORDS (96)

struct primary_display_t {
    union {
        ko_obj_base_t display_base;
        uint64_t storage[TARNWICK_DISPLAY_SLOT_WORDS / 2];
    };
};

// A display-bus slot, told apart the same way.
struct primary_display_bus_t {
    union {
        ko_obj_base_t bus_base;
        uint64_t storage[TARNWICK_DISPLAY_BUS_SLOT_WORDS / 2];
    };
};

extern primary_display_t displays[TARNWICK_DISPLAY_LIMIT];
extern primary_display_bus_t display_buses[TARNWICK_DISPLAY_LIMIT];

// What the registry calls of one kind of display, which it knows by the type record only. Each
// operation takes the slot's object.
struct displayio_display_kind_t {
    const ko_obj_type_t *type;
    void (*background)(void *display);
    void (*release)(void *display);
    void (*reset)(void *display);
    void (*collect_ptrs)(void *display);
    displayio_display_core_t *(*core)(void *display);
    // After a run, while the supervisor waits: ticks until it should ask again, 0 when done. Only
    // kinds that put the console on the panel themselves (e-paper) have it.
    size_t (*after_run)(void *display);
};

// The same for a kind of display bus. Its end-of-run reset moves a bus object off the heap into the
// slot, and gets the slot's index so that later slots sharing that object share the copy. The kinds
// that drive panels also give the operations of the display-bus record.
struct displayio_bus_kind_t {
    const ko_obj_type_t *type;
    void (*release)(void *bus);
    void (*reset)(void *bus, size_t index);
    void (*collect_ptrs)(void *bus);
    display_bus_bus_reset bus_reset;
    display_bus_bus_free bus_free;
    display_bus_begin_transaction begin_transaction;
    display_bus_send send;
    display_bus_end_transaction end_transaction;
    display_bus_collect_ptrs bus_collect_ptrs;
    display_bus_take_error take_error;
};

// The kind of exactly that type that drives panels, or null.
const displayio_bus_kind_t *displayio_panel_bus_kind(const ko_obj_type_t *type);

// The kinds an executable links, collected into these tables with its module tables: each kind
// registers its record beside it, at namespace scope, with
//     TW_REGISTER_DISPLAY_KIND(busdisplay_display_kind);
#define TW_REGISTER_DISPLAY_KIND(record)                                                                               \
    extern const displayio_display_kind_t record;                                                                      \
    static_assert(true, #record)
#define TW_REGISTER_DISPLAY_BUS_KIND(record)                                                                           \
    extern const displayio_bus_kind_t record;                                                                          \
    static_assert(true, #record)
extern const std::span<const displayio_display_kind_t *const> displayio_display_kinds;
extern const std::span<const displayio_bus_kind_t *const> displayio_bus_kinds;

// The kinds a walk over the slots consults: the build's own tables, or a test's.
struct displayio_kinds_t {
    std::span<const displayio_display_kind_t *const> displays;
    std::span<const displayio_bus_kind_t *const> buses;
};

// A free slot, zero-filled and typed None; null when none is free.
primary_display_t *allocate_display(void);
// RuntimeError "Too many displays" when none is free.
primary_display_t *allocate_display_or_raise(void);
primary_display_bus_t *allocate_display_bus(void);
// RuntimeError "Too many display busses; forgot displayio.release_displays() ?" when none is free.
primary_display_bus_t *allocate_display_bus_or_raise(void);
bool is_display_active(const ko_obj_base_t *display_maybe);

// Each display's own background step, unless the program is being interrupted or reloaded.
void displayio_background(void);
// The end of a run, before the heap is freed: bus objects move into their slots, every display
// shows the splash again.
void reset_displays(void);
// Marks the heap objects the slots refer to.
void displayio_gc_collect(void);
// After a run: ticks until the e-paper display in the first slot may refresh the splash; 0 when
// none will.
size_t maybe_refresh_epaperdisplay(void);

// The walks above and the release, over the given kinds.
void displayio_background_of(const displayio_kinds_t &kinds);
void displayio_release_displays_of(const displayio_kinds_t &kinds);
void reset_displays_of(const displayio_kinds_t &kinds);
void displayio_gc_collect_of(const displayio_kinds_t &kinds);
