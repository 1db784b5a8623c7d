// board.UART() and board.UART0(): the board's one UART object over the console's device.
#pragma once

#include "py/objfun.h"

KO_DECLARE_CONST_FUN_OBJ_0(_serial_uart0_obj);
