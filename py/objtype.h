// Type objects, user classes and their instances, subclass tests and super.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

// The call slot of every user class, and whether an instance provides __call__.
ko_obj_t ko_obj_instance_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args);
bool ko_obj_instance_is_callable(ko_obj_t self_in);
// Looks __call__ up for an instance: answers null, the sentinel (a native base calls) or the
// member, and leaves (member, self) in member[0..1], which must both be null on entry.
ko_obj_t ko_obj_instance_get_call(ko_obj_t self_in, ko_obj_t *member);
// The iter slot of every user class (a get-iterator function).
ko_obj_t ko_obj_instance_getiter(ko_obj_t self_in, ko_obj_iter_buf_t *iter_buf);

struct ko_obj_instance_t {
    ko_obj_base_t base;
    ko_map_t members;
    ko_obj_t subobj[];
};

// A fresh instance of a user class; its native base, when it has one, is reported through native_base.
ko_obj_instance_t *ko_obj_new_instance(const ko_obj_type_t *cls, const ko_obj_type_t **native_base);

// The placeholder held as the native sub-object until the native constructor has run; also what
// super().__init__ gives in a class with a native base.
KO_DECLARE_CONST_FUN_OBJ_KW(native_base_init_wrapper_obj);
// Raises NotImplementedError when native is still the placeholder.
void ko_obj_assert_native_inited(ko_obj_t native);

// A new user class named name with the bases tuple and the locals dict (used as it is).
ko_obj_t ko_obj_new_type(qstr name, ko_obj_t bases_tuple, ko_obj_t locals_dict);

// True or False: whether object derives from classinfo, a class or an exact tuple of classes.
ko_obj_t ko_obj_is_subclass(ko_const_obj_t object, ko_const_obj_t classinfo);
KO_DECLARE_CONST_FUN_OBJ_2(ko_builtin_isinstance_obj);
KO_DECLARE_CONST_FUN_OBJ_2(ko_builtin_issubclass_obj);

// The native object behind obj: obj itself when its type is native_type, the native sub-object
// of an instance of a user class derived from native_type, null otherwise.
ko_obj_t ko_obj_cast_to_native_base(ko_obj_t obj, ko_const_obj_t native_type);

// The native record of type behind obj, for native code given self: obj itself, or the native part
// of an instance of a Python subclass. NotImplementedError before the native initialiser has run;
// TypeError "self must be of type ..." for anything else.
void *ko_obj_native_self(ko_obj_t obj, const ko_obj_type_t *type);
// The native sub-object of an instance of a user class with a native base, null for any other
// object; raises while the native constructor has not run.
ko_obj_t ko_obj_instance_native(ko_obj_t obj);
// The native sub-object of an instance whose class leaves op to its native base, else null.
ko_obj_t ko_obj_instance_native_operand(ko_binary_op_t op, ko_obj_t obj);

// super(type, obj).
struct ko_obj_super_t {
    ko_obj_base_t base;
    ko_obj_t type;
    ko_obj_t obj;
};
extern const ko_obj_type_t ko_type_super;
// The VM's load of super().attr: dest holds (ignored, class, object) on entry and the (method,
// self) or (value, null) pair in dest[0..1] on return.
void ko_load_super_method(qstr attr, ko_obj_t *dest);

// The work of __build_class__: args are the class body function, the name and the bases. The
// body runs with a fresh dict as its locals; a __class__ cell it returns receives the new class.
ko_obj_t ko_obj_build_class(size_t n_args, const ko_obj_t *args);
