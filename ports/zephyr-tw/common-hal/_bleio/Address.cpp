// Address types between _bleio's numbering and the Bluetooth host's.
#include "ports/zephyr-tw/common-hal/_bleio/Address.h"

#include "shared-bindings/_bleio/Address.h"

uint8_t bleio_address_type_from_zephyr(const bt_addr_le_t *addr) {
    if (addr == nullptr) {
        return BLEIO_ADDRESS_TYPE_PUBLIC;
    }
    switch (addr->type) {
        case BT_ADDR_LE_RANDOM:
        case BT_ADDR_LE_RANDOM_ID:
        case BT_ADDR_LE_UNRESOLVED:
            // The random sub-type is in the top two bits of the most significant byte.
            switch (addr->a.val[5] & 0xC0) {
                case 0x40: return BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE;
                case 0x00: return BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE;
                default: return BLEIO_ADDRESS_TYPE_RANDOM_STATIC;
            }
        default: return BLEIO_ADDRESS_TYPE_PUBLIC;
    }
}

uint8_t bleio_address_type_to_zephyr(uint8_t type) {
    switch (type) {
        case BLEIO_ADDRESS_TYPE_RANDOM_STATIC:
        case BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE:
        case BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE: return BT_ADDR_LE_RANDOM;
        default: return BT_ADDR_LE_PUBLIC;
    }
}
