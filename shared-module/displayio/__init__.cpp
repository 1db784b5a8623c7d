// The display and display-bus slots: allocation, the primary display, background refresh,
// release, end-of-run reset and root collection.
#include "shared-module/displayio/__init__.h"

#include <cstring>

#include "py/gc.h"
#include "py/korinport.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/run_hooks.h"
#include "supervisor/shared/display.h"

// Across runs: displays outlive the run that made them; reset_displays drops its heap roots.
primary_display_t displays[TARNWICK_DISPLAY_LIMIT];
primary_display_bus_t display_buses[TARNWICK_DISPLAY_LIMIT];  // across runs, like displays

// An index into displays, or -1 when no display is primary.
static int primary_display_number = -1;  // across runs; cleared by release_displays

// Finds the record whose type is the very one in the slot's first word. A slot holding null or
// None matches no registered kind, so callers can use a null result to skip free slots.
template <typename Kind>
static const Kind *kind_of(std::span<const Kind *const> kinds, const ko_obj_base_t *slot) {
    for (const Kind *kind : kinds) {
        if (slot->type == kind->type) {
            return kind;
        }
    }
    return nullptr;
}

const displayio_bus_kind_t *displayio_panel_bus_kind(const ko_obj_type_t *type) {
    for (const displayio_bus_kind_t *kind : displayio_bus_kinds) {
        // Some bus kinds leave the panel operations null; begin_transaction stands for the whole
        // set here.
        if (kind->type == type && kind->begin_transaction != nullptr) {
            return kind;
        }
    }
    return nullptr;
}

// Static slots start out with a null type, and released ones get None, so both count as free.
bool is_display_active(const ko_obj_base_t *display_maybe) {
    return display_maybe->type != nullptr && display_maybe->type != &ko_type_NoneType;
}

// Zero-filled and typed None: still free until its constructor sets its type.
template <typename Slot>
static Slot *take_free_slot(Slot (&slots)[TARNWICK_DISPLAY_LIMIT]) {
    for (Slot &slot : slots) {
        ko_obj_base_t *base = reinterpret_cast<ko_obj_base_t *>(&slot);
        if (!is_display_active(base)) {
            // The fill also wipes the type, so None has to be written after it.
            std::memset(static_cast<void *>(&slot), 0, sizeof(slot));
            base->type = &ko_type_NoneType;
            // Until the constructor sets the type, another call would find this slot free and hand
            // it out again.
            return &slot;
        }
    }
    return nullptr;
}

primary_display_t *allocate_display(void) {
    return take_free_slot(displays);
}

primary_display_t *allocate_display_or_raise(void) {
    primary_display_t *display = allocate_display();
    if (display == nullptr) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Too many displays"));
    }
    return display;
}

primary_display_bus_t *allocate_display_bus(void) {
    return take_free_slot(display_buses);
}

primary_display_bus_t *allocate_display_bus_or_raise(void) {
    primary_display_bus_t *bus = allocate_display_bus();
    if (bus == nullptr) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Too many display busses; forgot displayio.release_displays() ?"));
    }
    return bus;
}

ko_obj_t common_hal_displayio_get_primary_display(void) {
    // The index is checked against the table, and the slot must still be occupied, so a slot that
    // has gone free gives None instead of a dead object.
    if (primary_display_number < 0 || primary_display_number >= TARNWICK_DISPLAY_LIMIT) {
        return ko_const_none;
    }
    primary_display_t *display = &displays[primary_display_number];
    return is_display_active(&display->display_base) ? KO_OBJ_FROM_PTR(display) : ko_const_none;
}

// Accepts None or an object that sits in one of the slots. The comparison is by address, so a
// released display or any other object raises TypeError and the current choice stays.
void common_hal_displayio_set_primary_display(ko_obj_t new_primary_display) {
    if (new_primary_display == ko_const_none) {
        primary_display_number = -1;
        return;
    }
    for (int i = 0; i < TARNWICK_DISPLAY_LIMIT; i++) {
        if (new_primary_display == KO_OBJ_FROM_PTR(&displays[i]) && is_display_active(&displays[i].display_base)) {
            primary_display_number = i;
            return;
        }
    }
    ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q or %q, not %q"), KO_QSTR_Display, KO_QSTR_AnyDisplay,
                            KO_QSTR_None, static_cast<qstr>(ko_obj_get_type(new_primary_display)->name));
}

// Picks the first occupied slot, but only while no primary is set, so it never overrides a choice.
// Setting the primary to None also stores -1, so a later call here picks a display again.
void common_hal_displayio_auto_primary_display(void) {
    if (primary_display_number != -1) {
        return;
    }
    for (int i = 0; i < TARNWICK_DISPLAY_LIMIT; i++) {
        if (is_display_active(&displays[i].display_base)) {
            primary_display_number = i;
            return;
        }
    }
}

// The spans only refer to the linked tables, so building this on each call copies no records.
static displayio_kinds_t build_kinds() {
    return {displayio_display_kinds, displayio_bus_kinds};
}

void displayio_background(void) {
    displayio_background_of(build_kinds());
}

void displayio_background_of(const displayio_kinds_t &kinds) {
    // No display does background work while the program is being interrupted or is about to
    // reload.
    if (ko_hal_is_interrupted() || autoreload_ready()) {
        return;
    }
    for (primary_display_t &slot : displays) {
        const displayio_display_kind_t *kind = kind_of(kinds.displays, &slot.display_base);
        // The background step is optional, while release, reset, core and collect_ptrs are called
        // for displays without a null check, so each display kind must supply them.
        if (kind != nullptr && kind->background != nullptr) {
            kind->background(&slot);
        }
    }
}

// Displays go first, so that each can still send its last commands over its bus.
void common_hal_displayio_release_displays(void) {
    displayio_release_displays_of(build_kinds());
}

void displayio_release_displays_of(const displayio_kinds_t &kinds) {
    // The primary is dropped before any slot is released, so nobody can fetch a display that is
    // half torn down.
    primary_display_number = -1;
    for (primary_display_t &slot : displays) {
        if (!is_display_active(&slot.display_base)) {
            continue;
        }
        const displayio_display_kind_t *kind = kind_of(kinds.displays, &slot.display_base);
        if (kind != nullptr) {
            kind->release(&slot);
        }
        // The type is cleared after the kind's release, since it is what finds the kind and marks
        // the slot as occupied. A slot of unknown kind is freed too, just without a release call.
        slot.display_base.type = &ko_type_NoneType;
    }
    for (primary_display_bus_t &slot : display_buses) {
        if (!is_display_active(&slot.bus_base)) {
            continue;
        }
        const displayio_bus_kind_t *kind = kind_of(kinds.buses, &slot.bus_base);
        if (kind != nullptr) {
            kind->release(&slot);
        }
        slot.bus_base.type = &ko_type_NoneType;
    }
    // The terminal is stopped after all the slots are free, and also when none was occupied.
    supervisor_stop_terminal();
}

void reset_displays(void) {
    reset_displays_of(build_kinds());
}

// Unlike the release, this keeps displays and buses in their slots and only cuts their ties to the
// run's heap. Buses are reset before displays, so a bus object has moved into its slot by the time
// the displays are reset.
void reset_displays_of(const displayio_kinds_t &kinds) {
    supervisor_console_restore();
    for (size_t i = 0; i < TARNWICK_DISPLAY_LIMIT; i++) {
        primary_display_bus_t &slot = display_buses[i];
        if (!is_display_active(&slot.bus_base)) {
            // Turns the null type of a slot never used into None, so free slots look alike from
            // here on.
            slot.bus_base.type = &ko_type_NoneType;
            continue;
        }
        const displayio_bus_kind_t *kind = kind_of(kinds.buses, &slot.bus_base);
        if (kind != nullptr) {
            // The index lets a kind look at the earlier slots, which have been reset already, for
            // a copy of the same shared object.
            kind->reset(&slot, i);
        }
    }
    bool splash_shown = false;
    for (primary_display_t &slot : displays) {
        const displayio_display_kind_t *kind = kind_of(kinds.displays, &slot.display_base);
        if (kind == nullptr) {
            continue;
        }
        kind->reset(&slot);
        // Whatever the kind did, no root may stay on the heap that is about to go.
        displayio_display_core_t *core = kind->core(&slot);
        // A group off the heap, such as the splash itself, outlives the run and may stay.
        if (core->current_group != nullptr && gc_ptr_on_heap(core->current_group)) {
            displayio_display_core_show_splash(core);
        }
        splash_shown = splash_shown || core->current_group == &tarnwick_splash;
    }
    // A splash that no display shows but that counts as in a group sits in one of the run's groups,
    // which go with the heap; left marked, no later program could show it.
    if (!splash_shown) {
        tarnwick_splash.in_group = false;
    }
}

// Asks only the first display whose kind has after_run and returns its answer; 0 means that there
// is none, or that it has finished.
size_t maybe_refresh_epaperdisplay(void) {
    for (primary_display_t &slot : displays) {
        const displayio_display_kind_t *kind = kind_of(displayio_display_kinds, &slot.display_base);
        if (kind != nullptr && kind->after_run != nullptr) {
            return kind->after_run(&slot);
        }
    }
    return 0;
}

// Every occupied bus slot is marked, also one that no display uses.
void displayio_gc_collect(void) {
    displayio_gc_collect_of(build_kinds());
}

void displayio_gc_collect_of(const displayio_kinds_t &kinds) {
    for (primary_display_bus_t &slot : display_buses) {
        const displayio_bus_kind_t *kind = kind_of(kinds.buses, &slot.bus_base);
        // A bus kind without heap references may leave collect_ptrs null; display kinds must
        // always have one.
        if (kind != nullptr && kind->collect_ptrs != nullptr) {
            kind->collect_ptrs(&slot);
        }
    }
    for (primary_display_t &slot : displays) {
        const displayio_display_kind_t *kind = kind_of(kinds.displays, &slot.display_base);
        if (kind != nullptr) {
            kind->collect_ptrs(&slot);
        }
    }
}

// Ties the reset, the root marking and the background step into the supervisor's run cycle. The
// release is not among them: it happens when it is called for.
TW_REGISTER_RUN_HOOKS(displayio, reset_displays, nullptr, displayio_gc_collect, displayio_background);
