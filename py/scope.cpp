// Scope records, identifier tables, closure analysis and slot numbering.
#include "py/scope.h"

#include "py/emitglue.h"
#include "py/malloc.h"
#include "py/misc.h"

// Names of the scopes that have no name of their own, by kind (functions and
// classes are named by their definition).
static constexpr qstr_short_t scope_simple_name_table[] = {
    PV_QSTR__lt_module_gt_, 0, PV_QSTR__lt_lambda_gt_, PV_QSTR__lt_listcomp_gt_,
    PV_QSTR__lt_dictcomp_gt_, PV_QSTR__lt_setcomp_gt_, PV_QSTR__lt_genexpr_gt_, 0,
};

// The identifier table starts with room for this many entries and grows by the step.
#define ID_INFO_INITIAL_ALLOC 4
#define ID_INFO_GROW_STEP 6

scope_t *scope_new(scope_kind_t kind, pv_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    scope->raw_code = pv_emit_glue_new_raw_code();
    scope->simple_name = scope_simple_name_table[kind];
    scope->emit_options = emit_options;
    scope->id_info_alloc = ID_INFO_INITIAL_ALLOC;
    scope->id_info = m_new0(id_info_t, ID_INFO_INITIAL_ALLOC);
    return scope;
}

void scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added) {
    id_info_t *id = scope_find(scope, qst);
    if (added != nullptr) {
        *added = id == nullptr;
    }
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc + ID_INFO_GROW_STEP);
        scope->id_info_alloc += ID_INFO_GROW_STEP;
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

// Makes the name free in every scope from `from` outwards that lacks it, up to the
// scope that owns it: a local there becomes a cell; a cell or free entry ends the walk.
static void close_over_from(scope_t *from, qstr qst) {
    for (scope_t *s = from; s != nullptr; s = s->parent) {
        bool added;
        id_info_t *id = scope_find_or_add_id(s, qst, ID_INFO_KIND_FREE, &added);
        if (added) {
            continue;
        }
        if (id->kind == ID_INFO_KIND_LOCAL) {
            id->kind = ID_INFO_KIND_CELL;
        }
        PV_ASSERT(id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE);
        return;
    }
}

// A name only read in this scope is looked for in the enclosing scopes (the module
// scope excluded). If the first one that has the name binds it locally (or passes
// it on), the name is captured; a global there leaves it global.
void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        id_info_t *outer = scope_find(s, id->qst);
        if (outer == nullptr) {
            continue;
        }
        if (outer->kind == ID_INFO_KIND_LOCAL || outer->kind == ID_INFO_KIND_CELL ||
            outer->kind == ID_INFO_KIND_FREE) {
            qstr qst = id->qst;
            id->kind = ID_INFO_KIND_FREE;
            // `id` may move when an intermediate table grows; use the name from here on.
            close_over_from(scope->parent, qst);
        }
        return;
    }
}

// The largest slot a cell may have: the closure info keeps one byte per cell.
#define SCOPE_CELL_SLOT_MAX 255

bool scope_compute_slots(scope_t *scope) {
    // *args goes behind the keyword-only parameters: swap it with the last plain
    // parameter that follows it.
    if (scope->scope_flags & PV_SCOPE_HAS_VARARGS) {
        id_info_t *last_plain = nullptr;
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (last_plain != nullptr) {
                    id_info_t tmp = *last_plain;
                    *last_plain = *id;
                    *id = tmp;
                }
                break;
            }
            if (last_plain == nullptr && id->flags == ID_FLAG_IS_PARAM) {
                last_plain = id;
            }
        }
    }

    // Parameters and locals first, in identifier order, then the cells that are not
    // parameters.
    scope->num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (scope->kind == SCOPE_CLASS && id->qst == PV_QSTR___class__) {
            continue;
        }
        if (scope_is_func_like(scope) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }

    // Free variables come first, numbered in the order the parent lists the names;
    // they are passed as hidden leading positional arguments.
    if (scope->parent != nullptr) {
        uint16_t num_free = 0;
        for (size_t i = 0; i < scope->parent->id_info_len; i++) {
            const id_info_t *outer = &scope->parent->id_info[i];
            if (outer->kind != ID_INFO_KIND_CELL && outer->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < scope->id_info_len; j++) {
                id_info_t *id = &scope->id_info[j];
                if (id->kind == ID_INFO_KIND_FREE && id->qst == outer->qst) {
                    PV_ASSERT(!(id->flags & ID_FLAG_IS_PARAM));
                    id->local_num = num_free++;
                }
            }
        }
        if (num_free > 0) {
            for (size_t i = 0; i < scope->id_info_len; i++) {
                id_info_t *id = &scope->id_info[i];
                if (id->kind != ID_INFO_KIND_FREE) {
                    id->local_num += num_free;
                }
            }
            scope->num_pos_args += num_free;
            scope->num_locals += num_free;
        }
    }

    for (size_t i = 0; i < scope->id_info_len; i++) {
        const id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && id->local_num > SCOPE_CELL_SLOT_MAX) {
            return false;
        }
    }
    return true;
}
