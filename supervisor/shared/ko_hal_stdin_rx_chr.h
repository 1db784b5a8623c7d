// The console's character input.
#pragma once

// Waits for the next console byte and answers it as a value from 0 to 255.
int ko_hal_stdin_rx_chr(void);
