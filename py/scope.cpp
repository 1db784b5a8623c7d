// Scope records, identifier tables, closing over and slot numbering.
#include "py/scope.h"

#include "py/malloc.h"

// Records the names each scope uses and turns them into slot numbers. Names sit in a small table
// that is searched from the front and grows at the end. Closing over marks a name free in the
// inner scope, then walks outwards marking undecided entries free until a decided one is met,
// where a local becomes a cell. Numbering has to come after that, because it reads the settled
// kinds of both the scope and its parent.
const uint8_t scope_simple_name_table[8] = {
    KO_QSTR__lt_module_gt_,   0,
    KO_QSTR__lt_lambda_gt_,   KO_QSTR__lt_listcomp_gt_,
    KO_QSTR__lt_dictcomp_gt_, KO_QSTR__lt_setcomp_gt_,
    KO_QSTR__lt_genexpr_gt_,  0,
};
// Entries are stored in uint8_t, so a qstr value of 300, say, would not fit.
static_assert(KO_QSTR__lt_module_gt_ < 256 && KO_QSTR__lt_lambda_gt_ < 256 && KO_QSTR__lt_listcomp_gt_ < 256 &&
                  KO_QSTR__lt_dictcomp_gt_ < 256 && KO_QSTR__lt_setcomp_gt_ < 256 && KO_QSTR__lt_genexpr_gt_ < 256,
              "the fixed scope names are one byte");

scope_t *scope_new(scope_kind_t kind, ko_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    // Only these two kinds take their name from the first child of the parse node. The others
    // index the table by kind, so its order must follow scope_kind_t.
    if (kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) {
        const ko_parse_node_struct_t *pns = reinterpret_cast<const ko_parse_node_struct_t *>(pn);
        scope->simple_name = static_cast<uint16_t>(KO_PARSE_NODE_LEAF_ARG(pns->nodes[0]));
    } else {
        scope->simple_name = scope_simple_name_table[kind];
    }
    scope->raw_code = ko_emit_glue_new_raw_code();
    scope->emit_options = emit_options;
    scope->id_info_alloc = 4;
    // Unlike the record, this table is not zeroed, so entries at or past id_info_len must not be
    // read.
    scope->id_info = m_new(id_info_t, scope->id_info_alloc);
    return scope;
}

void scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

// An existing entry is returned with its kind unchanged, so the caller has to check it. The
// pointer holds only until the next addition, which may move the table.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        // The fifth name grows the table from 4 to 10 entries, the eleventh from 10 to 16. The old
        // size is needed here, so it is updated afterwards.
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, scope->id_info_alloc + 6);
        scope->id_info_alloc += 6;
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// The scope must have a parent. The walk stops short of the outermost scope, whose names are
// globals and need no cell. With x local to f, and h inside g inside f, g gets a free x and f's x
// becomes a cell.
void scope_close_over_in_parents(scope_t *scope, qstr qst) {
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id = scope_find_or_add_id(s, qst, ID_INFO_KIND_UNDECIDED);
        if (id->kind == ID_INFO_KIND_UNDECIDED) {
            id->kind = ID_INFO_KIND_FREE;
        } else {
            if (id->kind == ID_INFO_KIND_LOCAL) {
                id->kind = ID_INFO_KIND_CELL;
            }
            return;
        }
    }
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return;
    }
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id2 = scope_find(s, id->qst);
        if (id2 != nullptr) {
            if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL || id2->kind == ID_INFO_KIND_FREE) {
                id->kind = ID_INFO_KIND_FREE;
                scope_close_over_in_parents(scope, id->qst);
            }
            // The nearest scope that knows the name decides: if it is not local, cell or free
            // there, id keeps its kind.
            return;
        }
    }
}

void scope_compute_things(scope_t *scope) {
    // The star parameter goes after the keyword-only ones, where the VM binds it.
    if (scope->scope_flags & KO_SCOPE_FLAG_VARARGS) {
        id_info_t *last_kw = nullptr;
        // Searching backwards finds the last plain parameter behind the star. For entries a, args,
        // k1, k2 the swap gives a, k2, k1, args; with nothing behind the star the order stays.
        for (int i = static_cast<int>(scope->id_info_len) - 1; i >= 0; --i) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (last_kw != nullptr) {
                    id_info_t tmp = *id;
                    *id = *last_kw;
                    *last_kw = tmp;
                }
                break;
            }
            if (last_kw == nullptr && (id->flags & (ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM |
                                                    ID_FLAG_IS_DBL_STAR_PARAM)) == ID_FLAG_IS_PARAM) {
                last_kw = id;
            }
        }
    }

    scope->num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (scope->kind == SCOPE_CLASS && id->qst == KO_QSTR___class__) {
            continue;
        }
        if (SCOPE_IS_FUNC_LIKE(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // Parameters are numbered here even when they are cells, since their arguments arrive in
        // these slots. Other cells follow in the next loop.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }

    if (scope->parent != nullptr) {
        uint16_t num_free = 0;
        // Free names are numbered in the order of the parent's table, not of this one.
        for (size_t i = 0; i < scope->parent->id_info_len; ++i) {
            id_info_t *id = &scope->parent->id_info[i];
            if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
                id_info_t *id2 = scope_find(scope, id->qst);
                if (id2 != nullptr && id2->kind == ID_INFO_KIND_FREE) {
                    id2->local_num = num_free++;
                }
            }
        }
        if (num_free > 0) {
            for (size_t i = 0; i < scope->id_info_len; ++i) {
                id_info_t *id = &scope->id_info[i];
                // Free variables take the lowest slots and count as leading positional arguments.
                // With two of them, a parameter in slot 0 moves to 2 and one positional argument
                // becomes three.
                if (id->kind != ID_INFO_KIND_FREE) {
                    id->local_num += num_free;
                }
            }
            scope->num_pos_args += num_free;
            scope->num_locals += num_free;
        }
    }
}
