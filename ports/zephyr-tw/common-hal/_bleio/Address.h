// The translations between Address types and the host's address types.
#pragma once

#include <cstdint>

#include <zephyr/bluetooth/addr.h>

uint8_t bleio_address_type_from_zephyr(const bt_addr_le_t *addr);
uint8_t bleio_address_type_to_zephyr(uint8_t type);
