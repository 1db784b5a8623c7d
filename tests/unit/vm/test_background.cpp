// The background hook runs at every jump and every return of compiled code, from the first jump
// after it is installed, and never once it is taken away.
#include "vm_fixture.h"
#include "ports/hosted/hosted.h"

namespace {

int runs;
ko_obj_t i_at_first_run;

void count_run() {
    ++runs;
}

class Background : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        runs = 0;
    }
    void TearDown() override {
        ko_hosted_set_background_hook(nullptr);
        VmTest::TearDown();
    }
    int runs_of(const char *src) {
        int before = runs;
        EXPECT_EQ(run(src), KO_OBJ_NULL) << src;
        return runs - before;
    }
};

TEST_F(Background, OneRunPerJumpAndPerReturn) {
    ko_hosted_set_background_hook(count_run);
    int loop10 = runs_of("i = 0\nwhile i < 10:\n    i += 1\n");
    int loop35 = runs_of("i = 0\nwhile i < 35:\n    i += 1\n");
    EXPECT_EQ(loop35 - loop10, 25);
    int range10 = runs_of("for i in range(10):\n    pass\n");
    int range40 = runs_of("for i in range(40):\n    pass\n");
    EXPECT_EQ(range40 - range10, 30);
    const char *calls = "def f():\n    return 1\nfor i in range(%d):\n    f()\n";
    char src[80];
    std::snprintf(src, sizeof src, calls, 10);
    int calls10 = runs_of(src);
    std::snprintf(src, sizeof src, calls, 30);
    int calls30 = runs_of(src);
    EXPECT_EQ(calls30 - calls10, 20 * 2);
    // The module's own return runs it too.
    EXPECT_EQ(runs_of("x = 1\n"), 1);

    ko_hosted_set_background_hook(nullptr);
    EXPECT_EQ(runs_of("i = 0\nwhile i < 35:\n    i += 1\n"), 0);
}

// arm(): installs a hook that notes the loop counter at its first run.
void note_first_run() {
    if (runs++ == 0) {
        i_at_first_run = ko_obj_dict_get(KO_OBJ_FROM_PTR(ko_globals_get()), ko_obj_new_qstr(qstr_from_str("i")));
    }
}
ko_obj_t arm() {
    ko_hosted_set_background_hook(note_first_run);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_0(arm_obj, arm);

TEST_F(Background, AHookInstalledByTheProgramRunsAtTheNextJump) {
    ko_obj_t builtins = ko_obj_new_dict(1);
    ko_obj_dict_store(builtins, ko_obj_new_qstr(qstr_from_str("arm")), KO_OBJ_FROM_PTR(&arm_obj));
    KO_STATE_VM(ko_module_builtins_override_dict) = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(builtins));
    i_at_first_run = KO_OBJ_NULL;
    ASSERT_EQ(run("i = 7\narm()\nwhile i < 10:\n    i += 1\n"), KO_OBJ_NULL);
    KO_STATE_VM(ko_module_builtins_override_dict) = nullptr;
    ASSERT_NE(i_at_first_run, KO_OBJ_NULL);
    EXPECT_EQ(repr(i_at_first_run), "7");
    EXPECT_GE(runs, 4);
}

}  // namespace
