// A type's protocol record found by name, with or without raising.
#include "py/proto.h"

#include "py/runtime.h"

const void *ko_proto_get(uint16_t name, ko_const_obj_t obj) {
    const ko_obj_type_t *type = ko_obj_get_type(obj);
    if (!KO_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    // User classes carry the slot even when no base gave them a record.
    const void *proto = KO_OBJ_TYPE_GET_SLOT(type, protocol);
    if (proto == nullptr || *static_cast<const uint16_t *>(proto) != name) {
        return nullptr;
    }
    return proto;
}

const void *ko_proto_get_or_throw(uint16_t name, ko_const_obj_t obj) {
    const void *proto = ko_proto_get(name, obj);
    if (proto == nullptr) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("'%q' object does not support '%q'"),
                                static_cast<qstr>(ko_obj_get_type(obj)->name), static_cast<qstr>(name));
    }
    return proto;
}
