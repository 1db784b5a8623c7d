// An initialised interpreter, with helpers that run source text in a fresh module dict.
#pragma once

#include <string>

#include "core_fixture.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/print.h"
#include "py/vstr.h"

class VmTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ko_init();
    }

    // Runs src as a module in a fresh dict; returns what it raised, or null. The dict is kept.
    ko_obj_t run(const char *src) {
        globals_ = ko_obj_new_dict(0);
        ko_obj_t g = globals_;
        return catch_raise([&] {
            ko_lexer_t *lex = ko_lexer_new_from_str_len(qstr_from_str("t.py"), src, std::strlen(src), 0);
            ko_obj_dict_t *d = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(g));
            ko_parse_compile_execute(lex, KO_PARSE_FILE_INPUT, d, d);
        });
    }
    ko_obj_t get(const char *name) { return ko_obj_dict_get(globals_, ko_obj_new_qstr(qstr_from_str(name))); }
    // The traceback as "line:block" items, innermost first.
    static std::string traceback_of(ko_obj_t exc) {
        size_t n, *values;
        ko_obj_exception_get_traceback(exc, &n, &values);
        std::string out;
        for (size_t i = 0; i < n; i += 3) {
            out += std::to_string(values[i + 1]) + ":" + qstr_str(values[i + 2]) + " ";
        }
        return out;
    }

    ko_obj_t globals_ = KO_OBJ_NULL;
};
