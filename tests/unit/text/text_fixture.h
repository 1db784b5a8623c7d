// A fresh interpreter memory for each test, and printers that record what they are given.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/gc.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"

class TextTest : public InterpTest<64 * 1024> {
protected:
    static size_t arg_count(ko_obj_t exc) { return ko_obj_exception_get_native(exc)->args->len; }
};

// A printer that keeps every write apart, so tests can see how output was chunked.
struct Recorder {
    std::vector<std::string> writes;
    ko_print_t print{this, [](void *data, const char *str, size_t len) {
                         static_cast<Recorder *>(data)->writes.emplace_back(str, len);
                     }};
    std::string text() const {
        std::string s;
        for (const auto &w : writes) {
            s += w;
        }
        return s;
    }
};
