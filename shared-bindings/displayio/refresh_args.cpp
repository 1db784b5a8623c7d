#include "shared-bindings/displayio/refresh_args.h"

#include "py/argcheck.h"
#include "py/runtime.h"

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

uint32_t displayio_maximum_ms_per_real_frame(ko_int_t minimum_frames_per_second) {
    return minimum_frames_per_second <= 0 ? 0xFFFFFFFF : static_cast<uint32_t>(1000 / minimum_frames_per_second);
}
