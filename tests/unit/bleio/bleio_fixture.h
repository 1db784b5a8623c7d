// Each test: a fresh interpreter heap, the fake host, and the adapter as an import leaves it.
#pragma once

#include "fake_host.h"
#include "interp_fixture.h"
#include "shared-bindings/_bleio/Adapter.h"
#include "shared-bindings/_bleio/__init__.h"

class Bleio : public InterpTest<64 * 1024> {
protected:
    bleio_adapter_obj_t *const adapter = &common_hal_bleio_adapter_obj;

    void SetUp() override {
        InterpTest::SetUp();
        fake::reset();
        common_hal_bleio_init();
        common_hal_bleio_adapter_set_enabled(adapter, true);
    }
    void TearDown() override {
        // The table lets go of the fake connections before they are wiped.
        bleio_user_reset();
        bleio_adapter_reset(adapter);
        InterpTest::TearDown();
    }
};
