// The busio module: I2C, SPI and UART buses.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

// Binds the names I2C, SPI and UART to type objects defined elsewhere, in a constant dictionary
// behind one registered module object.
static const ko_rom_map_elem_t busio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_busio)},
    {KO_ROM_QSTR(KO_QSTR_I2C), KO_ROM_PTR(&busio_i2c_type)},
    {KO_ROM_QSTR(KO_QSTR_SPI), KO_ROM_PTR(&busio_spi_type)},
    {KO_ROM_QSTR(KO_QSTR_UART), KO_ROM_PTR(&busio_uart_type)},
};
static KO_DEFINE_CONST_DICT(busio_module_globals, busio_module_globals_table);

// The cast only fits the field's non-const pointer; the dictionary itself is constant and must not
// be written through it.
extern const ko_obj_module_t busio_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&busio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_busio, busio_module);
