// Bluetooth LE device addresses as the host keeps them: a type byte, then six address bytes,
// least significant first.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BT_ADDR_LE_PUBLIC 0x00
#define BT_ADDR_LE_RANDOM 0x01
#define BT_ADDR_LE_PUBLIC_ID 0x02
#define BT_ADDR_LE_RANDOM_ID 0x03
#define BT_ADDR_LE_UNRESOLVED 0xFE

typedef struct {
  uint8_t val[6];
} bt_addr_t;

typedef struct {
  uint8_t type;
  bt_addr_t a;
} bt_addr_le_t;

// The all-zero address of type public.
extern const bt_addr_le_t bt_addr_le_any;

static inline bool bt_addr_le_eq(const bt_addr_le_t *a, const bt_addr_le_t *b) {
  return a->type == b->type && memcmp(a->a.val, b->a.val, 6) == 0;
}

#ifdef __cplusplus
}
#endif
