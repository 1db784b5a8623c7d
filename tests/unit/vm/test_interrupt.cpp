// A keyboard interrupt pended before compiled code runs is raised at a loop's backward jump.
#include "vm_fixture.h"
#include "py/runtime.h"

using Interrupt = VmTest;

TEST_F(Interrupt, BackwardJumpRaisesPendingInterruptIntoEnclosingTry) {
    ko_sched_keyboard_interrupt();
    ASSERT_EQ(run("n = 0\n"
                  "caught = False\n"
                  "try:\n"
                  "    while True:\n"
                  "        n += 1\n"
                  "except KeyboardInterrupt:\n"
                  "    caught = True\n"
                  "after = 'done'\n"),
              KO_OBJ_NULL);
    EXPECT_EQ(repr(get("caught")), "True");
    EXPECT_EQ(repr(get("n")), "1");
    EXPECT_EQ(repr(get("after")), "'done'");
}

TEST_F(Interrupt, UncaughtInterruptLeavesAtTheJumpLine) {
    ko_sched_keyboard_interrupt();
    ko_obj_t exc = run("x = 0\n"
                       "while True:\n"
                       "    x += 1\n");
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_TRUE(ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)),
                                        KO_OBJ_FROM_PTR(&ko_type_KeyboardInterrupt)));
    EXPECT_EQ(repr(get("x")), "1");
    EXPECT_EQ(traceback_of(exc), "3:<module> ");
}
