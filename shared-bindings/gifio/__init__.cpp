// The gifio module: GIF files written frame by frame, and played from the drive.
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/gifio/__init__.h"

#include "py/stream.h"
#include "shared-bindings/gifio/GifWriter.h"
#include "shared-bindings/gifio/OnDiskGif.h"

// Closes the file of a constructor that failed, and publishes the gifio module with its two
// classes.
void gifio_close_after_failure(ko_obj_t file, void *exc) {
    nlr_buf_t nlr;
    // The close runs under its own handler: if it raises, control comes back here with a non-zero
    // result, that second exception is dropped, and exc is still the one raised.
    if (nlr_push(&nlr) == 0) {
        ko_stream_close(file);
        nlr_pop();
    }
    nlr_jump(exc);
}

static const ko_rom_map_elem_t gifio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_gifio)},
    {KO_ROM_QSTR(KO_QSTR_GifWriter), KO_ROM_PTR(&gifio_gifwriter_type)},
    {KO_ROM_QSTR(KO_QSTR_OnDiskGif), KO_ROM_PTR(&gifio_ondiskgif_type)},
};
static KO_DEFINE_CONST_DICT(gifio_module_globals, gifio_module_globals_table);

extern const ko_obj_module_t gifio_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&gifio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_gifio, gifio_module);
