// Working storage for bitmaptools: on the stack when small, else from the heap and freed on a raise.
#include "shared-module/bitmaptools/temp.h"

#include "py/malloc.h"

static void temp_free(void *ctx) {
    bitmaptools_temp_t *temp = static_cast<bitmaptools_temp_t *>(ctx);
    m_free(temp->heap);
    temp->heap = nullptr;
}

void *bitmaptools_temp_take(bitmaptools_temp_t *temp, size_t bytes) {
    temp->heap = nullptr;
    if (bytes <= sizeof(temp->stack)) {
        return temp->stack;
    }
    temp->heap = m_malloc(bytes);
    nlr_push_jump_callback(&temp->callback, temp_free);
    return temp->heap;
}

void bitmaptools_temp_release(bitmaptools_temp_t *temp) {
    if (temp->heap != nullptr) {
        nlr_pop_jump_callback(true);
    }
}
