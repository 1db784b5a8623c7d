#include "py/objlist.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_list, KO_QSTR_list, KO_TYPEFLAG_JSON);

void ko_obj_list_get(ko_obj_t self_in, size_t *len, ko_obj_t **items) {
    ko_obj_list_t *self = static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(self_in));
    *len = self->len;
    *items = self->items;
}

#include "py/malloc.h"

#define LIST_MIN_ALLOC (4)

void ko_obj_list_init(ko_obj_list_t *o, size_t n) {
    o->base.type = &ko_type_list;
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = m_new0(ko_obj_t, o->alloc);
}

ko_obj_t ko_obj_new_list(size_t n, const ko_obj_t *items) {
    ko_obj_list_t *o = ko_obj_malloc(ko_obj_list_t, &ko_type_list);
    ko_obj_list_init(o, n);
    if (items != nullptr) {
        for (size_t i = 0; i < n; ++i) {
            o->items[i] = items[i];
        }
    }
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_list_append(ko_obj_t self_in, ko_obj_t arg) {
    ko_obj_list_t *self = static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(self_in));
    if (self->len >= self->alloc) {
        size_t new_alloc = self->alloc * 2;
        self->items = m_renew(ko_obj_t, self->items, self->alloc, new_alloc);
        std::memset(self->items + self->alloc, 0, (new_alloc - self->alloc) * sizeof(ko_obj_t));
        self->alloc = new_alloc;
    }
    self->items[self->len++] = arg;
    return ko_const_none;
}

void ko_obj_list_set_len(ko_obj_t self_in, size_t len) {
    static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(self_in))->len = len;
}
