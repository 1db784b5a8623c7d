// Console-activity and status LEDs; this board has none.
#pragma once

#include <cstdint>

void init_rxtx_leds(void);
void toggle_rx_led(void);
void toggle_tx_led(void);
uint8_t get_status_brightness(void);
