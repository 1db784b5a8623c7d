// The console as the library modules see it, beside what py/korinport.h gives the core.
#pragma once

// Raw write: the bytes as they are, with no line-end conversion.
void ko_hal_stdout_tx_str(const char *str);
