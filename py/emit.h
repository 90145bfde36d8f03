// The bytecode emitter driven by the compiler: one emitter serves every scope of a
// compilation, pass by pass. In the sizing passes nothing is written; the stack-size
// pass measures the value stack, the code-size pass lays the code out and allocates
// it, and emit passes write it, repeated until no jump shrinks any more. Code after
// an unconditional jump, return or raise is dropped up to the next label.
//
// The module-wide state (qstr table, constant list, the current scope's children) is
// pv_emit_common_t, owned by the compiler.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/map.h"
#include "py/obj.h"
#include "py/scope.h"

struct pv_raw_code_t;

enum pass_kind_t : uint8_t {
    PV_PASS_SCOPE = 1,
    PV_PASS_STACK_SIZE = 2,
    PV_PASS_CODE_SIZE = 3,
    PV_PASS_EMIT = 4,
};

// A label's bit 15 marks the break label of a for loop (its iterator slots must go).
#define PV_EMIT_BREAK_FROM_FOR 0x8000
#define PV_EMIT_LABEL_MASK 0x7FFF

enum : uint8_t {
    PV_EMIT_IDOP_LOCAL_FAST = 0,
    PV_EMIT_IDOP_LOCAL_DEREF = 1,
};
enum : uint8_t {
    PV_EMIT_IDOP_GLOBAL_NAME = 0,
    PV_EMIT_IDOP_GLOBAL_GLOBAL = 1,
};
enum : uint8_t {
    PV_EMIT_SUBSCR_LOAD = 0,
    PV_EMIT_SUBSCR_STORE = 1,
    PV_EMIT_SUBSCR_DELETE = 2,
};
enum : uint8_t {
    PV_EMIT_ATTR_LOAD = 0,
    PV_EMIT_ATTR_STORE = 1,
    PV_EMIT_ATTR_DELETE = 2,
};
enum : uint8_t {
    PV_EMIT_SETUP_BLOCK_WITH = 0,
    PV_EMIT_SETUP_BLOCK_EXCEPT = 1,
    PV_EMIT_SETUP_BLOCK_FINALLY = 2,
};
enum : uint8_t {
    PV_EMIT_BUILD_TUPLE = 0,
    PV_EMIT_BUILD_LIST = 1,
    PV_EMIT_BUILD_MAP = 2,
    PV_EMIT_BUILD_SET = 3,
    PV_EMIT_BUILD_SLICE = 4,
};
enum : uint8_t {
    PV_EMIT_IMPORT_NAME = 0,
    PV_EMIT_IMPORT_FROM = 1,
    PV_EMIT_IMPORT_STAR = 2,
};
enum : uint8_t {
    PV_EMIT_YIELD_VALUE = 0,
    PV_EMIT_YIELD_FROM = 1,
};

// A growable list of constant objects, each stored once.
struct pv_emit_const_list_t {
    size_t alloc;
    size_t len;
    pv_obj_t *items;
};

struct pv_emit_common_t {
    uint8_t pass;
    uint16_t ct_cur_child;          // children made so far in the current scope
    pv_raw_code_t **children;       // the current scope's children (emit pass)
    pv_map_t qstr_map;              // qstr word -> small-int index into the qstr table
    pv_emit_const_list_t const_obj_list;
};

// Module-wide state; the source file name becomes qstr index 0.
void pv_emit_common_init(pv_emit_common_t *common, qstr source_file);
void pv_emit_common_deinit(pv_emit_common_t *common);
size_t pv_emit_common_use_qstr(pv_emit_common_t *common, qstr qst);
size_t pv_emit_common_use_const_obj(pv_emit_common_t *common, pv_obj_t obj);
// Constant merging: same type and equal, tuples element by element, signed zeros kept apart.
bool pv_emit_const_obj_strictly_equal(pv_obj_t a, pv_obj_t b);
// The qstr table in index order (count entries), into a caller's array.
size_t pv_emit_common_qstr_count(const pv_emit_common_t *common);
void pv_emit_common_fill_qstr_table(const pv_emit_common_t *common, qstr_short_t *table);

struct emit_t;

emit_t *pv_emit_bc_new(pv_emit_common_t *common);
void pv_emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void pv_emit_bc_free(emit_t *emit);

// Whether line numbers are recorded (the compiler clears it at optimisation level 3).
void pv_emit_bc_set_record_lines(emit_t *emit, bool record);

enum pv_emit_end_t : uint8_t {
    PV_EMIT_END_DONE = 0,      // the pass is complete (emit pass: code assigned)
    PV_EMIT_END_AGAIN = 1,     // the code shrank: run the emit pass once more
    PV_EMIT_END_OVERFLOW = 2,  // the code cannot be encoded: "bytecode overflow"
};
void pv_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
pv_emit_end_t pv_emit_bc_end_pass(emit_t *emit);

void pv_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void pv_emit_bc_set_source_line(emit_t *emit, size_t line);
void pv_emit_bc_label_assign(emit_t *emit, size_t label);

// tok: the lexer's token kind of False, None, True or `...`.
void pv_emit_bc_load_const_tok(emit_t *emit, int tok);
void pv_emit_bc_load_const_small_int(emit_t *emit, pv_int_t v);
void pv_emit_bc_load_const_str(emit_t *emit, qstr qst);
void pv_emit_bc_load_const_obj(emit_t *emit, pv_obj_t obj);
void pv_emit_bc_load_null(emit_t *emit);
void pv_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void pv_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void pv_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void pv_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void pv_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void pv_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void pv_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void pv_emit_bc_load_build_class(emit_t *emit);
void pv_emit_bc_subscr(emit_t *emit, int kind);
void pv_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void pv_emit_bc_dup_top(emit_t *emit);
void pv_emit_bc_dup_top_two(emit_t *emit);
void pv_emit_bc_pop_top(emit_t *emit);
void pv_emit_bc_rot_two(emit_t *emit);
void pv_emit_bc_rot_three(emit_t *emit);
void pv_emit_bc_jump(emit_t *emit, size_t label);
void pv_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void pv_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
// label may carry PV_EMIT_BREAK_FROM_FOR; depth is the number of handlers to leave.
void pv_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void pv_emit_bc_setup_block(emit_t *emit, size_t label, int kind);
// Assigns label (the with block's handler) and emits WITH_CLEANUP.
void pv_emit_bc_with_cleanup(emit_t *emit, size_t label);
void pv_emit_bc_end_finally(emit_t *emit);
void pv_emit_bc_get_iter(emit_t *emit, bool use_stack);
void pv_emit_bc_for_iter(emit_t *emit, size_t label);
void pv_emit_bc_for_iter_end(emit_t *emit);
void pv_emit_bc_pop_except_jump(emit_t *emit, size_t label);
void pv_emit_bc_unary_op(emit_t *emit, pv_unary_op_t op);
void pv_emit_bc_binary_op(emit_t *emit, pv_binary_op_t op);
void pv_emit_bc_build(emit_t *emit, size_t n_args, int kind);
void pv_emit_bc_store_map(emit_t *emit);
// kind is the comprehension's scope kind; index the collection's stack distance.
void pv_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index);
void pv_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void pv_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void pv_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void pv_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults);
// With var_kw the star bitmap has already been pushed.
void pv_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, bool var_kw);
void pv_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, bool var_kw);
void pv_emit_bc_return_value(emit_t *emit);
void pv_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void pv_emit_bc_yield(emit_t *emit, int kind);
void pv_emit_bc_import(emit_t *emit, qstr qst, int kind);
void pv_emit_bc_start_except_handler(emit_t *emit);
void pv_emit_bc_end_except_handler(emit_t *emit);

// Identifier access shared by the compiler's load, store and delete.
enum : uint8_t {
    PV_EMIT_ID_LOAD = 0,
    PV_EMIT_ID_STORE = 1,
    PV_EMIT_ID_DELETE = 2,
};
// The entry for a name being stored or deleted (scope pass): a name so far only read
// becomes a local in function-like scopes and an assigned global elsewhere.
id_info_t *pv_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
// Emits the load, store or delete form chosen by the identifier's kind.
void pv_emit_common_id_op(emit_t *emit, const id_info_t *id, int op);

// Encoding limits the compiler checks before emitting (each is one byte of operand).
#define PV_EMIT_MAX_CLOSED_OVER 255
#define PV_EMIT_MAX_CALL_ARGS 255
#define PV_EMIT_MAX_UNPACK_SIDE 255
#define PV_EMIT_MAX_UNWIND_DEPTH 127
// Counts the code state and raw code keep in 16 bits: state words (locals plus the
// deepest stack) and children per scope. Beyond them a pass ends in overflow.
#define PV_EMIT_MAX_STATE 0xFFFF
#define PV_EMIT_MAX_CHILDREN 0xFFFF
