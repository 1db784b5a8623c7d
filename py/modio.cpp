// The io module: open and the two in-memory streams.
#include "py/builtin.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/objstringio.h"


// Publishes the file-opening function object and the two stream types in a constant globals
// dictionary registered under io; StringIO and BytesIO are the type objects themselves, so calling
// them constructs a stream directly.
static const ko_rom_map_elem_t ko_module_io_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_io)},
    {KO_ROM_QSTR(KO_QSTR_open), KO_ROM_PTR(&ko_vfs_open_obj)},
    {KO_ROM_QSTR(KO_QSTR_StringIO), KO_ROM_PTR(&ko_type_stringio)},
    {KO_ROM_QSTR(KO_QSTR_BytesIO), KO_ROM_PTR(&ko_type_bytesio)},
};
static KO_DEFINE_CONST_DICT(ko_module_io_globals, ko_module_io_globals_table);

const ko_obj_module_t ko_module_io = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&ko_module_io_globals)};
KO_REGISTER_MODULE(KO_QSTR_io, ko_module_io);
