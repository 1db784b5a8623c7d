// Start-up and exit tasks of the simulator. NATIVE_TASK(fn, level, prio) puts fn into the task
// table; the host entry runs each level in turn, lower priorities first:
//   PRE_BOOT_1   before the command line is parsed (register options here)
//   PRE_BOOT_2   after parsing, before the device models are set up
//   PRE_BOOT_3   after the device models are set up
//   FIRST_SLEEP  on the firmware's thread, just before its entry runs
//   ON_EXIT      in posix_exit, before the console and flash are let go
// The table lives in a linker section, so the object that defines a task must be linked in.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct tw_native_task {
  void (*fn)(void);
  int level;
  int prio;
};

#define TW_TASK_LEVEL_PRE_BOOT_1 0
#define TW_TASK_LEVEL_PRE_BOOT_2 1
#define TW_TASK_LEVEL_PRE_BOOT_3 2
#define TW_TASK_LEVEL_FIRST_SLEEP 3
#define TW_TASK_LEVEL_ON_EXIT 4

#define NATIVE_TASK(fn, level, prio)                                                                                   \
  static const struct tw_native_task tw_native_task_##fn                                                               \
      __attribute__((section("tw_native_tasks"), used, aligned(4))) = {fn, TW_TASK_LEVEL_##level, (prio)}

// Runs every task of one level.
void tw_native_tasks_run(int level);

#ifdef __cplusplus
}
#endif
