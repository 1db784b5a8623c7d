// The command line in the simulator's style, start-up tasks and the exit paths.
#include "fixture.h"

#include <cmdline.h>
#include <posix_board_if.h>
#include <posix_native_task.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include <tw/board.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// INT32_MAX doubles as the mark for "no option was stored": SetUp puts it back before each test,
// so a test that still finds it knows no parse wrote here.
int32_t vm_runs = 2147483647;
// The row ties --vm-runs to vm_runs by address; 'i' takes a signed 32-bit number and
// ARG_TABLE_ENDMARKER ends the table.
args_struct_t firmware_args[] = {
    {false, false, false, "vm-runs", "count", 'i', &vm_runs, nullptr,
     "Exit native_sim after this many VM runs. Example: --vm-runs=2"},
    ARG_TABLE_ENDMARKER,
};

// The three tasks append their letters here, so the string is the order in which they ran.
std::string tasks_run;
void task_b() {
    tasks_run += "b";
}
void task_a() {
    tasks_run += "a";
}
void task_c() {
    tasks_run += "c";
}
// The higher number is declared first: run in source order the level would give "ba", so the "ab"
// expected below can come only from sorting by priority.
NATIVE_TASK(task_b, PRE_BOOT_1, 10);
NATIVE_TASK(task_a, PRE_BOOT_1, 1);
NATIVE_TASK(task_c, PRE_BOOT_2, 0);

// rc is 0 when the options were taken, 1 after help and -1 on an error; out and err hold what the
// parser wrote to its two streams.
struct Parse {
    int rc;
    std::string out, err;
};

// String options and the parser keep pointers into argv, so it lives until the next parse.
Parse parse(std::vector<std::string> given) {
    static std::vector<std::string> args;
    static std::vector<char *> argv;
    // Replacing the strings ends the life of those from the parse before, so a test must look at a
    // string option before it parses again.
    args = std::move(given);
    // The program name goes in before any pointer is taken, as an insert moves the strings.
    args.insert(args.begin(), "tarnwick");
    argv.clear();
    for (std::string &a : args) argv.push_back(a.data());
    char *out_buf = nullptr, *err_buf = nullptr;
    size_t out_len = 0, err_len = 0;
    FILE *out = open_memstream(&out_buf, &out_len), *err = open_memstream(&err_buf, &err_len);
    int rc = tw_cmdline_parse(int(argv.size()), argv.data(), out, err);
    // Closing a memory stream flushes it and settles its buffer pointer, so both are closed before
    // the buffers are read, and freed only after Parse has copied them.
    fclose(out);
    fclose(err);
    Parse p{rc, out_buf, err_buf};
    free(out_buf);
    free(err_buf);
    return p;
}

struct Cmdline : platformBoard {
    void SetUp() override {
        platformBoard::SetUp();
        // The reset precedes both registrations; a mandatory option left over from another test
        // would make every parse without it fail.
        tw_cmdline_reset();
        tw_board_register_options();
        native_add_command_line_opts(firmware_args);
        vm_runs = 2147483647;
    }
};
using platformCmdline = Cmdline;

TEST_F(platformCmdline, OptionsAreParsedIntoTheirDestinations) {
    // One dash serves as well as two for -flash, and 0x10 arrives as 16.
    Parse p = parse({"--vm-runs=2", "--no-rt", "-flash=drive.img", "--seed=0x10", "--stop-at=1.5"});
    ASSERT_EQ(p.rc, 0) << p.err;
    EXPECT_EQ(vm_runs, 2);
    EXPECT_STREQ(tw_board_flash_path, "drive.img");
    EXPECT_EQ(tw_board_seed, 16u);
    // The simulator's real-time state is checked only after this call, which carries the parsed
    // choice over to it; a parse alone is not enough.
    tw_board_apply_options();
    EXPECT_FALSE(tw_sim_realtime());
    EXPECT_EQ(parse({"--no-rt", "--rt"}).rc, 0);
    tw_board_apply_options();
    EXPECT_TRUE(tw_sim_realtime());  // the last of the two wins
    EXPECT_EQ(parse({"--vm-runs=-3"}).rc, 0);
    EXPECT_EQ(vm_runs, -3);
    // Decimal, or hex after 0x: a leading zero is no octal.
    const struct {
        const char *arg;
        int32_t value;
    } numbers[] = {{"--vm-runs=010", 10},
                   {"--vm-runs=08", 8},
                   {"--vm-runs=0x1F", 31},
                   {"--vm-runs=-0x10", -16},
                   {"--vm-runs=-2147483648", INT32_MIN},
                   {"--vm-runs=0X7fffffff", INT32_MAX},
                   {"--vm-runs=-0", 0}};
    // A failed parse would leave the value of the row before in vm_runs, so the return code is
    // asserted first.
    for (const auto &n : numbers) {
        ASSERT_EQ(parse({n.arg}).rc, 0) << n.arg;
        EXPECT_EQ(vm_runs, n.value) << n.arg;
    }
    EXPECT_EQ(parse({}).rc, 0);
    // The path points into strings that the later parses have replaced, so it gets a literal
    // again; seed and stop time are also set back for the tests that follow.
    tw_board_flash_path = "flash.bin";
    tw_board_seed = 0x5eed;
    tw_sim_set_stop_at(TW_TIME_NEVER);
}

TEST_F(platformCmdline, HelpListsEveryOptionWithItsText) {
    // Help wins over the unknown option after it: the result is 1, not -1.
    Parse p = parse({"--vm-runs=5", "--help", "--bogus"});
    EXPECT_EQ(p.rc, 1);
    EXPECT_EQ(p.out.find("Usage: tarnwick [options]"), 0u);
    // The blank after "--rt " and its like shows that a flag is listed without a value.
    for (const char *line : {"--vm-runs=<count>", "Exit native_sim after this many VM runs. Example: --vm-runs=2",
                             "--flash=<path>", "--rt ", "--no-rt ", "--uart-pty ", "--seed=<seed>", "--device-id=<id>",
                             "--stop-at=<seconds>", "-h, --help", "Attach the console UART to a new pseudo-terminal"})
        EXPECT_NE(p.out.find(line), std::string::npos) << line;
    EXPECT_EQ(parse({"-h"}).rc, 1);
    // A help that cannot be written is an error.
    static std::vector<std::string> args = {"tarnwick", "--help"};
    std::vector<char *> argv = {args[0].data(), args[1].data()};
    // Every write to /dev/full fails with ENOSPC, but stdio buffers, so a short text meets the
    // error only when the stream is flushed.
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    char *err_buf = nullptr;
    size_t err_len = 0;
    FILE *err = open_memstream(&err_buf, &err_len);
    EXPECT_EQ(tw_cmdline_parse(2, argv.data(), full, err), -1);
    fclose(full);
    fclose(err);
    EXPECT_NE(std::string(err_buf).find("cannot write the help: No space left on device"), std::string::npos)
        << err_buf;
    free(err_buf);
}

TEST_F(platformCmdline, BadInputIsAnErrorWithAMessage) {
    // The numbers sit one past their range: 2147483648 is INT32_MAX + 1, 0x100000000 is 2^32. An
    // unsigned option takes no sign at all, so --seed=-0 fails where --vm-runs=-0 passes.
    struct Case {
        const char *arg, *message;
    } cases[] = {
        {"--vm-runs=abc", "bad value 'abc' for option --vm-runs"},
        {"--vm-runs=", "bad value '' for option --vm-runs"},
        {"--vm-runs=2147483648", "bad value"},
        {"--vm-runs=3x", "bad value"},
        {"--seed=-1", "bad value"},
        {"--stop-at=soon", "bad value"},
        {"--stop-at=nan", "bad value 'nan'"},
        {"--stop-at=inf", "bad value"},
        {"--vm-runs=0x", "bad value"},
        {"--vm-runs=0x-5", "bad value"},
        {"--vm-runs= 5", "bad value"},
        {"--vm-runs=+5", "bad value"},
        {"--vm-runs=-2147483649", "bad value"},
        {"--seed=0x100000000", "bad value"},
        {"--seed=-0", "bad value"},
        {"--vm-runs", "needs a value: --vm-runs=<count>"},
        {"--no-rt=1", "takes no value"},
        {"--nope", "unknown option '--nope'"},
        {"--", "unknown option"},
        {"stray", "unexpected argument 'stray'"},
    };
    for (const Case &c : cases) {
        Parse p = parse({c.arg});
        EXPECT_EQ(p.rc, -1) << c.arg;
        EXPECT_NE(p.err.find(c.message), std::string::npos) << c.arg << ": " << p.err;
    }
    // A refused value must not be stored even in part: "3x" would otherwise have left 3 here.
    EXPECT_EQ(vm_runs, 2147483647);
}

// The limit ends the process when time reaches it (status 0), not a moment before.
TEST_F(platformCmdline, StopAtTakesSecondsSimulatedTimeCanReach) {
    // One second is 64,000,000,000 units, so 2.5 s gives 160,000,000,000. 2.8e8 s still fits in 64
    // bits, while 3e8 s would need 1.92e19, above 2^64 - 1 (about 1.845e19). rc is the result of
    // applying the option, not of parsing it.
    static const struct Case {
        const char *arg;
        int rc;
        tw_time_t when;
    } cases[] = {{"--stop-at=2.5", 0, 160000000000ULL},
                 {"--stop-at=0", 0, 0},
                 {"--stop-at=2.8e8", 0, 17920000000000000000ULL},
                 {"--stop-at=3e8", -1, 0},
                 {"--stop-at=1e12", -1, 0},
                 {"--stop-at=-5", -1, 0},
                 {"--stop-at=-0.001", -1, 0}};
    // Static, so that the lambdas below can use it without a capture.
    static const Case *c;
    for (const Case &each : cases) {
        c = &each;
        tw_sim_reset();
        tw_board_register_options();
        // Even -5 and 1e12 pass here, being well-formed numbers; the range is judged when the
        // options are applied.
        ASSERT_EQ(parse({c->arg}).rc, 0) << c->arg;
        EXPECT_EQ(tw_board_apply_options(), c->rc) << c->arg;
        if (c->rc != 0) continue;
        // At a limit of 0 there is no earlier moment, and when - 1 would wrap round to the largest
        // time.
        if (c->when > 0) {
            // Status 5 means the wait returned and the lambda went on; status 0 means the process
            // ended inside the wait.
            EXPECT_EQ(exit_status_of([] { tw_sim_busy_wait(c->when - 1), _exit(5); }), 5) << c->arg;
        }
        EXPECT_EQ(exit_status_of([] { tw_sim_busy_wait(c->when), _exit(5); }), 0) << c->arg;
    }
    tw_sim_reset();
}

TEST_F(platformCmdline, MandatoryOptionsMustBeGiven) {
    static char *name;
    // The second field is true here, unlike in firmware_args, and makes the option mandatory.
    static args_struct_t needed[] = {
        {false, true, false, "name", "text", 's', &name, nullptr, "A required option"},
        ARG_TABLE_ENDMARKER,
    };
    native_add_command_line_opts(needed);
    Parse p = parse({});
    EXPECT_EQ(p.rc, -1);
    EXPECT_NE(p.err.find("option --name is required"), std::string::npos);
    EXPECT_EQ(parse({"--name=x"}).rc, 0);
    EXPECT_STREQ(name, "x");
    // Help is printed although --name is missing from this command line.
    EXPECT_NE(parse({"--help"}).out.find("A required option (required)"), std::string::npos);
}

TEST_F(platformBoard, StartUpTasksRunByLevelAndPriority) {
    tasks_run.clear();
    // Running one level at a time shows that task_c, of the second level, stays out of the first.
    tw_native_tasks_run(TW_TASK_LEVEL_PRE_BOOT_1);
    EXPECT_EQ(tasks_run, "ab");
    tw_native_tasks_run(TW_TASK_LEVEL_PRE_BOOT_2);
    EXPECT_EQ(tasks_run, "abc");
}

TEST_F(platformBoard, PosixExitEndsWithItsStatusAndRebootWithOne) {
    EXPECT_EQ(exit_status_of([] { posix_exit(7); }), 7);
    EXPECT_EQ(exit_status_of([] { sys_reboot(SYS_REBOOT_WARM); }), 1);
    EXPECT_EQ(exit_status_of([] {
                  tw_sim_set_stop_at(5 * TW_TIME_PER_MS);
                  // The loop has no end of its own: 50 waits of 100 us reach the 5 ms limit, which
                  // ends the process.
                  for (;;) k_busy_wait(100);
              }),
              0);
}

}  // namespace
