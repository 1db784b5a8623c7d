// The frame-time arguments of the refresh methods turned into milliseconds.
#include "shared-bindings/displayio/refresh_args.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/runtime.h"

// Converts frame rates into whole milliseconds per frame for the refresh methods. The parser reads
// both keyword arguments and passes each to its own converter; 0xFFFFFFFF is the result when no
// rate applies. For a target, None and -1 both mean that, while 0 and other negative rates are
// refused. Division rounds down, so 60 frames per second give 16 ms, and rates above 1000 give 1
// because the division would yield 0.
uint32_t displayio_target_ms_per_frame(ko_obj_t target_frames_per_second) {
    if (target_frames_per_second == ko_const_none) {
        return 0xFFFFFFFF;
    }
    ko_int_t fps = ko_obj_get_int(target_frames_per_second);
    if (fps == -1) {
        return 0xFFFFFFFF;
    }
    fps = ko_arg_validate_int_min(fps, 1, KO_QSTR_target_frames_per_second);
    return fps > 1000 ? 1 : static_cast<uint32_t>(1000 / fps);
}

// Zero, the default, and negative rates yield the largest 32-bit value and so never reach the
// division; 20 frames per second give 50 ms.
uint32_t displayio_maximum_ms_per_real_frame(ko_int_t minimum_frames_per_second) {
    return minimum_frames_per_second <= 0 ? 0xFFFFFFFF : static_cast<uint32_t>(1000 / minimum_frames_per_second);
}

void displayio_parse_refresh_args(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args,
                                  uint32_t *target_ms_per_frame, uint32_t *maximum_ms_per_real_frame) {
    enum { ARG_target_frames_per_second, ARG_minimum_frames_per_second };
    // The target is parsed as an object so that None can be told from a number.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_target_frames_per_second, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_obj = ko_const_none}},
        {KO_QSTR_minimum_frames_per_second, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
    };
    ko_arg_val_t args[std::size(allowed_args)];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, std::size(allowed_args), allowed_args, args);
    *maximum_ms_per_real_frame = displayio_maximum_ms_per_real_frame(args[ARG_minimum_frames_per_second].u_int);
    *target_ms_per_frame = displayio_target_ms_per_frame(args[ARG_target_frames_per_second].u_obj);
}
