// The simulated board's device tree, as far as code names its nodes. DEVICE_DT_GET of a node gives
// that node's device object (zephyr/device.h), which the node's model defines.
#pragma once

// Every node: its label and its name. A model joins the board with a line here and its
// TW_DEVICE_DT_DEFINE.
#define TW_DT_NODES(X)                                                                                                 \
  X(gpio0, "gpio@842500")                       /* GPIO port 0, 32 lines */                                            \
  X(gpio1, "gpio@842800")                       /* GPIO port 1, 16 lines */                                            \
  X(uart0, "uart@8000")                         /* console UART */                                                     \
  X(flash_controller, "flash-controller@39000") /* 1 MiB; flash area 0 is all */                                       \
  X(spi1, "spi@9000")                           /* SPI controllers for attached test models */                         \
  X(spi4, "spi@a000")                                                                                                  \
  X(i2c2, "i2c@b000") /* I2C controllers for attached test models */                                                   \
  X(i2c3, "i2c@c000")

#define DT_NODELABEL(label) DT_N_NODELABEL_##label
#define DT_CHOSEN(prop) DT_CHOSEN_##prop
#define DT_CHOSEN_zephyr_console DT_N_NODELABEL_uart0
#define DT_CHOSEN_zephyr_shell_uart DT_N_NODELABEL_uart0
#define DT_CHOSEN_zephyr_flash_controller DT_N_NODELABEL_flash_controller

// DT_N_NODELABEL_<label>_NAME: the node's name.
#define TW_DT_NAME(label, name) static const char DT_N_NODELABEL_##label##_NAME[] = name;
TW_DT_NODES(TW_DT_NAME)
#undef TW_DT_NAME
