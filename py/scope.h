// Scopes of a program being compiled: one record per module, class, function, lambda
// and comprehension, holding what the compiler learns about each identifier (global,
// local, cell or free, and its slot), the parameter counts and the scope flags that
// end up in the code prelude. Closure analysis and slot numbering live here too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/qstr.h"

// A parse node is one word (the parser's layout); the same typedef as py/parse.h.
typedef uintptr_t pv_parse_node_t;
struct pv_raw_code_t;

enum scope_kind_t : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
};
// Kinds from here on have fast locals.
#define SCOPE_FUNC_LIKE_FIRST SCOPE_LAMBDA

// Scope flags; the low five bits are stored in the code prelude, so the values are
// part of the bytecode format.
enum : uint16_t {
    PV_SCOPE_IS_GENERATOR = 0x01,
    PV_SCOPE_HAS_VARKW = 0x02,
    PV_SCOPE_HAS_VARARGS = 0x04,
    PV_SCOPE_HAS_KW_DEFAULTS = 0x08,
    PV_SCOPE_IS_ASYNC = 0x10,
};
#define PV_SCOPE_FLAGS_IN_PRELUDE 0x1F

enum id_info_kind_t : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,           // only read in this scope
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,  // assigned at module or class level
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,           // declared global, or unassigned in a function
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,                      // local captured by an inner scope
    ID_INFO_KIND_FREE = 6,                      // captured from an outer scope
};

enum : uint8_t {
    ID_FLAG_IS_PARAM = 1,
    ID_FLAG_IS_STAR_PARAM = 2,
    ID_FLAG_IS_DBL_STAR_PARAM = 4,
};

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;  // slot of a local, cell or free variable
    qstr qst;
};

struct scope_t {
    scope_kind_t kind;
    scope_t *parent;
    scope_t *next;  // all scopes, in creation order
    pv_parse_node_t pn;
    pv_raw_code_t *raw_code;
    qstr simple_name;
    uint16_t scope_flags;
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};

static inline bool scope_is_func_like(const scope_t *scope) {
    return scope->kind >= SCOPE_FUNC_LIKE_FIRST;
}

// A new scope with its raw code record. Functions and classes take the node's name,
// which the caller stores in simple_name; the other kinds get their fixed name.
scope_t *scope_new(scope_kind_t kind, pv_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);
id_info_t *scope_find(scope_t *scope, qstr qst);
// Adds the name with the kind, flags 0 and slot 0 when missing; *added tells which.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added = nullptr);
// The name's entry in the outermost (module) scope, or null.
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// Closure analysis of one GLOBAL_IMPLICIT identifier of scope (see scope.cpp).
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
// Slot numbering after the scope pass. Returns false when a slot would not fit the
// encoding (more than 255 cells): the caller reports the error.
bool scope_compute_slots(scope_t *scope);
