// Stand-in for the status line until it is written: no line goes out.
#include "supervisor/shared/display.h"

void supervisor_status_bar_init(void) {
}

void supervisor_status_bar_request_update(bool force_dirty) {
    (void)force_dirty;
}

void supervisor_status_bar_suspend(void) {
}

void supervisor_status_bar_resume(void) {
}

void supervisor_status_bar_update(void) {
}

static KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(status_bar_type, KO_QSTR_StatusBar, KO_TYPEFLAG_NONE);
const ko_obj_base_t shared_module_supervisor_status_bar_obj = {&status_bar_type};
