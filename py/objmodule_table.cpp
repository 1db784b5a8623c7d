// The built-in module tables: every module compiled into the firmware, by import name, in the
// fixed order that help("modules") and import completion list them.
#include "py/builtin.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/state.h"

// The records of the modules of the tables that builtin.h does not declare.
extern const ko_obj_module_t yarrowby_bus_device_module;
extern const ko_obj_module_t yarrowby_bus_device_i2c_device_module;
extern const ko_obj_module_t yarrowby_bus_device_spi_device_module;
extern const ko_obj_module_t aesio_module;
extern const ko_obj_module_t bitmapfilter_module;
extern const ko_obj_module_t bitmaptools_module;
extern const ko_obj_module_t board_module;
extern const ko_obj_module_t busdisplay_module;
extern const ko_obj_module_t busio_module;
extern const ko_obj_module_t digitalio_module;
extern const ko_obj_module_t displayio_module;
extern const ko_obj_module_t epaperdisplay_module;
extern const ko_obj_module_t fontio_module;
extern const ko_obj_module_t fourwire_module;
extern const ko_obj_module_t framebufferio_module;
extern const ko_obj_module_t getpass_module;
extern const ko_obj_module_t gifio_module;
extern const ko_obj_module_t hashlib_module;
extern const ko_obj_module_t i2cdisplaybus_module;
extern const ko_obj_module_t jpegio_module;
extern const ko_obj_module_t lvfontio_module;
extern const ko_obj_module_t math_module;
extern const ko_obj_module_t microcontroller_module;
extern const ko_obj_module_t msgpack_module;
extern const ko_obj_module_t os_module;
extern const ko_obj_module_t rainbowio_module;
extern const ko_obj_module_t random_module;
extern const ko_obj_module_t rotaryio_module;
extern const ko_obj_module_t sdcardio_module;
extern const ko_obj_module_t sharpdisplay_module;
extern const ko_obj_module_t storage_module;
extern const ko_obj_module_t struct_module;
extern const ko_obj_module_t supervisor_module;
extern const ko_obj_module_t terminalio_module;
extern const ko_obj_module_t tilepalettemapper_module;
extern const ko_obj_module_t time_module;
extern const ko_obj_module_t traceback_module;
extern const ko_obj_module_t vectorio_module;
extern const ko_obj_module_t warnings_module;
extern const ko_obj_module_t zlib_module;
extern const ko_obj_module_t bleio_module;
extern const ko_obj_module_t future_module;
extern const ko_obj_module_t ko_module_array;
extern const ko_obj_module_t ko_module_collections;

const ko_obj_module_t ko_module___main__ = {{&ko_type_module}, &ko_state_ctx.vm.dict_main};

static const ko_rom_map_elem_t ko_builtin_module_table[] = {
    {KO_ROM_QSTR(KO_QSTR_yarrowby_bus_device), KO_ROM_PTR(&yarrowby_bus_device_module)},
    {KO_ROM_QSTR(KO_QSTR_yarrowby_bus_device_dot_i2c_device), KO_ROM_PTR(&yarrowby_bus_device_i2c_device_module)},
    {KO_ROM_QSTR(KO_QSTR_yarrowby_bus_device_dot_spi_device), KO_ROM_PTR(&yarrowby_bus_device_spi_device_module)},
    {KO_ROM_QSTR(KO_QSTR_aesio), KO_ROM_PTR(&aesio_module)},
    {KO_ROM_QSTR(KO_QSTR_bitmapfilter), KO_ROM_PTR(&bitmapfilter_module)},
    {KO_ROM_QSTR(KO_QSTR_bitmaptools), KO_ROM_PTR(&bitmaptools_module)},
    {KO_ROM_QSTR(KO_QSTR_board), KO_ROM_PTR(&board_module)},
    {KO_ROM_QSTR(KO_QSTR_builtins), KO_ROM_PTR(&ko_module_builtins)},
    {KO_ROM_QSTR(KO_QSTR_busdisplay), KO_ROM_PTR(&busdisplay_module)},
    {KO_ROM_QSTR(KO_QSTR_busio), KO_ROM_PTR(&busio_module)},
    {KO_ROM_QSTR(KO_QSTR_digitalio), KO_ROM_PTR(&digitalio_module)},
    {KO_ROM_QSTR(KO_QSTR_displayio), KO_ROM_PTR(&displayio_module)},
    {KO_ROM_QSTR(KO_QSTR_epaperdisplay), KO_ROM_PTR(&epaperdisplay_module)},
    {KO_ROM_QSTR(KO_QSTR_fontio), KO_ROM_PTR(&fontio_module)},
    {KO_ROM_QSTR(KO_QSTR_fourwire), KO_ROM_PTR(&fourwire_module)},
    {KO_ROM_QSTR(KO_QSTR_framebufferio), KO_ROM_PTR(&framebufferio_module)},
    {KO_ROM_QSTR(KO_QSTR_gc), KO_ROM_PTR(&ko_module_gc)},
    {KO_ROM_QSTR(KO_QSTR_getpass), KO_ROM_PTR(&getpass_module)},
    {KO_ROM_QSTR(KO_QSTR_gifio), KO_ROM_PTR(&gifio_module)},
    {KO_ROM_QSTR(KO_QSTR_hashlib), KO_ROM_PTR(&hashlib_module)},
    {KO_ROM_QSTR(KO_QSTR_i2cdisplaybus), KO_ROM_PTR(&i2cdisplaybus_module)},
    {KO_ROM_QSTR(KO_QSTR_jpegio), KO_ROM_PTR(&jpegio_module)},
    {KO_ROM_QSTR(KO_QSTR_lvfontio), KO_ROM_PTR(&lvfontio_module)},
    {KO_ROM_QSTR(KO_QSTR_math), KO_ROM_PTR(&math_module)},
    {KO_ROM_QSTR(KO_QSTR_microcontroller), KO_ROM_PTR(&microcontroller_module)},
    {KO_ROM_QSTR(KO_QSTR_korin), KO_ROM_PTR(&ko_module_korin)},
    {KO_ROM_QSTR(KO_QSTR_msgpack), KO_ROM_PTR(&msgpack_module)},
    {KO_ROM_QSTR(KO_QSTR_os), KO_ROM_PTR(&os_module)},
    {KO_ROM_QSTR(KO_QSTR_rainbowio), KO_ROM_PTR(&rainbowio_module)},
    {KO_ROM_QSTR(KO_QSTR_random), KO_ROM_PTR(&random_module)},
    {KO_ROM_QSTR(KO_QSTR_rotaryio), KO_ROM_PTR(&rotaryio_module)},
    {KO_ROM_QSTR(KO_QSTR_sdcardio), KO_ROM_PTR(&sdcardio_module)},
    {KO_ROM_QSTR(KO_QSTR_sharpdisplay), KO_ROM_PTR(&sharpdisplay_module)},
    {KO_ROM_QSTR(KO_QSTR_storage), KO_ROM_PTR(&storage_module)},
    {KO_ROM_QSTR(KO_QSTR_struct), KO_ROM_PTR(&struct_module)},
    {KO_ROM_QSTR(KO_QSTR_supervisor), KO_ROM_PTR(&supervisor_module)},
    {KO_ROM_QSTR(KO_QSTR_sys), KO_ROM_PTR(&ko_module_sys)},
    {KO_ROM_QSTR(KO_QSTR_terminalio), KO_ROM_PTR(&terminalio_module)},
    {KO_ROM_QSTR(KO_QSTR_tilepalettemapper), KO_ROM_PTR(&tilepalettemapper_module)},
    {KO_ROM_QSTR(KO_QSTR_time), KO_ROM_PTR(&time_module)},
    {KO_ROM_QSTR(KO_QSTR_traceback), KO_ROM_PTR(&traceback_module)},
    {KO_ROM_QSTR(KO_QSTR_vectorio), KO_ROM_PTR(&vectorio_module)},
    {KO_ROM_QSTR(KO_QSTR_warnings), KO_ROM_PTR(&warnings_module)},
    {KO_ROM_QSTR(KO_QSTR_zlib), KO_ROM_PTR(&zlib_module)},
    {KO_ROM_QSTR(KO_QSTR__bleio), KO_ROM_PTR(&bleio_module)},
    {KO_ROM_QSTR(KO_QSTR___future__), KO_ROM_PTR(&future_module)},
    {KO_ROM_QSTR(KO_QSTR___main__), KO_ROM_PTR(&ko_module___main__)},
};
KO_DEFINE_CONST_MAP(ko_builtin_module_map, ko_builtin_module_table);

static const ko_rom_map_elem_t ko_builtin_extensible_module_table[] = {
    {KO_ROM_QSTR(KO_QSTR_array), KO_ROM_PTR(&ko_module_array)},
    {KO_ROM_QSTR(KO_QSTR_collections), KO_ROM_PTR(&ko_module_collections)},
    {KO_ROM_QSTR(KO_QSTR_errno), KO_ROM_PTR(&ko_module_errno)},
    {KO_ROM_QSTR(KO_QSTR_io), KO_ROM_PTR(&ko_module_io)},
    {KO_ROM_QSTR(KO_QSTR_json), KO_ROM_PTR(&ko_module_json)},
};
KO_DEFINE_CONST_MAP(ko_builtin_extensible_module_map, ko_builtin_extensible_module_table);

ko_obj_t ko_module_get_builtin(qstr module_name, bool extensible) {
    const ko_map_t *table = extensible ? &ko_builtin_extensible_module_map : &ko_builtin_module_map;
    ko_map_elem_t *elem = ko_map_lookup(const_cast<ko_map_t *>(table), ko_obj_new_qstr(module_name), KO_MAP_LOOKUP);
    if (elem == nullptr) {
        return module_name == KO_QSTR_usys ? KO_OBJ_FROM_PTR(&ko_module_sys) : KO_OBJ_NULL;
    }
    // A module's __init__ runs at every import that names it.
    ko_obj_t dest[2];
    ko_load_method_maybe(elem->value, KO_QSTR___init__, dest);
    if (dest[0] != KO_OBJ_NULL) {
        ko_call_method_n_kw(0, 0, dest);
    }
    return elem->value;
}
