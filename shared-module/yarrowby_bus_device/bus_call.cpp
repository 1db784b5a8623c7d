// Method calls on a bus object; a call made while the bus is locked unlocks it if it raises.
#include "shared-module/yarrowby_bus_device/bus_call.h"

#include "py/nlr.h"
#include "py/runtime.h"

ko_obj_t bus_call(ko_obj_t bus, qstr method) {
    ko_obj_t dest[2];
    ko_load_method(bus, method, dest);
    return ko_call_method_n_kw(0, 0, dest);
}

ko_obj_t bus_call_holding_lock(ko_obj_t bus, qstr method, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    // Room for configure's four keywords, the most any caller passes.
    ko_obj_t call[2 + 8];
    if (n_args + 2 * n_kw > 8) {
        ko_raise_TypeError(KO_ERROR_TEXT("extra keyword arguments given"));
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_load_method(bus, method, call);
        for (size_t i = 0; i < n_args + 2 * n_kw; ++i) {
            call[2 + i] = args[i];
        }
        ko_obj_t result = ko_call_method_n_kw(n_args, n_kw, call);
        nlr_pop();
        return result;
    }
    bus_call(bus, KO_QSTR_unlock);
    nlr_jump(nlr.ret_val);
}
