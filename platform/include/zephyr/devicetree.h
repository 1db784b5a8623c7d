// The simulated board's device tree, as far as code names its nodes. DEVICE_DT_GET of a node gives
// that node's device object (zephyr/device.h).
//
// node label          node name                  device
// gpio0               gpio@842500                GPIO port 0, 32 lines
// gpio1               gpio@842800                GPIO port 1, 16 lines
// uart0               uart@8000                  console UART
// flash_controller    flash-controller@39000     flash, 1 MiB; flash area 0 covers it all
// spi1, spi4          spi@9000, spi@a000         SPI controllers for attached test models
// i2c2, i2c3          i2c@b000, i2c@c000         I2C controllers for attached test models
#pragma once

#define DT_NODELABEL(label) DT_N_NODELABEL_##label
#define DT_CHOSEN(prop) DT_CHOSEN_##prop
#define DT_CHOSEN_zephyr_console DT_N_NODELABEL_uart0
#define DT_CHOSEN_zephyr_shell_uart DT_N_NODELABEL_uart0
#define DT_CHOSEN_zephyr_flash_controller DT_N_NODELABEL_flash_controller

#define DT_N_NODELABEL_gpio0_NAME "gpio@842500"
#define DT_N_NODELABEL_gpio1_NAME "gpio@842800"
#define DT_N_NODELABEL_uart0_NAME "uart@8000"
#define DT_N_NODELABEL_flash_controller_NAME "flash-controller@39000"
#define DT_N_NODELABEL_spi1_NAME "spi@9000"
#define DT_N_NODELABEL_spi4_NAME "spi@a000"
#define DT_N_NODELABEL_i2c2_NAME "i2c@b000"
#define DT_N_NODELABEL_i2c3_NAME "i2c@c000"
