/*
 * Checks the two ways the interpreter is stopped from within: the C stack limit and the pending
 * exception. Both are polled by a call that may raise, so the tests run it inside catch_raise,
 * which gives the exception or KO_OBJ_NULL if nothing was raised. The pending exception is a
 * single field of the thread state that the schedule calls fill and the handling calls empty.
 */
#include "core_fixture.h"

#include "ports/hosted/hosted.h"

using StackAndPending = CoreTest;

// Every probe runs the check from the same call site, so the depth it measures is the same.
__attribute__((noinline)) static ko_obj_t check_with_limit(size_t limit) {
    ko_stack_set_limit(limit);
    return CoreTest::catch_raise([] { ko_cstack_check(); });
}

TEST_F(StackAndPending, StackCheckRaisesExactlyAtTheLimit) {
    size_t lo = 0;
    // The extra 4096 bytes leave room for the frames between this function and the check, so the
    // search starts from a limit that passes.
    size_t hi = ko_cstack_usage() + 4096;
    ASSERT_EQ(check_with_limit(hi), KO_OBJ_NULL);
    while (hi - lo > 1) {
        // Bisects with lo as a limit that fails and hi as one that passes. The loop ends when they
        // are neighbours, and the checks after it confirm both sides.
        size_t mid = (lo + hi) / 2;
        (check_with_limit(mid) == KO_OBJ_NULL ? hi : lo) = mid;
    }
    // hi is the smallest limit that passes: the usage at the check equals lo.
    ko_obj_t exc = check_with_limit(lo);
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_RuntimeError);
    EXPECT_EQ(message_of(exc), "maximum recursion depth exceeded");
    EXPECT_EQ(check_with_limit(lo + 1), KO_OBJ_NULL);
}

TEST_F(StackAndPending, TwoInterruptsRaiseOneKeyboardInterruptWithAnEmptyTraceback) {
    ko_obj_exception_initialize0(&KO_STATE_VM(ko_kbd_exception), &ko_type_KeyboardInterrupt);
    // Set to a different traceback first, so the check below shows that it was really replaced by
    // the empty one.
    KO_STATE_VM(ko_kbd_exception).traceback = &KO_STATE_VM(ko_emergency_traceback_obj);
    EXPECT_EQ(KO_STATE_THREAD(ko_pending_exception), KO_OBJ_NULL);
    ko_sched_keyboard_interrupt();
    ko_sched_keyboard_interrupt();
    ko_obj_t exc = catch_raise([] { ko_handle_pending(true); });
    EXPECT_EQ(exc, KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_kbd_exception)));
    EXPECT_EQ(KO_STATE_VM(ko_kbd_exception).traceback, &ko_const_empty_traceback_obj);
    // The second interrupt found the field already in use and left nothing extra behind, so a
    // second poll raises nothing.
    EXPECT_EQ(catch_raise([] { ko_handle_pending(true); }), KO_OBJ_NULL);
    // The raise leaves by a jump, and the critical section must have been closed before it.
    EXPECT_EQ(ko_hosted_critical_nesting(), 0u);
}

TEST_F(StackAndPending, ClearingDropsAndCallbacksOnlyKeeps) {
    ko_obj_exception_initialize0(&KO_STATE_VM(ko_kbd_exception), &ko_type_KeyboardInterrupt);
    ko_obj_exception_initialize0(&KO_STATE_VM(ko_reload_exception), &ko_type_ReloadException);
    ko_sched_keyboard_interrupt();
    // This mode leaves the exception pending for a later call; ko_handle_pending(false) then drops
    // it without raising.
    ko_handle_pending_internal(KO_HANDLE_PENDING_CALLBACKS_ONLY);
    EXPECT_NE(KO_STATE_THREAD(ko_pending_exception), KO_OBJ_NULL);
    EXPECT_EQ(catch_raise([] { ko_handle_pending(false); }), KO_OBJ_NULL);
    EXPECT_EQ(KO_STATE_THREAD(ko_pending_exception), KO_OBJ_NULL);
    EXPECT_EQ(catch_raise([] { ko_handle_pending(true); }), KO_OBJ_NULL);

    // A later schedule replaces an earlier one.
    ko_sched_keyboard_interrupt();
    ko_sched_exception(KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception)));
    EXPECT_EQ(catch_raise([] { ko_handle_pending(true); }), KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception)));
}
