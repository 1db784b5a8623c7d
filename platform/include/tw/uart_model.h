// The UART model behind uart@8000: a line that delivers queued bytes at the configured rate
// (115200 baud, 8N1: one byte every 86.8 us of simulated time) into a small receive FIFO, whose
// interrupt asks for service while it holds bytes. The line waits while the FIFO is full, so the
// model itself never loses a byte; what the firmware drops is its own doing.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include <zephyr/device.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TW_UART_RX_FIFO_DEPTH 6

// Queues bytes on the receive line, as typed from now on; returns how many fit in its buffer.
size_t tw_uart_inject(const struct device *dev, const void *data, size_t len);
// Bytes on the line that have not reached the FIFO yet.
size_t tw_uart_line_pending(const struct device *dev);
// Takes up to max captured bytes; returns the count.
size_t tw_uart_take_output(const struct device *dev, void *buf, size_t max);

// Host side: reads in_fd on a reader thread (-1 for none) and writes output to out_fd.
//
// Output is never dropped while the other side can still read it: when the reader of a pipe, a
// terminal or the pty falls behind, the firmware waits for it, however long. Output is dropped
// only while nobody can read it: once the pipe's reader has closed it, and on a pty while no
// client has it open (before the first client attaches and after the last one closes), so a
// client attaching later sees nothing stale. The same holds at exit: the process ends once a pty
// client has read all its output, or has closed the pty.
int tw_uart_attach_host(const struct device *dev, int in_fd, int out_fd);
// Attaches the UART to a new pseudo-terminal, raw, and prints its name on stderr ("uart@8000
// connected to pseudotty: /dev/pts/N"). 0 or negative errno.
int tw_uart_attach_pty(const struct device *dev);
// The console's terminal back to the mode it had when the process started.
void tw_uart_restore_terminal(void);

#ifdef __cplusplus
}
#endif
