// The time module: monotonic clocks, sleeping, struct_time and the calendar conversions.
#include "shared-bindings/time/__init__.h"

#include "py/argcheck.h"
#include "py/objfloat.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Gives Python code its clocks, its sleep call and the conversions between calendar dates and
// seconds. Dates travel in two forms, the nine-item struct_time object that Python sees and the
// timeutils record that the arithmetic uses, and struct_time_from_tm and struct_time_to_tm pass
// between them. localtime() without an argument and time() both start from
// rtc_get_time_source_time, which raises unless the board supplies its own. mktime() reads the
// items directly, because it needs range checks before anything is narrowed. Nothing here keeps
// state between calls.
static const ko_obj_type_t *struct_time_type(void) {
    return reinterpret_cast<const ko_obj_type_t *>(&struct_time_type_obj);
}

static ko_obj_t struct_time_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    // Exactly one positional argument is taken, a sequence of nine items, so struct_time((2024, 1,
    // 2, 3, 4, 5, 1, 2, -1)) works while nine separate arguments raise. The items are then
    // unpacked into the namedtuple constructor, which does want them one by one.
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    size_t len;
    ko_obj_t *items;
    ko_obj_get_array(args[0], &len, &items);
    ko_arg_validate_length(len, 9, KO_QSTR_value);
    return namedtuple_make_new(type, 9, 0, items);
}

// The digits after the type's name are one-based positions in the slot array below, with 0 for a
// slot that is absent: make_new is entry 1 and parent is entry 8. Adding, removing or reordering
// an entry means renumbering them. The 9 after the array must match the number of field names.
const ko_obj_namedtuple_type_t struct_time_type_obj = {
    {{&ko_type_type}, KO_TYPEFLAG_EQ_ACROSS_TYPES, KO_QSTR_struct_time, 1, 2, 0, 3, 4, 5, 6, 7, 0, 0, 8, 0},
    {
        {.make_new = struct_time_make_new},
        {.print = namedtuple_print},
        {.unary_op = ko_obj_tuple_unary_op},
        {.binary_op = ko_obj_tuple_binary_op},
        {.attr = namedtuple_attr},
        {.subscr = ko_obj_tuple_subscr},
        {.iter = ko_obj_tuple_getiter},
        {.parent = &ko_type_tuple},
    },
    9,
    {KO_QSTR_tm_year, KO_QSTR_tm_mon, KO_QSTR_tm_mday, KO_QSTR_tm_hour, KO_QSTR_tm_min, KO_QSTR_tm_sec, KO_QSTR_tm_wday,
     KO_QSTR_tm_yday, KO_QSTR_tm_isdst},
};

ko_obj_t struct_time_from_tm(timeutils_struct_time_t *tm) {
    timeutils_struct_time_t scratch;
    // The weekday and the day of the year are derived by a round trip: the date becomes a count of
    // seconds, which is expanded into a scratch record. The caller's values for these two fields
    // are therefore ignored on input.
    timeutils_seconds_since_epoch_to_struct_time(
        timeutils_seconds_since_epoch(tm->tm_year, tm->tm_mon, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec),
        &scratch);
    // Only the two derived fields are copied back, so the date and time fields keep the caller's
    // values.
    tm->tm_wday = scratch.tm_wday;
    tm->tm_yday = scratch.tm_yday;
    // The last item, tm_isdst, is fixed at -1, which in Python means that daylight saving is
    // unknown.
    ko_obj_t items[9] = {
        ko_obj_new_int(tm->tm_year), ko_obj_new_int(tm->tm_mon),  ko_obj_new_int(tm->tm_mday),
        ko_obj_new_int(tm->tm_hour), ko_obj_new_int(tm->tm_min),  ko_obj_new_int(tm->tm_sec),
        ko_obj_new_int(tm->tm_wday), ko_obj_new_int(tm->tm_yday), ko_obj_new_int(-1),
    };
    return namedtuple_make_new(struct_time_type(), 9, 0, items);
}

// The nine items of an exact tuple or struct_time; lists and tuple subclasses are refused.
static ko_obj_t *struct_time_items(ko_obj_t t) {
    // A plain tuple passes at once; anything else has to satisfy the struct_time check, which
    // raises and names the argument.
    if (!ko_obj_is_exact_type(t, &ko_type_tuple)) {
        ko_arg_validate_type(t, struct_time_type(), KO_QSTR_value);
    }
    size_t len;
    ko_obj_t *items;
    ko_obj_tuple_get(t, &len, &items);
    // A plain tuple can have any length, so this must come before callers index up to items[7].
    if (len != 9) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("function takes %d positional arguments but %d were given"), 9,
                                static_cast<int>(len));
    }
    return items;
}

void struct_time_to_tm(ko_obj_t t, timeutils_struct_time_t *tm) {
    ko_obj_t *items = struct_time_items(t);
    // The casts keep only the low bits: a year of 67560 is stored as 2024 and a month of 257 as 1.
    // The ninth item, tm_isdst, is not read because it is not part of the conversion.
    tm->tm_year = static_cast<uint16_t>(ko_obj_get_int(items[0]));
    tm->tm_mon = static_cast<uint8_t>(ko_obj_get_int(items[1]));
    tm->tm_mday = static_cast<uint8_t>(ko_obj_get_int(items[2]));
    tm->tm_hour = static_cast<uint8_t>(ko_obj_get_int(items[3]));
    tm->tm_min = static_cast<uint8_t>(ko_obj_get_int(items[4]));
    tm->tm_sec = static_cast<uint8_t>(ko_obj_get_int(items[5]));
    tm->tm_wday = static_cast<uint8_t>(ko_obj_get_int(items[6]));
    tm->tm_yday = static_cast<uint16_t>(ko_obj_get_int(items[7]));
}

// A weak symbol gives way to an ordinary definition at link time. With this one in place
// localtime() without an argument and time() raise, while localtime(seconds) and mktime() still
// work, as they read no clock.
__attribute__((weak)) ko_obj_t rtc_get_time_source_time(void) {
    ko_raise_RuntimeError(KO_ERROR_TEXT("RTC is not supported on this board"));
}

static ko_obj_t time_monotonic(void) {
    // 1500 ms is returned as 1.5. A float has a fixed number of significant digits, so small steps
    // get lost as the count grows; monotonic_ns() returns an integer instead.
    return ko_obj_new_float(uint64_to_float(common_hal_time_monotonic_ms()) / 1000.0f);
}
static KO_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

static ko_obj_t time_monotonic_ns(void) {
    return ko_obj_new_int_from_ll(static_cast<long long>(common_hal_time_monotonic_ns()));
}
static KO_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

static ko_obj_t time_sleep(ko_obj_t seconds_o) {
    // Adding one half makes the later truncation round to the nearest millisecond: 0.0016 s gives
    // 1.6 + 0.5 = 2.1 and sleeps 2 ms.
    ko_float_t msecs = ko_obj_get_float(seconds_o) * 1000.0f + 0.5f;
    // Only a count that fits a machine int converts; anything else (NaN included) is refused below.
    ko_int_t ms = msecs >= -2147483648.0f && msecs < 2147483648.0f ? static_cast<ko_int_t>(msecs) : -1;
    // The -1 that stands for an unrepresentable count fails this minimum of 0, so the cast to
    // unsigned sees no negative value.
    common_hal_time_delay_ms(static_cast<uint32_t>(ko_arg_validate_int_min(ms, 0, KO_QSTR_seconds)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

static ko_obj_t time_localtime(size_t n_args, const ko_obj_t *args) {
    // An explicit None means the same as no argument: the current time.
    if (n_args == 0 || args[0] == ko_const_none) {
        return rtc_get_time_source_time();
    }
    ko_obj_t arg = args[0];
    if (ko_obj_is_float(arg)) {
        arg = ko_obj_new_int_from_float(ko_obj_float_get(arg));
    }
    ko_int_t secs = ko_obj_get_int(arg);
    // This floor also rejects every negative count before the cast to ko_timestamp_t.
    if (secs < 946684800) {
        ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_epoch_to_struct_time(static_cast<ko_timestamp_t>(secs), &tm);
    return struct_time_from_tm(&tm);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

static ko_obj_t time_mktime(ko_obj_t t) {
    // Lists are refused here too, since the items come from the same helper that struct_time_to_tm
    // uses.
    ko_obj_t *items = struct_time_items(t);
    ko_int_t year = ko_obj_get_int(items[0]);
    // The year is tested while still signed; a negative one would turn into a huge value in the
    // cast to ko_uint_t below.
    if (year < 2000) {
        ko_raise_msg_varg(&ko_type_OverflowError, KO_ERROR_TEXT("%q out of range"), KO_QSTR_tm_year);
    }
    ko_int_t month = ko_obj_get_int(items[1]);
    ko_int_t mday = ko_obj_get_int(items[2]);
    ko_int_t hours = ko_obj_get_int(items[3]);
    ko_int_t minutes = ko_obj_get_int(items[4]);
    ko_int_t seconds = ko_obj_get_int(items[5]);
    return ko_obj_new_int_from_uint(
        timeutils_mktime(static_cast<ko_uint_t>(year), month, mday, hours, minutes, seconds));
}
static KO_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

static ko_obj_t time_time(void) {
    timeutils_struct_time_t tm;
    // The time source hands over a struct_time object, so it is unpacked into a record before
    // being turned into seconds.
    struct_time_to_tm(rtc_get_time_source_time(), &tm);
    return ko_obj_new_int_from_uint(
        timeutils_seconds_since_epoch(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
}
static KO_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// struct_time is published as the type itself, so calling it runs struct_time_make_new; the other
// callables are function objects.
static const ko_rom_map_elem_t time_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_time)},
    {KO_ROM_QSTR(KO_QSTR_monotonic), KO_ROM_PTR(&time_monotonic_obj)},
    {KO_ROM_QSTR(KO_QSTR_sleep), KO_ROM_PTR(&time_sleep_obj)},
    {KO_ROM_QSTR(KO_QSTR_struct_time), KO_ROM_PTR(&struct_time_type_obj)},
    {KO_ROM_QSTR(KO_QSTR_localtime), KO_ROM_PTR(&time_localtime_obj)},
    {KO_ROM_QSTR(KO_QSTR_mktime), KO_ROM_PTR(&time_mktime_obj)},
    {KO_ROM_QSTR(KO_QSTR_time), KO_ROM_PTR(&time_time_obj)},
    {KO_ROM_QSTR(KO_QSTR_monotonic_ns), KO_ROM_PTR(&time_monotonic_ns_obj)},
};
static KO_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

extern const ko_obj_module_t time_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&time_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_time, time_module);
