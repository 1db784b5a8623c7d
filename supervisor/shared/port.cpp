// The port hooks whose shared defaults this board keeps, and freeing on either heap.
#include "supervisor/port.h"

#include "py/gc.h"
#include "py/state.h"

bool port_boot_button_pressed(void) {
    return false;
}

void port_gc_collect(void) {}

void tarnwick_free_obj(ko_obj_t obj) {
    if (obj == ko_const_none) {
        return;
    }
    void *ptr = KO_OBJ_TO_PTR(obj);
    if (gc_alloc_possible() && gc_ptr_on_heap(ptr)) {
        gc_free(ptr);
    } else {
        port_free(ptr);
    }
}
