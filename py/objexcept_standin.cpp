// Stand-in for the traceback recording of exception objects, until the exception module of the
// runtime provides it.
#include "py/compile_support.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/state.h"

// Appends one entry of three words (file, line, block) to an exception's traceback, creating the
// traceback object and its array on first use. A failed allocation raises nothing here: the object
// falls back on the emergency one, and a missing array just drops the entry.
void ko_obj_exception_add_traceback(ko_obj_t self_in, qstr file, size_t line, qstr block) {
    ko_obj_exception_t *self = ko_obj_exception_get_native(self_in);
    // The empty traceback is a shared constant, so it is replaced by a writable copy before
    // anything is added.
    if (self->traceback == nullptr || self->traceback == &ko_const_empty_traceback_obj) {
        ko_obj_traceback_t *tb = static_cast<ko_obj_traceback_t *>(m_malloc_maybe(sizeof(ko_obj_traceback_t)));
        if (tb == nullptr) {
            tb = &KO_STATE_VM(ko_emergency_traceback_obj);
        }
        *tb = ko_const_empty_traceback_obj;
        self->traceback = tb;
    }
    ko_obj_traceback_t *tb = self->traceback;
    if (tb->data == nullptr) {
        tb->data = static_cast<size_t *>(m_malloc_maybe(3 * sizeof(size_t)));
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = 3;
        tb->len = 0;
    } else if (tb->len + 2 >= tb->alloc) {
        // Both alloc and len count words: with 3 of 3 used, 3 + 2 >= 3 grows the array to 6.
        size_t *data = static_cast<size_t *>(m_realloc_maybe(tb->data, (tb->alloc + 3) * sizeof(size_t), true));
        if (data == nullptr) {
            return;
        }
        tb->data = data;
        tb->alloc += 3;
    }
    size_t *entry = &tb->data[tb->len];
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len += 3;
}
