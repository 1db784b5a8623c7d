// supervisor.RunReason's members, one per reason a run can start.
#include "shared-bindings/supervisor/RunReason.h"

#include "supervisor/shared/reload.h"

// Pairs the supervisor's run reason codes with Python enum objects and gathers them into one type,
// so that runtime.run_reason can turn the current code into a member by searching that type.
TW_MAKE_ENUM_VALUE(supervisor_run_reason_type, run_reason_STARTUP_obj, RUN_REASON_STARTUP, KO_QSTR_STARTUP);
TW_MAKE_ENUM_VALUE(supervisor_run_reason_type, run_reason_AUTO_RELOAD_obj, RUN_REASON_AUTO_RELOAD, KO_QSTR_AUTO_RELOAD);
TW_MAKE_ENUM_VALUE(supervisor_run_reason_type, run_reason_SUPERVISOR_RELOAD_obj, RUN_REASON_SUPERVISOR_RELOAD,
                   KO_QSTR_SUPERVISOR_RELOAD);
TW_MAKE_ENUM_VALUE(supervisor_run_reason_type, run_reason_REPL_RELOAD_obj, RUN_REASON_REPL_RELOAD, KO_QSTR_REPL_RELOAD);

// A new reason needs both a value above and an entry here, since this table is what makes it an
// attribute of the type.
static const ko_rom_map_elem_t supervisor_run_reason_locals_table[] = {
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_STARTUP, run_reason_STARTUP_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_AUTO_RELOAD, run_reason_AUTO_RELOAD_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_SUPERVISOR_RELOAD, run_reason_SUPERVISOR_RELOAD_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_REPL_RELOAD, run_reason_REPL_RELOAD_obj),
};
TW_MAKE_ENUM_TYPE(supervisor_run_reason, KO_QSTR_supervisor, KO_QSTR_RunReason);
