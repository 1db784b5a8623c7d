// The tables one compilation shares: interned names, constants, child raw codes; and the routing
// of identifier operations by the identifier's kind.
#include <cmath>

#include "py/emit.h"
#include "py/malloc.h"
#include "py/objlist.h"
#include "py/objtuple.h"

// Gives each name, constant and child raw code of one compilation a dense index, then copies names
// and constants into the module's tables. Init comes first and seeds the source file's name as
// index 0; start_pass precedes a pass's requests, since it restarts child numbering. Names and
// constants persist across passes, so a repeated request gets its old index. Populating the module
// context comes last, as it sizes the tables by what was gathered. The id functions settle an
// identifier's kind in its scope, and ko_emit_common_id_op turns that kind into a call on the
// emitter's method table.
void ko_emit_common_init(ko_emit_common_t *emit, qstr source_file) {
    ko_map_init(&emit->qstr_map, 1);
    ko_map_elem_t *elem = ko_map_lookup(&emit->qstr_map, ko_obj_new_qstr(source_file), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = ko_obj_new_small_int(0);
    ko_obj_list_init(&emit->const_obj_list, 0);
}

void ko_emit_common_start_pass(ko_emit_common_t *emit, pass_kind_t pass) {
    emit->pass = pass;
    // The counter still holds the total of the pass before, so it must be read here, ahead of the
    // reset below: three children counted then give three slots now.
    if (pass == KO_PASS_CODE_SIZE) {
        emit->children = emit->ct_cur_child == 0 ? nullptr : m_new0(ko_raw_code_t *, emit->ct_cur_child);
    }
    emit->ct_cur_child = 0;
}

qstr_short_t ko_emit_common_use_qstr(ko_emit_common_t *emit, qstr qst) {
    ko_map_elem_t *elem = ko_map_lookup(&emit->qstr_map, ko_obj_new_qstr(qst), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry just added. The map's count already includes it, so the second
    // distinct name gets index 1.
    if (elem->value == KO_OBJ_NULL) {
        elem->value = ko_obj_new_small_int(static_cast<ko_int_t>(emit->qstr_map.used - 1));
    }
    return static_cast<qstr_short_t>(ko_obj_small_int_value(elem->value));
}

// Decides whether two constants may share one slot. Python equality is too loose for that, as 1 ==
// 1.0 and 0.0 == -0.0, so types must match, tuples are compared item by item with this same test,
// and zeros by sign.
bool strictly_equal(ko_obj_t a, ko_obj_t b) {
    if (a == b) {
        return true;
    }
    const ko_obj_type_t *ta = ko_obj_get_type(a);
    if (ta != ko_obj_get_type(b)) {
        return false;
    }
    if (ta == &ko_type_tuple) {
        const ko_obj_tuple_t *x = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(a));
        const ko_obj_tuple_t *y = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(b));
        if (x->len != y->len) {
            return false;
        }
        for (size_t i = 0; i < x->len; ++i) {
            if (!strictly_equal(x->items[i], y->items[i])) {
                return false;
            }
        }
        return true;
    }
    if (!ko_obj_equal(a, b)) {
        return false;
    }
    if (ta == &ko_type_float) {
        ko_float_t fa = ko_obj_float_get(a);
        if (fa == 0) {
            return std::signbit(fa) == std::signbit(ko_obj_float_get(b));
        }
    }
    return true;
}

size_t ko_emit_common_use_const_obj(ko_emit_common_t *emit, ko_obj_t const_obj) {
    ko_obj_list_t *list = &emit->const_obj_list;
    for (size_t i = 0; i < list->len; ++i) {
        if (strictly_equal(list->items[i], const_obj)) {
            return i;
        }
    }
    ko_obj_list_append(KO_OBJ_FROM_PTR(list), const_obj);
    return list->len - 1;
}

// Counts in each pass but stores the pointer only in the emit pass. Passes must request children
// in the same order and number, or an index would stand for a different child.
size_t ko_emit_common_alloc_const_child(ko_emit_common_t *emit, ko_raw_code_t *rc) {
    if (emit->pass == KO_PASS_EMIT) {
        emit->children[emit->ct_cur_child] = rc;
    }
    return emit->ct_cur_child++;
}

void ko_emit_common_populate_module_context(ko_emit_common_t *emit, ko_module_context_t *context) {
    size_t n_qstr = emit->qstr_map.used;
    size_t n_obj = emit->const_obj_list.len;
    ko_module_context_alloc_tables(context, n_qstr, n_obj);
    // Hash slots have gaps and no index order, so the walk covers the whole allocation and takes
    // the destination from the stored value.
    for (size_t i = 0; i < emit->qstr_map.alloc; ++i) {
        if (ko_map_slot_is_filled(&emit->qstr_map, i)) {
            size_t idx = static_cast<size_t>(ko_obj_small_int_value(emit->qstr_map.table[i].value));
            qstr qst = ko_obj_qstr_value(emit->qstr_map.table[i].key);
            context->constants.qstr_table[idx] = static_cast<qstr_short_t>(qst);
        }
    }
    for (size_t i = 0; i < n_obj; ++i) {
        context->constants.obj_table[i] = emit->const_obj_list.items[i];
    }
}

void ko_emit_common_get_id_for_load(scope_t *scope, qstr qst) {
    scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
}

id_info_t *ko_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    // Only an undecided name changes: assignment inside a function makes it local, even if it was
    // read earlier. An explicit global, cell or free name keeps its kind.
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = SCOPE_IS_FUNC_LIKE(scope->kind) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

void ko_emit_common_id_op(emit_t *emit, const ko_emit_method_table_id_ops_t *emit_method_table, scope_t *scope,
                          qstr qst) {
    id_info_t *id = scope_find(scope, qst);
    if (id == nullptr) {
        // Every use was met in the scope pass; a missing entry is an internal fault, treated as a
        // plain name so the code stays well formed.
        emit_method_table->global(emit, qst, KO_EMIT_IDOP_GLOBAL_NAME);
        return;
    }
    switch (id->kind) {
        case ID_INFO_KIND_GLOBAL_EXPLICIT: emit_method_table->global(emit, qst, KO_EMIT_IDOP_GLOBAL_GLOBAL); break;
        case ID_INFO_KIND_LOCAL: emit_method_table->local(emit, qst, id->local_num, KO_EMIT_IDOP_LOCAL_FAST); break;
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE: emit_method_table->local(emit, qst, id->local_num, KO_EMIT_IDOP_LOCAL_DEREF); break;
        default: emit_method_table->global(emit, qst, KO_EMIT_IDOP_GLOBAL_NAME); break;
    }
}
