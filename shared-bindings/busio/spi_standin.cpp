// Stand-in for the SPI bus's Python type until the busio module exists: buses made by native
// code carry it, and SPI users check for it.
#include "shared-bindings/busio/SPI.h"

#include "py/argcheck.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(busio_spi_type, KO_QSTR_SPI, KO_TYPEFLAG_NONE);

busio_spi_obj_t *validate_obj_is_spi_bus(ko_obj_t obj, qstr arg_name) {
    return static_cast<busio_spi_obj_t *>(KO_OBJ_TO_PTR(ko_arg_validate_type(obj, &busio_spi_type, arg_name)));
}
