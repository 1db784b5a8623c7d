// A fresh interpreter memory for each number test, and helpers that print and compare objects.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "py/gc.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"

// Large enough for the big operands of the generated table.
class NumbersTest : public InterpTest<8 * 1024 * 1024> {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // Objects held only by test frames are out of a collection's sight.
        KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    }

    static ko_obj_t str(const char *s) { return ko_obj_new_str(s, std::strlen(s)); }
};
