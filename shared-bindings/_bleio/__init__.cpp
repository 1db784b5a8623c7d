// The _bleio module: its table, its initialisation at every import and its exception types.
#include "shared-bindings/_bleio/__init__.h"

#include <cstdarg>

#include "py/map.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/print.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Adapter.h"
#include "shared-bindings/_bleio/Address.h"
#include "shared-bindings/_bleio/Attribute.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/_bleio/CharacteristicBuffer.h"
#include "shared-bindings/_bleio/Connection.h"
#include "shared-bindings/_bleio/Descriptor.h"
#include "shared-bindings/_bleio/PacketBuffer.h"
#include "shared-bindings/_bleio/ScanEntry.h"
#include "shared-bindings/_bleio/ScanResults.h"
#include "shared-bindings/_bleio/Service.h"
#include "shared-bindings/_bleio/UUID.h"

// Defines the _bleio module object and the exception types that Bluetooth code raises. An error
// raised through ko_raise_bleio_BluetoothError becomes an exception object with a formatted
// message and unwinds to the nearest handler; when it is shown in a traceback, the printer here
// puts the module name before the type name. Importing the module runs bleio___init__, which
// resets the adapter and then enables it. Scripts reach the types, the single adapter object and
// the exceptions through the globals table.
void bleio_exception_print(const ko_print_t *print, ko_obj_t self, ko_print_kind_t kind) {
    // str() and repr() use other print kinds, so only the traceback form gains the prefix, as in
    // _bleio.RoleError.
    if (kind == PRINT_EXC) {
        ko_print_str(print, "_bleio");
        ko_print_str(print, ".");
    }
    ko_obj_exception_print(print, self, kind);
}

// The parent of the two types below: an except clause for BluetoothError also catches RoleError
// and SecurityError, while one for RoleError lets a SecurityError pass.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_bleio_BluetoothError, KO_QSTR_BluetoothError, KO_TYPEFLAG_NONE, make_new,
                         ko_obj_exception_make_new, print, bleio_exception_print, attr, ko_obj_exception_attr, parent,
                         &ko_type_Exception);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_bleio_RoleError, KO_QSTR_RoleError, KO_TYPEFLAG_NONE, make_new,
                         ko_obj_exception_make_new, print, bleio_exception_print, attr, ko_obj_exception_attr, parent,
                         &ko_type_bleio_BluetoothError);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_bleio_SecurityError, KO_QSTR_SecurityError, KO_TYPEFLAG_NONE, make_new,
                         ko_obj_exception_make_new, print, bleio_exception_print, attr, ko_obj_exception_attr, parent,
                         &ko_type_bleio_BluetoothError);

// Does not return, so callers need no code after it. The message is built from the arguments first
// and va_end runs before the jump, because nlr_jump abandons this frame and nothing after it would
// run.
void ko_raise_bleio_BluetoothError(ko_rom_error_text_t fmt, ...) {
    va_list argptr;
    va_start(argptr, fmt);
    ko_obj_t exception = ko_obj_new_exception_msg_vlist(&ko_type_bleio_BluetoothError, fmt, argptr);
    va_end(argptr);
    nlr_jump(exception);
}

static ko_obj_t bleio_set_adapter(ko_obj_t adapter) {
    (void)adapter;
    // Raised for whatever argument is given, so the adapter entry in the table stays the one
    // static object.
    ko_raise_NotImplementedError(KO_ERROR_TEXT("Read-only"));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_set_adapter_obj, bleio_set_adapter);

// The order matters: common_hal_bleio_init resets the adapter, so enabling it before that call
// would be undone.
static ko_obj_t bleio___init__(void) {
    common_hal_bleio_init();
    common_hal_bleio_adapter_set_enabled(&common_hal_bleio_adapter_obj, true);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(bleio___init___obj, bleio___init__);

// Adapter is the type and adapter the one instance of it. The __init__ entry is what the import
// machinery looks up to run the start-up above.
static const ko_rom_map_elem_t bleio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR__bleio)},
    {KO_ROM_QSTR(KO_QSTR_Adapter), KO_ROM_PTR(&bleio_adapter_type)},
    {KO_ROM_QSTR(KO_QSTR_Address), KO_ROM_PTR(&bleio_address_type)},
    {KO_ROM_QSTR(KO_QSTR_Attribute), KO_ROM_PTR(&bleio_attribute_type)},
    {KO_ROM_QSTR(KO_QSTR_Connection), KO_ROM_PTR(&bleio_connection_type)},
    {KO_ROM_QSTR(KO_QSTR_Characteristic), KO_ROM_PTR(&bleio_characteristic_type)},
    {KO_ROM_QSTR(KO_QSTR_CharacteristicBuffer), KO_ROM_PTR(&bleio_characteristic_buffer_type)},
    {KO_ROM_QSTR(KO_QSTR_Descriptor), KO_ROM_PTR(&bleio_descriptor_type)},
    {KO_ROM_QSTR(KO_QSTR_PacketBuffer), KO_ROM_PTR(&bleio_packet_buffer_type)},
    {KO_ROM_QSTR(KO_QSTR_ScanEntry), KO_ROM_PTR(&bleio_scanentry_type)},
    {KO_ROM_QSTR(KO_QSTR_ScanResults), KO_ROM_PTR(&bleio_scanresults_type)},
    {KO_ROM_QSTR(KO_QSTR_Service), KO_ROM_PTR(&bleio_service_type)},
    {KO_ROM_QSTR(KO_QSTR_UUID), KO_ROM_PTR(&bleio_uuid_type)},
    {KO_ROM_QSTR(KO_QSTR_adapter), KO_ROM_PTR(&common_hal_bleio_adapter_obj)},
    {KO_ROM_QSTR(KO_QSTR_set_adapter), KO_ROM_PTR(&bleio_set_adapter_obj)},
    {KO_ROM_QSTR(KO_QSTR_BluetoothError), KO_ROM_PTR(&ko_type_bleio_BluetoothError)},
    {KO_ROM_QSTR(KO_QSTR_RoleError), KO_ROM_PTR(&ko_type_bleio_RoleError)},
    {KO_ROM_QSTR(KO_QSTR_SecurityError), KO_ROM_PTR(&ko_type_bleio_SecurityError)},
    {KO_ROM_QSTR(KO_QSTR___init__), KO_ROM_PTR(&bleio___init___obj)},
};
static KO_DEFINE_CONST_DICT(bleio_module_globals, bleio_module_globals_table);

// A const object at namespace scope has internal linkage in C++ unless it is marked extern. The
// cast only fits the field's non-const pointer type; the dictionary itself stays constant and must
// not be written.
extern const ko_obj_module_t bleio_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&bleio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR__bleio, bleio_module);
