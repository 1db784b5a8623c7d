// The modules of the built-in tables whose subsystems are not built yet: each is registered under
// its final record name with __name__ only, until its own implementation replaces it.
#include "py/builtin.h"
#include "py/map.h"
#include "py/objmodule.h"

// Defines constant module records that hold nothing but their name. Each use of the macro makes a
// one-entry table, a constant dict over it and a module record pointing at that dict, the first
// two named by pasting a suffix onto sym. The extern is needed because a const object at namespace
// scope is otherwise local to its file in C++. The const_cast only fits the type of the globals
// field; the dict stays constant and must not be written through it.
#define KO_PLACEHOLDER_MODULE(sym, name) \
    static const ko_rom_map_elem_t sym##_globals_table[] = {{KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(name)}}; \
    static KO_DEFINE_CONST_DICT(sym##_globals, sym##_globals_table); \
    extern const ko_obj_module_t sym = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&sym##_globals)}

// The symbol given here has external linkage, so an implementation that defines the same symbol
// has to take the place of its line, or the two definitions clash at link time.
KO_PLACEHOLDER_MODULE(yarrowby_bus_device_module, KO_QSTR_yarrowby_bus_device);
// The __name__ of this module and the next is the short name, without the parent's, although the
// symbols carry both.
KO_PLACEHOLDER_MODULE(yarrowby_bus_device_i2c_device_module, KO_QSTR_i2c_device);
KO_PLACEHOLDER_MODULE(yarrowby_bus_device_spi_device_module, KO_QSTR_spi_device);
KO_PLACEHOLDER_MODULE(aesio_module, KO_QSTR_aesio);
KO_PLACEHOLDER_MODULE(bitmapfilter_module, KO_QSTR_bitmapfilter);
KO_PLACEHOLDER_MODULE(bitmaptools_module, KO_QSTR_bitmaptools);
KO_PLACEHOLDER_MODULE(board_module, KO_QSTR_board);
KO_PLACEHOLDER_MODULE(busdisplay_module, KO_QSTR_busdisplay);
KO_PLACEHOLDER_MODULE(busio_module, KO_QSTR_busio);
KO_PLACEHOLDER_MODULE(digitalio_module, KO_QSTR_digitalio);
KO_PLACEHOLDER_MODULE(displayio_module, KO_QSTR_displayio);
KO_PLACEHOLDER_MODULE(epaperdisplay_module, KO_QSTR_epaperdisplay);
KO_PLACEHOLDER_MODULE(fontio_module, KO_QSTR_fontio);
KO_PLACEHOLDER_MODULE(fourwire_module, KO_QSTR_fourwire);
KO_PLACEHOLDER_MODULE(framebufferio_module, KO_QSTR_framebufferio);
KO_PLACEHOLDER_MODULE(getpass_module, KO_QSTR_getpass);
KO_PLACEHOLDER_MODULE(gifio_module, KO_QSTR_gifio);
KO_PLACEHOLDER_MODULE(hashlib_module, KO_QSTR_hashlib);
KO_PLACEHOLDER_MODULE(i2cdisplaybus_module, KO_QSTR_i2cdisplaybus);
KO_PLACEHOLDER_MODULE(jpegio_module, KO_QSTR_jpegio);
KO_PLACEHOLDER_MODULE(lvfontio_module, KO_QSTR_lvfontio);
// Loading math.pi from such a record finds no entry in the globals and no __getattr__ hook, and
// the delegation table lists only sys, so the attribute is reported absent.
KO_PLACEHOLDER_MODULE(math_module, KO_QSTR_math);
KO_PLACEHOLDER_MODULE(microcontroller_module, KO_QSTR_microcontroller);
KO_PLACEHOLDER_MODULE(msgpack_module, KO_QSTR_msgpack);
KO_PLACEHOLDER_MODULE(os_module, KO_QSTR_os);
KO_PLACEHOLDER_MODULE(rainbowio_module, KO_QSTR_rainbowio);
KO_PLACEHOLDER_MODULE(random_module, KO_QSTR_random);
KO_PLACEHOLDER_MODULE(rotaryio_module, KO_QSTR_rotaryio);
KO_PLACEHOLDER_MODULE(sdcardio_module, KO_QSTR_sdcardio);
KO_PLACEHOLDER_MODULE(sharpdisplay_module, KO_QSTR_sharpdisplay);
KO_PLACEHOLDER_MODULE(storage_module, KO_QSTR_storage);
KO_PLACEHOLDER_MODULE(struct_module, KO_QSTR_struct);
KO_PLACEHOLDER_MODULE(supervisor_module, KO_QSTR_supervisor);
KO_PLACEHOLDER_MODULE(terminalio_module, KO_QSTR_terminalio);
KO_PLACEHOLDER_MODULE(tilepalettemapper_module, KO_QSTR_tilepalettemapper);
KO_PLACEHOLDER_MODULE(time_module, KO_QSTR_time);
KO_PLACEHOLDER_MODULE(traceback_module, KO_QSTR_traceback);
KO_PLACEHOLDER_MODULE(vectorio_module, KO_QSTR_vectorio);
KO_PLACEHOLDER_MODULE(warnings_module, KO_QSTR_warnings);
KO_PLACEHOLDER_MODULE(zlib_module, KO_QSTR_zlib);
// The symbol drops the leading underscore that the module name _bleio has.
KO_PLACEHOLDER_MODULE(bleio_module, KO_QSTR__bleio);
// Here too the symbol is plainer than the name, which is __future__ with its underscores.
KO_PLACEHOLDER_MODULE(future_module, KO_QSTR___future__);
