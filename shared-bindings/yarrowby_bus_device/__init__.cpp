// The yarrowby_bus_device package and its modules i2c_device and spi_device.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/yarrowby_bus_device/I2CDevice.h"
#include "shared-bindings/yarrowby_bus_device/SPIDevice.h"

// Defines three module objects from constant tables: i2c_device and spi_device, which hold one
// class each, and the yarrowby_bus_device package that contains them. The submodules come first
// because the package's table takes their addresses. All three are registered, so a submodule can
// be reached as an attribute of the package or by its own registered name.
static const ko_rom_map_elem_t yarrowby_bus_device_i2c_device_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_i2c_device)},
    {KO_ROM_QSTR(KO_QSTR_I2CDevice), KO_ROM_PTR(&yarrowby_bus_device_i2cdevice_type)},
};
static KO_DEFINE_CONST_DICT(yarrowby_bus_device_i2c_device_globals, yarrowby_bus_device_i2c_device_globals_table);
extern const ko_obj_module_t yarrowby_bus_device_i2c_device_module = {
    {&ko_type_module}, const_cast<ko_obj_dict_t *>(&yarrowby_bus_device_i2c_device_globals)};
// Registered under the dotted name that includes the package, although the module's __name__ is
// the short i2c_device.
KO_REGISTER_MODULE(KO_QSTR_yarrowby_bus_device_dot_i2c_device, yarrowby_bus_device_i2c_device_module);

static const ko_rom_map_elem_t yarrowby_bus_device_spi_device_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_spi_device)},
    {KO_ROM_QSTR(KO_QSTR_SPIDevice), KO_ROM_PTR(&yarrowby_bus_device_spidevice_type)},
};
static KO_DEFINE_CONST_DICT(yarrowby_bus_device_spi_device_globals, yarrowby_bus_device_spi_device_globals_table);
extern const ko_obj_module_t yarrowby_bus_device_spi_device_module = {
    {&ko_type_module}, const_cast<ko_obj_dict_t *>(&yarrowby_bus_device_spi_device_globals)};
KO_REGISTER_MODULE(KO_QSTR_yarrowby_bus_device_dot_spi_device, yarrowby_bus_device_spi_device_module);

// The two submodule entries let a script that imports just the package reach
// yarrowby_bus_device.i2c_device.I2CDevice through plain attribute lookup. A further submodule
// would need an entry here as well as its own registration.
static const ko_rom_map_elem_t yarrowby_bus_device_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_yarrowby_bus_device)},
    {KO_ROM_QSTR(KO_QSTR_i2c_device), KO_ROM_PTR(&yarrowby_bus_device_i2c_device_module)},
    {KO_ROM_QSTR(KO_QSTR_spi_device), KO_ROM_PTR(&yarrowby_bus_device_spi_device_module)},
};
static KO_DEFINE_CONST_DICT(yarrowby_bus_device_module_globals, yarrowby_bus_device_module_globals_table);
extern const ko_obj_module_t yarrowby_bus_device_module = {
    {&ko_type_module}, const_cast<ko_obj_dict_t *>(&yarrowby_bus_device_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_yarrowby_bus_device, yarrowby_bus_device_module);
