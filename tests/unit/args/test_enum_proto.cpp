// Enum members: lookup by value, conversion back to the value, printing; protocol records found by
// their name.
#include <string>

#include "args_fixture.h"
#include "py/enum.h"
#include "py/objlist.h"
#include "py/print.h"
#include "py/proto.h"
#include "py/vstr.h"

namespace {

// builtins.range: start 0, stop 1, end 1 (shares stop's value, later in the table), step -2.
extern const ko_obj_type_t range_enum_type;
// Members, table and type refer to one another in a ring: each member holds the type's address,
// the table holds the members, and the type reaches the table through its locals dict. The extern
// declaration above breaks the ring, so it must come before the first member.
TW_MAKE_ENUM_VALUE(range_enum_type, range_start_obj, 0, KO_QSTR_start);
TW_MAKE_ENUM_VALUE(range_enum_type, range_stop_obj, 1, KO_QSTR_stop);
TW_MAKE_ENUM_VALUE(range_enum_type, range_end_obj, 1, KO_QSTR_end);
TW_MAKE_ENUM_VALUE(range_enum_type, range_step_obj, -2, KO_QSTR_step);
// Row order matters here. Lookup by value returns the first match, so with stop placed before end
// the value 1 yields stop; swapping those rows would change the result that FindByValue expects.
const ko_rom_map_elem_t range_enum_locals_table[] = {
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_start, range_start_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_stop, range_stop_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_end, range_end_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_step, range_step_obj),
};
// Just the prefix range_enum is passed, while the tests use range_enum_type and
// range_enum_locals_dict, so the member table and the type must go on sharing that prefix.
TW_MAKE_ENUM_TYPE(range_enum, KO_QSTR_builtins, KO_QSTR_range);

// korin.dict: keys 0, values 1, items 2.
extern const ko_obj_type_t dict_enum_type;
TW_MAKE_ENUM_VALUE(dict_enum_type, dict_keys_obj, 0, KO_QSTR_keys);
TW_MAKE_ENUM_VALUE(dict_enum_type, dict_values_obj, 1, KO_QSTR_values);
TW_MAKE_ENUM_VALUE(dict_enum_type, dict_items_obj, 2, KO_QSTR_items);
const ko_rom_map_elem_t dict_enum_locals_table[] = {
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_keys, dict_keys_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_values, dict_values_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_items, dict_items_obj),
};
TW_MAKE_ENUM_TYPE(dict_enum, KO_QSTR_korin, KO_QSTR_dict);

// Wraps the member's own address, so comparing the result with what a lookup returned checks
// identity, not equal numbers. The argument must outlive the word; the static members here do.
ko_obj_t obj(const tw_enum_obj_t &m) {
    return KO_OBJ_FROM_PTR(&m);
}

using Enum = ArgsTest;

TEST_F(Enum, TypeRecordIsTheConstantShape) {
    EXPECT_EQ(range_enum_type.flags, 0);
    EXPECT_EQ(range_enum_type.name, KO_QSTR_range);
    EXPECT_FALSE(KO_OBJ_TYPE_HAS_SLOT(&range_enum_type, make_new));
    ASSERT_TRUE(KO_OBJ_TYPE_HAS_SLOT(&range_enum_type, print));
    ASSERT_TRUE(KO_OBJ_TYPE_HAS_SLOT(&range_enum_type, locals_dict));
    const ko_map_t &map = range_enum_locals_dict.map;
    // The map is a fixed view of the constant table in its written order. With four rows, used and
    // alloc are both 4, so there is no spare slot to add a member to.
    EXPECT_TRUE(map.all_keys_are_qstrs && map.is_fixed && map.is_ordered);
    EXPECT_EQ(map.used, 4u);
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_EQ(range_step_obj.base.type, &range_enum_type);
}

TEST_F(Enum, FindByValue) {
    EXPECT_EQ(tw_enum_find(&range_enum_type, 0), obj(range_start_obj));
    EXPECT_EQ(tw_enum_find(&range_enum_type, 1), obj(range_stop_obj));   // the first of two wins
    EXPECT_EQ(tw_enum_find(&range_enum_type, -2), obj(range_step_obj));  // values are signed
    // Cut to 16 bits, -2 is 0xfffe, which reads as 65534 when taken unsigned. A lookup that
    // narrowed its argument would wrongly return step here.
    EXPECT_EQ(tw_enum_find(&range_enum_type, 65534), ko_const_none);     // not -2 cut to 16 bits
    EXPECT_EQ(tw_enum_find(&range_enum_type, 3), ko_const_none);
    EXPECT_EQ(tw_enum_find(&dict_enum_type, 2), obj(dict_items_obj));
    // A type without a locals dict has no members.
    EXPECT_EQ(tw_enum_find(&ko_type_object, 0), ko_const_none);
}

TEST_F(Enum, ValueOfAMember) {
    int got = 0;
    EXPECT_NO_RAISE([&] { got = tw_enum_value(&range_enum_type, obj(range_step_obj), KO_QSTR_key); });
    EXPECT_EQ(got, -2);
    EXPECT_NO_RAISE([&] { got = tw_enum_value(&dict_enum_type, obj(dict_items_obj), KO_QSTR_key); });
    EXPECT_EQ(got, 2);

    // dict.keys holds 0, the same number as range.start, so this refusal shows that the member's
    // type is compared before its value is used. A plain int 0 is refused below for the same
    // reason.
    EXPECT_RAISES([] { tw_enum_value(&range_enum_type, obj(dict_keys_obj), KO_QSTR_key); }, ko_type_TypeError,
                  "key must be of type range, not dict");
    EXPECT_RAISES([] { tw_enum_value(&range_enum_type, ko_obj_new_small_int(0), KO_QSTR_key); }, ko_type_TypeError,
                  "key must be of type range, not int");
    EXPECT_RAISES([] { tw_enum_value(&range_enum_type, ko_const_none, KO_QSTR_key); }, ko_type_TypeError,
                  "key must be of type range, not NoneType");
}

TEST_F(Enum, PrintsDottedNameInEveryKind) {
    // Both kinds must give the same text. The end member is the telling case: it has stop's value
    // 1 yet prints as end, so the name has to be found by the member's identity; a search by value
    // would print stop.
    for (ko_print_kind_t kind : {PRINT_STR, PRINT_REPR}) {
        for (auto [member, text] :
             {std::pair{&range_stop_obj, "builtins.range.stop"}, std::pair{&range_end_obj, "builtins.range.end"},
              std::pair{&dict_values_obj, "korin.dict.values"}}) {
            EXPECT_EQ(repr(obj(*member), kind), text) << "kind " << kind;
        }
    }
}

// ---- Protocol records ---------------------------------------------------------------------------

struct stream_p_t {
    // Both record structs begin with this 16-bit name, which lets a lookup read it without knowing
    // what follows. It has to stay the first field.
    uint16_t name;
    int (*read)(void);
};
struct named_p_t {
    uint16_t name;
    int extra;
};

int read_nothing(void) {
    return 0;
}
// The name 0 marks the unnamed protocol, which is what a lookup with 0 asks for. The function is
// there to fill the record; the tests compare record addresses and do not call it.
const stream_p_t stream_proto = {0, read_nothing};
const named_p_t keys_proto = {KO_QSTR_keys, 7};

KO_DEFINE_CONST_OBJ_TYPE(stream_type, KO_QSTR_object, KO_TYPEFLAG_NONE, protocol, &stream_proto);
KO_DEFINE_CONST_OBJ_TYPE(keys_type, KO_QSTR_map, KO_TYPEFLAG_NONE, protocol, &keys_proto);
// As a class whose bases offered no record: the slot is there but empty.
KO_DEFINE_CONST_OBJ_TYPE(empty_proto_type, KO_QSTR_type, KO_TYPEFLAG_NONE, protocol, nullptr);

using Proto = ArgsTest;

TEST_F(Proto, FoundOnlyByItsName) {
    // A bare header is enough of an object here, because the lookup goes from the object to its
    // type and from there to the record.
    ko_obj_base_t stream = {&stream_type};
    ko_obj_base_t keyed = {&keys_type};
    ko_obj_base_t empty = {&empty_proto_type};

    EXPECT_EQ(ko_proto_get(0, &stream), &stream_proto);
    EXPECT_EQ(ko_proto_get(KO_QSTR_keys, &stream), nullptr);
    EXPECT_EQ(ko_proto_get(KO_QSTR_keys, &keyed), &keys_proto);
    EXPECT_EQ(ko_proto_get(0, &keyed), nullptr);
    // The slot exists but holds null, so the pointer has to be tested before the record's name is
    // read.
    EXPECT_EQ(ko_proto_get(0, &empty), nullptr);
    EXPECT_EQ(ko_proto_get(KO_QSTR_type, &empty), nullptr);

    // Every object word is answered through its type; none of these types has a record.
    ko_obj_t list = ko_obj_new_list(0, nullptr);
    // The list mixes immediate values with a heap object. A small int has no header to follow, so
    // the type must be worked out from the word itself.
    for (ko_const_obj_t o : {ko_obj_new_small_int(5), ko_const_none, ko_const_true, ko_obj_new_qstr(KO_QSTR_keys),
                             ko_obj_new_float(1.5f), list}) {
        EXPECT_EQ(ko_proto_get(0, o), nullptr) << std::hex << KO_OBJ_WORD(o);
    }
}

TEST_F(Proto, OrThrowNamesTypeAndProtocol) {
    ko_obj_base_t keyed = {&keys_type};
    const void *got = nullptr;
    EXPECT_NO_RAISE([&] { got = ko_proto_get_or_throw(KO_QSTR_keys, &keyed); });
    EXPECT_EQ(got, &keys_proto);

    qstr framebuffer = qstr_from_str("protocol_framebuffer");
    // The small int's type has no record at all, whereas the map object below has one under
    // another name, keys. Both fail alike, and the message takes its first name from the object's
    // type and its second from the requested protocol.
    EXPECT_RAISES([&] { ko_proto_get_or_throw(static_cast<uint16_t>(framebuffer), ko_obj_new_small_int(3)); },
                  ko_type_TypeError, "'int' object does not support 'protocol_framebuffer'");
    EXPECT_RAISES([&] { ko_proto_get_or_throw(KO_QSTR_items, &keyed); }, ko_type_TypeError,
                  "'map' object does not support 'items'");
}

}  // namespace
