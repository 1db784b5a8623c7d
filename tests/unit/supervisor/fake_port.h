// A port for the supervisor's unit tests: a clock in kernel ticks that moves only when the tests
// or the port's busy waits move it, idles that jump to the requested wake-up, a saved word, a
// console that records every write and gives queued bytes, and a drive over a RAM image.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ramdisk.h"
#include "supervisor/filesystem.h"

struct FakePort {
    // Kernel ticks (1/32768 s); each raw-tick read first busy-waits busy_step of them.
    uint64_t uptime = 0;
    uint64_t busy_step = 0;
    unsigned tick_reads = 0;
    // A hook run at every raw-tick read (a "while time passes" probe).
    void (*on_tick_read)(void) = nullptr;

    bool tick_running = false;
    bool tick_background = false;
    unsigned tick_starts = 0;
    // Wake-ups asked for (raw ticks) and idles taken.
    std::vector<uint32_t> wake_requests;
    unsigned idles = 0;
    unsigned wakes_posted = 0;
    unsigned background_tasks = 0;

    uint32_t saved_word = 0;
    uint8_t reset_reason = 6;
    std::jmp_buf *reset_to = nullptr;
    unsigned resets = 0;

    // The console: writes as they came, bytes to read.
    std::vector<std::string> writes;
    std::deque<uint8_t> input;
    unsigned early_inits = 0;
    bool connected = true;
    // What the run loop would write as the status line's run status.
    std::string run_status = "code.py";

    unsigned filesystem_ticks = 0;
    unsigned filesystem_backgrounds = 0;
    fs_user_mount_t *drive = nullptr;

    std::string output() const {
        std::string s;
        for (const std::string &w : writes) {
            s += w;
        }
        return s;
    }
};

extern FakePort fake;
void fake_reset(void);
