// Stand-in for the constructor of complex numbers.
#include "py/compile_support.h"
#include "py/objcomplex.h"

ko_obj_t ko_obj_new_complex(ko_float_t real, ko_float_t imag) {
    ko_obj_complex_t *o = ko_obj_malloc(ko_obj_complex_t, &ko_type_complex);
    o->real = real;
    o->imag = imag;
    return KO_OBJ_FROM_PTR(o);
}
