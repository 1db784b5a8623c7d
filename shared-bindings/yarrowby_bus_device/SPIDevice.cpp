// SPIDevice: a device on an SPI bus; a context manager that locks and configures the bus for the
// device and holds its chip select active meanwhile.
#include "shared-bindings/yarrowby_bus_device/SPIDevice.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

// Ties an SPI bus to one device's chip select and clock settings. The constructor checks the chip
// select, drives it to its inactive level and hands the settings to the native record. Entering
// and leaving the context delegate to the common_hal enter and exit operations. There are no
// transfer methods here: inside the with block, the script works with the bus object that entering
// returns.
static yarrowby_bus_device_spidevice_obj_t *native_device(ko_obj_t self_in) {
    return static_cast<yarrowby_bus_device_spidevice_obj_t *>(
        tw_native_obj(self_in, &yarrowby_bus_device_spidevice_type));
}

static ko_obj_t yarrowby_bus_device_spidevice_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                       const ko_obj_t *all_args) {
    (void)type;
    enum { ARG_spi, ARG_chip_select, ARG_cs_active_value, ARG_baudrate, ARG_polarity, ARG_phase, ARG_extra_clocks };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_spi, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_chip_select, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_cs_active_value, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_baudrate, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 100000}},
        {KO_QSTR_polarity, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_phase, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_extra_clocks, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
    };
    ko_arg_val_t args[7];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 7, allowed_args, args);
    // Accepts a DigitalInOut or None and raises for other types before a pin is touched. With
    // None, the constructor leaves chip select handling out altogether.
    ko_obj_t cs =
        ko_arg_validate_type_or_none(args[ARG_chip_select].u_obj, &digitalio_digitalinout_type, KO_QSTR_chip_select);
    bool cs_active_value = args[ARG_cs_active_value].u_bool;
    if (cs != ko_const_none) {
        // Starts the pin at the inactive level: with the default cs_active_value of false, it is
        // driven high. Doing this at construction keeps the device deselected while the bus is
        // used for others before the first enter.
        digitalinout_switch_to_output(cs, !cs_active_value, DRIVE_MODE_PUSH_PULL);
    }
    yarrowby_bus_device_spidevice_obj_t *self =
        ko_obj_malloc(yarrowby_bus_device_spidevice_obj_t, &yarrowby_bus_device_spidevice_type);
    common_hal_yarrowby_bus_device_spidevice_construct(
        self, args[ARG_spi].u_obj, cs, cs_active_value, static_cast<uint32_t>(args[ARG_baudrate].u_int),
        static_cast<uint8_t>(args[ARG_polarity].u_int), static_cast<uint8_t>(args[ARG_phase].u_int),
        static_cast<uint8_t>(args[ARG_extra_clocks].u_int));
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t yarrowby_bus_device_spidevice_obj___enter__(ko_obj_t self_in) {
    // The with statement binds the bus, not this device, whereas I2CDevice returns itself from the
    // same method.
    return common_hal_yarrowby_bus_device_spidevice_enter(native_device(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(yarrowby_bus_device_spidevice___enter___obj,
                                 yarrowby_bus_device_spidevice_obj___enter__);

static ko_obj_t yarrowby_bus_device_spidevice_obj___exit__(size_t n_args, const ko_obj_t *args) {
    (void)n_args;
    common_hal_yarrowby_bus_device_spidevice_exit(native_device(args[0]));
    // Returning None lets an exception from the with block continue once the exit operation has
    // run.
    return ko_const_none;
}
// The count of four is self plus the three exception arguments of the context manager protocol.
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(yarrowby_bus_device_spidevice___exit___obj, 4, 4,
                                           yarrowby_bus_device_spidevice_obj___exit__);

static const ko_rom_map_elem_t yarrowby_bus_device_spidevice_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&yarrowby_bus_device_spidevice___enter___obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&yarrowby_bus_device_spidevice___exit___obj)},
};
static KO_DEFINE_CONST_DICT(yarrowby_bus_device_spidevice_locals_dict, yarrowby_bus_device_spidevice_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(yarrowby_bus_device_spidevice_type, KO_QSTR_SPIDevice, KO_TYPEFLAG_NONE, make_new,
                         yarrowby_bus_device_spidevice_make_new, locals_dict,
                         &yarrowby_bus_device_spidevice_locals_dict);
