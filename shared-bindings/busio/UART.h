// busio.UART: programs cannot make one on this port; native code builds them over devices.
#pragma once

#include "common-hal/busio/UART.h"
