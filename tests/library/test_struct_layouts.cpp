// struct formats given as interned names keep no layout from one run into the next, where the
// same name numbers stand for other texts.
#include "interp_fixture.h"
#include "py/objtuple.h"
#include "shared-bindings/struct/__init__.h"

namespace {

class StructLayouts : public InterpTest<1 << 16> {};

TEST_F(StructLayouts, ANameNumberIssuedAgainAfterAResetGetsItsNewLayout) {
    // Each pair is laid out in one run; the second text gets the first one's number in the next.
    struct Case {
        const char *first;
        size_t first_size;
        const char *second;
        size_t second_size;
        size_t second_items;
    };
    const Case cases[] = {
        {"<HI", 6, "<bb", 2, 2},
        {"@bI", 8, "<bI", 5, 2},
        {">4s", 4, ">4h", 8, 4},
    };
    for (const Case &c : cases) {
        qstr q = qstr_from_str(c.first);
        ko_obj_t fmt = ko_obj_new_qstr(q);
        EXPECT_EQ(shared_modules_struct_calcsize(fmt), c.first_size);
        EXPECT_EQ(shared_modules_struct_calcsize(fmt), c.first_size);
        qstr_reset();
        ASSERT_EQ(qstr_from_str(c.second), q) << c.second;
        EXPECT_EQ(shared_modules_struct_calcsize(fmt), c.second_size) << c.second;
        byte record[16] = {};
        ko_obj_tuple_t *t = shared_modules_struct_unpack_from(fmt, record, record + sizeof(record), false);
        EXPECT_EQ(t->len, c.second_items) << c.second;
        qstr_reset();
    }
}

}  // namespace
