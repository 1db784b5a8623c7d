// _probe.keep(obj) holds obj in a registered root pointer; _probe.kept() answers it (None before).
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// Keeps one object reachable across garbage collections by storing it in a root pointer, which the
// collector scans, so tests can fetch it again later.
KO_REGISTER_ROOT_POINTER(ko_obj_t probe_kept);

static ko_obj_t probe_keep(ko_obj_t obj) {
    // Replaces the earlier object, which this slot then no longer keeps alive.
    KO_STATE_PORT(probe_kept) = obj;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(probe_keep_obj, probe_keep);

static ko_obj_t probe_kept_get(void) {
    ko_obj_t obj = KO_STATE_PORT(probe_kept);
    // A null slot must not reach Python, so it becomes None; a kept None therefore looks the same
    // as an empty slot.
    return obj == KO_OBJ_NULL ? ko_const_none : obj;
}
static KO_DEFINE_CONST_FUN_OBJ_0(probe_kept_obj, probe_kept_get);

static const ko_rom_map_elem_t probe_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR__probe)},
    {KO_ROM_QSTR(KO_QSTR_keep), KO_ROM_PTR(&probe_keep_obj)},
    {KO_ROM_QSTR(KO_QSTR_kept), KO_ROM_PTR(&probe_kept_obj)},
};
static KO_DEFINE_CONST_DICT(probe_module_globals, probe_module_globals_table);

extern const ko_obj_module_t probe_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&probe_module_globals)};
KO_REGISTER_MODULE(KO_QSTR__probe, probe_module);
