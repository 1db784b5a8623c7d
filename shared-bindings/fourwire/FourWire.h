// The FourWire class and the bus operations that bus-driven and e-paper displays call.
#pragma once

#include <cstdint>

#include "shared-module/displayio/bus_core.h"
#include "shared-module/fourwire/FourWire.h"

// Declares the type object and the operations of a display bus over SPI. Construct and deinit take
// the bus struct, while the operations used during display work take a plain object, so their
// signatures don't name the bus kind. A transfer is bracketed by begin_transaction and
// end_transaction; begin_transaction answers with a bool, so a caller has to look at the result
// before it sends.
extern const ko_obj_type_t fourwire_fourwire_type;

void common_hal_fourwire_fourwire_construct(fourwire_fourwire_obj_t *self, busio_spi_obj_t *spi, ko_obj_t command,
                                            ko_obj_t chip_select, ko_obj_t reset, uint32_t baudrate, uint8_t polarity,
                                            uint8_t phase);
void common_hal_fourwire_fourwire_deinit(fourwire_fourwire_obj_t *self);
bool common_hal_fourwire_fourwire_reset(ko_obj_t obj);
bool common_hal_fourwire_fourwire_bus_free(ko_obj_t obj);
bool common_hal_fourwire_fourwire_begin_transaction(ko_obj_t obj);
void common_hal_fourwire_fourwire_send(ko_obj_t obj, display_byte_type_t data_type,
                                       display_chip_select_behavior_t chip_select, const uint8_t *data,
                                       uint32_t data_length);
void common_hal_fourwire_fourwire_end_transaction(ko_obj_t obj);
void common_hal_fourwire_fourwire_collect_ptrs(ko_obj_t obj);
int common_hal_fourwire_fourwire_take_error(ko_obj_t obj);
