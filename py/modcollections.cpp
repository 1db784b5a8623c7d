// The collections module: deque, namedtuple and OrderedDict.
#include "py/map.h"
#include "py/objdeque.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"

// Gathers two container types and the namedtuple function object in a constant globals dictionary,
// wraps that in a module object and registers it under the name collections.
static const ko_rom_map_elem_t ko_module_collections_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_collections)},
    {KO_ROM_QSTR(KO_QSTR_deque), KO_ROM_PTR(&ko_type_deque)},
    {KO_ROM_QSTR(KO_QSTR_namedtuple), KO_ROM_PTR(&ko_namedtuple_obj)},
    {KO_ROM_QSTR(KO_QSTR_OrderedDict), KO_ROM_PTR(&ko_type_ordereddict)},
};
static KO_DEFINE_CONST_DICT(ko_module_collections_globals, ko_module_collections_globals_table);

// The cast only fits the field's pointer type; the dictionary stays constant and must not be
// written through it.
const ko_obj_module_t ko_module_collections = {{&ko_type_module},
                                               const_cast<ko_obj_dict_t *>(&ko_module_collections_globals)};
KO_REGISTER_MODULE(KO_QSTR_collections, ko_module_collections);
