// The host process's entry, kept apart from the board library so that tests can link the kernel
// and the models without it.
#include <tw/board.h>

#include <zephyr/sys/printk.h>

extern "C" __attribute__((weak)) int tw_firmware_main(void) {
  printk("tw: no firmware is linked into this board\n");
  return 1;
}

int main(int argc, char **argv) { return tw_board_main(argc, argv); }
