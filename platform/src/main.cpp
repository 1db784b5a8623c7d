// The host process's entry, kept apart from the board library so that tests can link the board
// without it.
#include <tw/board.h>

int main(int argc, char **argv) {
  return tw_board_main(argc, argv);
}
