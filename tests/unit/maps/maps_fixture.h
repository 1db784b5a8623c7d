// A fresh interpreter memory for each map test, and key objects whose hashing and equality the
// tests control.
#pragma once

#include <gtest/gtest.h>

#include "interp_fixture.h"

#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

// A key with a chosen hash and identity: equal to another probe of the same id. Hooks let a test
// run code from inside a hash or a comparison, as a user __hash__ or __eq__ would.
struct probe_t {
    ko_obj_base_t base;
    ko_int_t hash;
    int id;
    bool unhashable;
};

struct ProbeHooks {
    int hash_calls = 0;
    int eq_calls = 0;
    void (*on_hash)(probe_t *) = nullptr;
    void (*on_eq)(probe_t *stored, probe_t *given) = nullptr;
};
extern ProbeHooks probe_hooks;
extern const ko_obj_type_t probe_type;

class MapTest : public InterpTest<2 * 1024 * 1024> {
protected:
    void SetUp() override {
        std::memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        // The stack is scanned from a little above the test body, whose locals hold the maps.
        ko_stack_set_top(static_cast<char *>(__builtin_frame_address(0)) + 4096);
        ko_stack_set_limit(256 * 1024);
        gc_init(heap_, heap_ + kHeapBytes);
        ko_pystack_init(pystack_, pystack_ + kPystackBytes);
        qstr_init();
        probe_hooks = ProbeHooks{};
    }
    // Probes live outside the collected heap, so no collection can take them.
    ko_obj_t probe(int id, ko_int_t hash, bool unhashable = false) {
        probe_t *p = &probes_[n_probes_++];
        *p = probe_t{{&probe_type}, hash, id, unhashable};
        return KO_OBJ_FROM_PTR(p);
    }
    // A heap str that is not interned, with its hash not yet computed.
    static ko_obj_t heap_str(const char *text) {
        return ko_obj_new_str_copy(&ko_type_str, reinterpret_cast<const uint8_t *>(text), std::strlen(text));
    }
    static ko_obj_t name(const char *text) { return ko_obj_new_qstr(qstr_from_str(text)); }
    static ko_obj_t i(ko_int_t v) { return ko_obj_new_small_int(v); }

    static void lock_heap() { KO_STATE_THREAD(gc_lock_depth) += 2; }
    static void unlock_heap() { KO_STATE_THREAD(gc_lock_depth) -= 2; }

    static inline probe_t probes_[256];
    size_t n_probes_ = 0;
};
