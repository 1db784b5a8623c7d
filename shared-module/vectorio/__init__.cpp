// What the vectorio shapes share: attaching the VectorShape that redraws on a change.
#include "shared-module/vectorio/__init__.h"

#include "py/runtime.h"

void vectorio_event_attach(vectorio_event_t *slot, vectorio_event_t on_dirty) {
    if (slot->obj != KO_OBJ_NULL) {
        ko_raise_TypeError(KO_ERROR_TEXT("can only have one parent"));
    }
    *slot = on_dirty;
}
