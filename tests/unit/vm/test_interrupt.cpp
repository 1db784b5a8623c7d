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
    EXPECT_TRUE(
        ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)), KO_OBJ_FROM_PTR(&ko_type_KeyboardInterrupt)));
    EXPECT_EQ(repr(get("x")), "1");
    EXPECT_EQ(traceback_of(exc), "3:<module> ");
}

// interrupt(): the console's interrupt character arrives now.
static ko_obj_t pend_interrupt() {
    ko_sched_keyboard_interrupt();
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(pend_interrupt_obj, pend_interrupt);

// The one KeyboardInterrupt record is raised again for every interrupt: nothing of an earlier
// raise, neither its traceback nor the exception it was raised over, stays with it.
TEST_F(Interrupt, EachInterruptStartsWithoutTracebackOrContext) {
    ko_obj_t builtins = ko_obj_new_dict(1);
    ko_obj_dict_store(builtins, ko_obj_new_qstr(qstr_from_str("interrupt")), KO_OBJ_FROM_PTR(&pend_interrupt_obj));
    KO_STATE_VM(ko_module_builtins_override_dict) = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(builtins));
    ASSERT_EQ(run("try:\n"
                  "    raise ValueError('handled')\n"
                  "except ValueError:\n"
                  "    try:\n"
                  "        interrupt()\n"
                  "        while True:\n"
                  "            pass\n"
                  "    except KeyboardInterrupt as e:\n"
                  "        first = e\n"),
              KO_OBJ_NULL);
    ko_obj_t first = get("first");
    ASSERT_EQ(first, KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_kbd_exception)));
    EXPECT_EQ(repr(ko_load_attr(first, KO_QSTR___context__)), "ValueError('handled',)");

    ko_obj_t second = run("interrupt()\n"
                          "while True:\n"
                          "    pass\n");
    ASSERT_EQ(second, first);
    EXPECT_EQ(repr(ko_load_attr(second, KO_QSTR___context__)), "None");
    EXPECT_EQ(traceback_of(second), "3:<module> ");
}
