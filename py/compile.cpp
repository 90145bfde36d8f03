// The compiler: scope discovery, identifier decisions and the per-rule compile
// functions for statements and expressions. The same functions run in every pass:
// in the scope pass they register identifiers and create child scopes, in the later
// passes the emitter turns their calls into code. The first error is recorded and
// the remaining work skipped; it is raised once all memory is released.
#include "py/compile.h"

#include <string.h>

#include "py/emit.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/pvstate.h"
#include "py/pystack.h"
#include "py/scope.h"
#include "py/stackctrl.h"

// No loop around: break and continue are errors.
#define LABEL_NONE 0xFFFF

// State shared by the compile functions during one compilation. pv_compile_to_raw_code zeroes it
// once and compile_scope re-aims it at another scope or pass. The functions themselves keep no
// state between calls, so whatever a nested construct changes here (loop labels, parameter
// counters, block level) has to be put back before the enclosing construct goes on.
struct compiler_t {
    // Makes a bare expression statement at module level pass its value to `__repl_print__`; inside
    // functions and classes it has no effect.
    uint8_t is_repl;
    // Set by compile_scope. The tests against PV_PASS_SCOPE elsewhere split registering names and
    // creating scopes from producing code.
    uint8_t pass;
    // True once a `*` has been met in the parameter list being compiled, so the parameters after
    // it are keyword-only. Together with num_dict_params and num_default_params it describes one
    // definition; compile_funcdef_lambdef saves and restores the three.
    uint8_t have_star;
    // PV_OBJ_NULL while there is no error. compile_node, c_assign, c_if_cond and c_del_stmt return
    // at once when it is set, so a caller may go on calling them after a failure without testing
    // it.
    pv_obj_t compile_error;
    // 0 means not known yet. It is set from the node of the error if that is a struct, else by
    // compile_generic_all_nodes on the way out, else from the failing scope's own node.
    size_t compile_error_line;
    // The next free label of the current scope. It restarts at 0 in each pass, so a label keeps
    // its number across passes only if the compile functions ask for labels in the same order each
    // time. A request made in one pass but not in another would shift the numbers after it.
    uint16_t next_label;
    uint16_t num_dict_params;
    uint16_t num_default_params;
    // Where `break` goes, or LABEL_NONE outside a loop. For a loop over an iterator the value also
    // carries the PV_EMIT_BREAK_FROM_FOR flag, so it must be masked before it is used as a plain
    // label number.
    uint16_t break_label;
    uint16_t continue_label;
    // How many exception blocks (except, finally, with) are open at this point of the current
    // scope. Opening and closing must balance: compile_scope asserts that it is 0 again at the end
    // of an error-free scope.
    uint16_t cur_except_level;
    // The value of cur_except_level when the innermost loop began. The difference between the two
    // is the number of blocks that a break or continue has to leave.
    uint16_t break_continue_except_level;
    // Singly linked list of the scopes in creation order, starting with the module. The compiler
    // owns them and frees them at the end of pv_compile_to_raw_code, after an error as well.
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    pv_emit_common_t emit_common;
};

typedef pv_parse_node_struct_t pns_t;

// Two thresholds are used here: a level other than 0 drops assert statements, and from level 3 on
// no line numbers are recorded.
uint8_t pv_compile_optimise_level(void) {
    return PV_STATE_VM(pv_optimise_value);
}

// ---- helpers -------------------------------------------------------------------------

static inline pns_t *to_pns(pv_parse_node_t pn) {
    return pv_parse_node_to_struct(pn);
}
static inline size_t pns_kind(const pns_t *pns) {
    return pv_parse_node_struct_kind(pns);
}
static inline size_t pns_num(const pns_t *pns) {
    return pv_parse_node_struct_num_nodes(pns);
}
static inline bool is_kind(pv_parse_node_t pn, size_t kind) {
    return pv_parse_node_is_struct_kind(pn, kind);
}
static inline qstr leaf_qstr(pv_parse_node_t pn) {
    return (qstr)pv_parse_node_leaf_arg(pn);
}
static inline bool is_id(pv_parse_node_t pn, qstr qst) {
    return pv_parse_node_is_id(pn) && leaf_qstr(pn) == qst;
}

// Records an error instead of raising it, because the emitter, the scopes and the parse tree still
// have to be released; pv_compile_to_raw_code raises it afterwards. A leaf node carries no line,
// so for a leaf the line stays 0 and an enclosing struct node supplies it later.
static void compile_syntax_error_of(compiler_t *comp, pv_parse_node_t pn, const pv_obj_type_t *type,
                                    pv_rom_error_text_t msg) {
    if (comp->compile_error != PV_OBJ_NULL) {
        return;  // only the first error counts
    }
    comp->compile_error = pv_obj_new_exception_msg(type, msg);
    if (pv_parse_node_is_struct(pn) && comp->compile_error_line == 0) {
        comp->compile_error_line = to_pns(pn)->source_line;
    }
}

static void compile_syntax_error(compiler_t *comp, pv_parse_node_t pn, pv_rom_error_text_t msg) {
    compile_syntax_error_of(comp, pn, &pv_type_SyntaxError, msg);
}

// Deeply nested source must not exhaust the native stack. Running out is recorded
// like any compile error (at the node where it happened), so the compiler still
// unwinds normally and frees what it holds.
static bool compile_nesting_too_deep(compiler_t *comp, pv_parse_node_t pn) {
    if (!pv_cstack_exhausted()) {
        return false;
    }
    compile_syntax_error_of(comp, pn, &pv_type_RuntimeError, PV_ERROR_TEXT("maximum recursion depth exceeded"));
    return true;
}

// Bit 15 of a label is the break-from-for flag, so a scope has at most 0x7FFF labels.
// Beyond that the scope cannot be encoded; label 0 stands in until the error ends
// the compilation (it is recorded in the scope pass, before any code is written).
static uint16_t comp_next_label(compiler_t *comp) {
    if (comp->next_label >= PV_EMIT_LABEL_MASK) {
        compile_syntax_error_of(comp, PV_PARSE_NODE_NULL, &pv_type_RuntimeError, PV_ERROR_TEXT("bytecode overflow"));
        return 0;
    }
    return comp->next_label++;
}

// Opens a block and keeps the high-water mark of the nesting in the scope. Blocks nested three
// deep followed by two more in sequence leave exc_stack_size at 3. The mark is reset only in the
// scope pass, so the later passes start with the full size. It must be paired with
// compile_decrease_except_level.
static void compile_increase_except_level(compiler_t *comp, uint16_t label, int kind) {
    pv_emit_bc_setup_block(comp->emit, label, kind);
    comp->cur_except_level++;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

static void compile_decrease_except_level(compiler_t *comp) {
    PV_ASSERT(comp->cur_except_level > 0);
    comp->cur_except_level--;
    pv_emit_bc_end_finally(comp->emit);
}

// Links the new scope at the tail of the list, under the scope being compiled as its parent.
// Appending matters: the loop in pv_compile_to_raw_code is still walking the list and so reaches
// the new scope later, and a parent has been scanned completely before its children are. A child's
// names can therefore be looked up in parents whose bindings are already known.
static scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, pv_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    scope_t **tail = &comp->scope_head;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = scope;
    return scope;
}

// ---- identifiers -------------------------------------------------------------------------

static void compile_load_id(compiler_t *comp, qstr qst) {
    // A name that is merely read is first taken for an implicit global. If an enclosing function
    // binds it, the scope_check_to_close_over call that follows the scope's pass corrects this. A
    // name the scope already knows is found, not added again.
    if (comp->pass == PV_PASS_SCOPE) {
        scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
        return;
    }
    // The scope pass ran the same functions over the same tree, so the name must be there. A
    // compile function that loads a name only in a later pass would trip the assertion.
    id_info_t *id = scope_find(comp->scope_cur, qst);
    PV_ASSERT(id != nullptr);
    pv_emit_common_id_op(comp->emit, id, PV_EMIT_ID_LOAD);
}

// The scope pass notes that this scope modifies the name and emits nothing. The later passes
// choose the instruction from the identifier's kind, which has been settled by then.
static void compile_store_or_delete_id(compiler_t *comp, qstr qst, int op) {
    if (comp->pass == PV_PASS_SCOPE) {
        pv_emit_common_get_id_for_modification(comp->scope_cur, qst);
        return;
    }
    id_info_t *id = scope_find(comp->scope_cur, qst);
    PV_ASSERT(id != nullptr);
    pv_emit_common_id_op(comp->emit, id, op);
}

static void compile_store_id(compiler_t *comp, qstr qst) {
    compile_store_or_delete_id(comp, qst, PV_EMIT_ID_STORE);
}

static void compile_delete_id(compiler_t *comp, qstr qst) {
    compile_store_or_delete_id(comp, qst, PV_EMIT_ID_DELETE);
}

// ---- dispatch ------------------------------------------------------------------------------

typedef void (*compile_function_t)(compiler_t *comp, pns_t *pns);
static void compile_node(compiler_t *comp, pv_parse_node_t pn);
static void compile_trailer_paren_helper(compiler_t *comp, pv_parse_node_t pn_arglist, bool is_method_call,
                                         size_t n_extra);
static void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind);

// Compiles the children in order and stops at the first error. When that error came from a leaf
// and has no line, the struct child that contained it supplies its own. Because this happens while
// returning, the innermost statement that knows a line wins.
static void compile_generic_all_nodes(compiler_t *comp, pns_t *pns) {
    for (size_t i = 0; i < pns_num(pns); i++) {
        compile_node(comp, pns->nodes[i]);
        if (comp->compile_error != PV_OBJ_NULL) {
            if (comp->compile_error_line == 0 && pv_parse_node_is_struct(pns->nodes[i])) {
                comp->compile_error_line = to_pns(pns->nodes[i])->source_line;
            }
            return;
        }
    }
}

static void compile_generic_tuple(compiler_t *comp, pns_t *pns) {
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
    }
    pv_emit_bc_build(comp->emit, n, PV_EMIT_BUILD_TUPLE);
}

// The items of a tuple-like node (list or single item).
static size_t node_items(pv_parse_node_t *pn, size_t kind, pv_parse_node_t **items) {
    // The result can point at `*pn` itself when there is a single item, so pn must be a slot that
    // lives as long as the items are used. This is why callers pass the address of a node slot or
    // of a local variable.
    return pv_parse_node_extract_list(pn, kind, items);
}

// A testlist_comp of an element and a comp_for is a comprehension.
static bool is_comprehension(const pns_t *pns) {
    return pns_num(pns) == 2 && is_kind(pns->nodes[1], PN_comp_for);
}

// ---- assignment targets -------------------------------------------------------------------

enum assign_kind_t { ASSIGN_STORE, ASSIGN_AUG_LOAD, ASSIGN_AUG_STORE };

static void c_assign(compiler_t *comp, pv_parse_node_t pn, assign_kind_t kind);
static void compile_trailers(compiler_t *comp, pv_parse_node_t pn_base, pv_parse_node_t *trailers, size_t n);

// Assigns to an expression that ends in `[...]` or `.name`. The trailers before the last are
// compiled as ordinary loads and the last becomes the store: `a.b[i] = v` loads `a.b`, then the
// index, then stores. Without trailers, or with a call as the last one, there is nothing to assign
// to.
static void c_assign_atom_expr(compiler_t *comp, pns_t *pns, assign_kind_t kind) {
    pv_parse_node_t *trailers;
    size_t n = node_items(&pns->nodes[1], PN_atom_expr_trailers, &trailers);
    pv_parse_node_t last = n ? trailers[n - 1] : PV_PARSE_NODE_NULL;
    bool is_subscr = is_kind(last, PN_trailer_bracket);
    if (!is_subscr && !is_kind(last, PN_trailer_period)) {
        compile_syntax_error(comp, (pv_parse_node_t)pns, PV_ERROR_TEXT("can't assign to expression"));
        return;
    }
    // For ASSIGN_AUG_STORE the object is still on the stack from the load phase, and compiling it
    // again would repeat its side effects.
    if (kind != ASSIGN_AUG_STORE) {
        compile_trailers(comp, pns->nodes[0], trailers, n - 1);
    }
    pns_t *pns_last = to_pns(last);
    emit_t *emit = comp->emit;
    if (is_subscr) {
        if (kind == ASSIGN_AUG_STORE) {
            // The stack holds object, index, new value, but the store wants the value lowest, as
            // in a plain assignment where it was pushed first. The rotation moves the top below
            // the other two: value, object, index.
            pv_emit_bc_rot_three(emit);
            pv_emit_bc_subscr(emit, PV_EMIT_SUBSCR_STORE);
            return;
        }
        compile_node(comp, pns_last->nodes[0]);
        if (kind == ASSIGN_AUG_LOAD) {
            // Object and index become object, index, object, index. The load consumes the upper
            // pair and leaves object, index, old value for the operator and the store.
            pv_emit_bc_dup_top_two(emit);
            pv_emit_bc_subscr(emit, PV_EMIT_SUBSCR_LOAD);
        } else {
            pv_emit_bc_subscr(emit, PV_EMIT_SUBSCR_STORE);
        }
        return;
    }
    qstr attr = leaf_qstr(pns_last->nodes[0]);
    if (kind == ASSIGN_AUG_LOAD) {
        // One copy of the object is used up by the load, the other waits below the value. In the
        // store phase the two are swapped, so that the value lies under the object.
        pv_emit_bc_dup_top(emit);
        pv_emit_bc_attr(emit, attr, PV_EMIT_ATTR_LOAD);
    } else {
        if (kind == ASSIGN_AUG_STORE) {
            pv_emit_bc_rot_two(emit);
        }
        pv_emit_bc_attr(emit, attr, PV_EMIT_ATTR_STORE);
    }
}

// Unpacks into the items, one of which may be starred.
static void c_assign_tuple(compiler_t *comp, pv_parse_node_t pn_err, pv_parse_node_t *items, size_t n) {
    // The value n stands for no starred item. For `a, *b, c` n is 3 and star becomes 1, which
    // gives one plain target before it and n - 1 - star = 1 after it.
    size_t star = n;
    for (size_t i = 0; i < n; i++) {
        if (is_kind(items[i], PN_star_expr)) {
            if (star != n) {
                compile_syntax_error(comp, pn_err, PV_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star = i;
        }
    }
    if (star == n) {
        pv_emit_bc_unpack_sequence(comp->emit, n);
    } else {
        // The counts before and after the star are encoded separately, so each side has its own
        // limit.
        if (star > PV_EMIT_MAX_UNPACK_SIDE || n - 1 - star > PV_EMIT_MAX_UNPACK_SIDE) {
            compile_syntax_error(comp, pn_err, PV_ERROR_TEXT("too many targets in unpacking"));
            return;
        }
        pv_emit_bc_unpack_ex(comp->emit, star, n - 1 - star);
    }
    for (size_t i = 0; i < n; i++) {
        // The starred node is opened here and its inner target assigned directly. Handing the star
        // node itself on would end in the general \"can't assign\" error. The targets are stored
        // from left to right.
        pv_parse_node_t target = i == star ? to_pns(items[i])->nodes[0] : items[i];
        c_assign(comp, target, ASSIGN_STORE);
    }
}

// Stores the value on top of the stack into a target, or does one half of an augmented assignment.
// Names and attribute or subscript targets accept the three kinds; tuple and list patterns accept
// a plain store only, so `(a, b) += x` falls through to the error at the end. Patterns recurse
// through c_assign_tuple, hence the nesting check.
static void c_assign(compiler_t *comp, pv_parse_node_t pn, assign_kind_t kind) {
    if (comp->compile_error != PV_OBJ_NULL || compile_nesting_too_deep(comp, pn)) {
        return;
    }
    if (pv_parse_node_is_id(pn)) {
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, leaf_qstr(pn));
        } else {
            compile_store_id(comp, leaf_qstr(pn));
        }
        return;
    }
    if (pv_parse_node_is_struct(pn)) {
        pns_t *pns = to_pns(pn);
        size_t k = pns_kind(pns);
        if (k == PN_atom_expr_normal) {
            c_assign_atom_expr(comp, pns, kind);
            return;
        }
        if (kind == ASSIGN_STORE) {
            if (k == PN_testlist_star_expr || k == PN_exprlist) {
                c_assign_tuple(comp, pn, pns->nodes, pns_num(pns));
                return;
            }
            if (k == PN_atom_paren && is_kind(pns->nodes[0], PN_testlist_comp) &&
                !is_comprehension(to_pns(pns->nodes[0]))) {
                pns_t *list = to_pns(pns->nodes[0]);
                c_assign_tuple(comp, pn, list->nodes, pns_num(list));
                return;
            }
            if (k == PN_atom_bracket) {
                pv_parse_node_t inner = pns->nodes[0];
                // An empty list pattern still unpacks, into zero items, so the value has to be
                // consumed and can be checked at run time.
                if (pv_parse_node_is_null(inner)) {
                    c_assign_tuple(comp, pn, nullptr, 0);
                    return;
                }
                if (is_kind(inner, PN_testlist_comp)) {
                    pns_t *list = to_pns(inner);
                    if (!is_comprehension(list)) {
                        c_assign_tuple(comp, pn, list->nodes, pns_num(list));
                        return;
                    }
                } else {
                    // The bracket holds a single item that is not wrapped in a list node, so its
                    // own slot serves as an array of length 1.
                    c_assign_tuple(comp, pn, &pns->nodes[0], 1);
                    return;
                }
            }
        }
    }
    compile_syntax_error(comp, pn, PV_ERROR_TEXT("can't assign to expression"));
}

// ---- conditions ------------------------------------------------------------------------------

static void c_if_cond(compiler_t *comp, pv_parse_node_t pn, bool jump_if, uint16_t label) {
    if (comp->compile_error != PV_OBJ_NULL || compile_nesting_too_deep(comp, pn)) {
        return;
    }
    if (pv_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            pv_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (pv_parse_node_is_const_true(pn)) {
        if (jump_if) {
            pv_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (pv_parse_node_is_struct(pn)) {
        pns_t *pns = to_pns(pn);
        size_t k = pns_kind(pns);
        size_t n = pns_num(pns);
        if (k == PN_or_test || k == PN_and_test) {
            // `or` jumping when true (and `and` jumping when false) keeps the sense.
            bool same_sense = (k == PN_or_test) == jump_if;
            // With the same sense a single operand can decide the jump. For `a or b` with jump_if
            // true, a true `a` jumps to label, otherwise `b` is tested in the same way.
            if (same_sense) {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // With the opposite sense one operand can only rule the jump out. For `a or b`
                // with jump_if false, a true `a` goes to skip, just past the test, and the last
                // operand `b` alone decides: if it is false the jump to label is taken.
                uint16_t skip = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, skip);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                pv_emit_bc_label_assign(comp->emit, skip);
            }
            return;
        }
        if (k == PN_not_test_2) {
            // `not` costs no instruction here; the sense of the jump is reversed instead.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    pv_emit_bc_pop_jump_if(comp->emit, jump_if, label);
}

// ---- function objects ----------------------------------------------------------------------

// Makes the function or closure of a child scope; the defaults are on the stack.
static void close_over_variables_etc(compiler_t *comp, pv_parse_node_t pn_err, scope_t *this_scope,
                                     size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_kw_defaults) {
        this_scope->scope_flags |= PV_SCOPE_HAS_KW_DEFAULTS;
    }
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;
    // Counts the cells pushed for the closure. In the scope pass the child has just been created
    // and has no identifiers, so the count is 0 and a plain function is emitted; no code is kept
    // from that pass.
    size_t n_closed = 0;
    scope_t *cur = comp->scope_cur;
    // Module names are globals, not cells, so a function made at module level has nothing to close
    // over.
    if (cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < cur->id_info_len; i++) {
            const id_info_t *id = &cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            // A cell is pushed for each name that the child uses as a free variable and that is a
            // cell or free here. make_closure is told only how many there are, so their order on
            // the stack is significant: it follows the identifier table of the enclosing scope.
            for (size_t j = 0; j < this_scope->id_info_len; j++) {
                const id_info_t *id2 = &this_scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id2->qst == id->qst) {
                    // The fast-local form is used on purpose: it pushes the slot's own content,
                    // the cell shared with the child. The usual load through compile_load_id would
                    // be for the value inside it.
                    pv_emit_bc_load_local(comp->emit, id->qst, id->local_num, PV_EMIT_IDOP_LOCAL_FAST);
                    n_closed++;
                }
            }
        }
    }
    if (n_closed > PV_EMIT_MAX_CLOSED_OVER) {
        compile_syntax_error(comp, pn_err, PV_ERROR_TEXT("too many closed-over variables"));
        return;
    }
    if (n_closed) {
        pv_emit_bc_make_closure(comp->emit, this_scope, n_closed, n_pos_defaults, n_kw_defaults);
    } else {
        pv_emit_bc_make_function(comp->emit, this_scope, n_pos_defaults, n_kw_defaults);
    }
}

// One parameter of a definition, compiled in the enclosing scope: its default.
static void compile_param_default(compiler_t *comp, pv_parse_node_t pn) {
    // Evaluates one default and leaves it where the function object expects it: positional
    // defaults as a tuple, keyword-only ones in a dict above it. `def f(a, b=1, *, c=2)` leaves
    // `(1,)` and then `{'c': 2}`.
    pv_parse_node_t pn_id = pn;
    pv_parse_node_t pn_equal = PV_PARSE_NODE_NULL;
    if (pv_parse_node_is_struct(pn)) {
        pns_t *pns = to_pns(pn);
        size_t k = pns_kind(pns);
        if (k == PN_typedargslist_star || k == PN_varargslist_star) {
            comp->have_star = 1;
            return;
        }
        if (k == PN_typedargslist_dbl_star || k == PN_varargslist_dbl_star) {
            return;
        }
        pn_id = pns->nodes[0];
        // The two list kinds place the default differently: a def parameter has its annotation in
        // node 1 and the default in node 2, a lambda parameter has the default in node 1.
        pn_equal = k == PN_typedargslist_name ? pns->nodes[2] : pns->nodes[1];
    }
    emit_t *emit = comp->emit;
    if (pv_parse_node_is_null(pn_equal)) {
        // The order rule applies to positional parameters only. After a star, `def f(*, a=1, b)`
        // is allowed, since those arguments are matched by name.
        if (!comp->have_star && comp->num_default_params > 0) {
            compile_syntax_error(comp, pn, PV_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (!comp->have_star) {
        comp->num_default_params++;
        compile_node(comp, pn_equal);
        return;
    }
    if (comp->num_dict_params == 0) {
        // The first keyword-only default closes the positional defaults.
        if (comp->num_default_params > 0) {
            // The positional defaults lie loose on the stack until now. They have to be gathered
            // before the dict is started, otherwise the dict would lie between them and their
            // tuple.
            pv_emit_bc_build(emit, comp->num_default_params, PV_EMIT_BUILD_TUPLE);
        } else {
            // The function maker expects two slots as soon as one kind of default exists, so a
            // missing tuple is represented by a null.
            pv_emit_bc_load_null(emit);
        }
        pv_emit_bc_build(emit, 0, PV_EMIT_BUILD_MAP);
    }
    // Value first, then the key, the same order that compile_dictorsetmaker_item leaves for a
    // store into a map.
    compile_node(comp, pn_equal);
    pv_emit_bc_load_const_str(emit, leaf_qstr(pn_id));
    pv_emit_bc_store_map(emit);
    comp->num_dict_params++;
}

// Compiles the defaults in the enclosing scope and then makes the function object. The counters
// are saved because a default may itself contain a definition: in `def f(a=lambda b=1: b)` the
// lambda's own default must not be counted for f.
static void compile_funcdef_lambdef(compiler_t *comp, pv_parse_node_t pn_err, scope_t *scope,
                                    pv_parse_node_t pn_params, size_t list_kind) {
    uint8_t saved_have_star = comp->have_star;
    uint16_t saved_dict = comp->num_dict_params;
    uint16_t saved_default = comp->num_default_params;
    comp->have_star = 0;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    pv_parse_node_t *params;
    size_t n = node_items(&pn_params, list_kind, &params);
    for (size_t i = 0; i < n && comp->compile_error == PV_OBJ_NULL; i++) {
        compile_param_default(comp, params[i]);
    }
    if (comp->compile_error == PV_OBJ_NULL) {
        // With positional defaults alone, compile_param_default has not built the tuple yet, so it
        // is done here with a null for the missing dict. If there were keyword-only defaults both
        // slots are already in place, and without defaults none is pushed.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            pv_emit_bc_build(comp->emit, comp->num_default_params, PV_EMIT_BUILD_TUPLE);
            pv_emit_bc_load_null(comp->emit);
        }
        close_over_variables_etc(comp, pn_err, scope, comp->num_default_params, comp->num_dict_params);
    }
    comp->have_star = saved_have_star;
    comp->num_dict_params = saved_dict;
    comp->num_default_params = saved_default;
}

// Registers the parameters in the function's own scope (scope pass).
static void compile_scope_params(compiler_t *comp, scope_t *scope, pv_parse_node_t pn_params, size_t list_kind) {
    // Fills in the argument counts and flags of the scope. `def f(a, *b, c, **d)` gives
    // num_pos_args 1, num_kwonly_args 1 and both the varargs and the varkw flag; b and d are not
    // counted. It has to run before the body is scanned, so that the parameters come first in the
    // identifier table.
    pv_parse_node_t *params;
    size_t n = node_items(&pn_params, list_kind, &params);
    bool have_star = false, have_dbl_star = false;
    for (size_t i = 0; i < n; i++) {
        pv_parse_node_t pn = params[i];
        // Nothing may follow a `**` parameter.
        if (have_dbl_star) {
            compile_syntax_error(comp, pn, PV_ERROR_TEXT("invalid syntax"));
            return;
        }
        qstr name;
        uint8_t flags = ID_FLAG_IS_PARAM;
        bool counts = false;
        if (pv_parse_node_is_id(pn)) {
            name = leaf_qstr(pn);
            counts = true;
        } else {
            pns_t *pns = to_pns(pn);
            size_t k = pns_kind(pns);
            if (k == PN_typedargslist_name || k == PN_varargslist_name) {
                name = leaf_qstr(pns->nodes[0]);
                counts = true;
            } else if (k == PN_typedargslist_star || k == PN_varargslist_star) {
                if (have_star) {
                    compile_syntax_error(comp, pn, PV_ERROR_TEXT("invalid syntax"));
                    return;
                }
                have_star = true;
                pv_parse_node_t pn_name = pns->nodes[0];
                if (pv_parse_node_is_null(pn_name)) {
                    continue;  // a bare * only starts the keyword-only parameters
                }
                // An annotated `*args: T` wraps the name in a further node; the annotation itself
                // is ignored.
                if (is_kind(pn_name, PN_tfpdef)) {
                    pn_name = to_pns(pn_name)->nodes[0];
                }
                name = leaf_qstr(pn_name);
                flags = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
                scope->scope_flags |= PV_SCOPE_HAS_VARARGS;
            } else {
                name = leaf_qstr(pns->nodes[0]);
                flags = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
                scope->scope_flags |= PV_SCOPE_HAS_VARKW;
                have_dbl_star = true;
            }
        }
        if (counts) {
            if (have_star) {
                scope->num_kwonly_args++;
            } else {
                scope->num_pos_args++;
            }
        }
        bool added;
        id_info_t *id = scope_find_or_add_id(scope, name, ID_INFO_KIND_LOCAL, &added);
        // Parameters are registered before anything else in the function, so a name that is
        // already present can only be an earlier parameter.
        if (!added) {
            compile_syntax_error(comp, pn, PV_ERROR_TEXT("argument name reused"));
            return;
        }
        id->kind = ID_INFO_KIND_LOCAL;
        id->flags = flags;
    }
}

// def: makes the function object (not stored); returns the name.
static qstr compile_funcdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    qstr name = leaf_qstr(pns->nodes[0]);
    // The scope pass creates the child scope and keeps its pointer in a spare slot of the parse
    // node. The later passes find the same scope there, complete with what its own scan has
    // established. The scope in turn refers to this node for its parameters and body.
    if (comp->pass == PV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, (pv_parse_node_t)pns, emit_options);
        s->simple_name = name;
        pns->nodes[4] = (pv_parse_node_t)s;
    }
    compile_funcdef_lambdef(comp, (pv_parse_node_t)pns, (scope_t *)pns->nodes[4], pns->nodes[1], PN_typedargslist);
    return name;
}

// Emits the call that builds a class: the class builder, the function of the class body, the name,
// then the bases and keywords as written. The body has no parameters, so it is made without
// defaults. Unlike a def, the scope is kept in node 3.
static qstr compile_classdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    qstr name = leaf_qstr(pns->nodes[0]);
    if (comp->pass == PV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, (pv_parse_node_t)pns, emit_options);
        s->simple_name = name;
        pns->nodes[3] = (pv_parse_node_t)s;
    }
    emit_t *emit = comp->emit;
    pv_emit_bc_load_build_class(emit);
    close_over_variables_etc(comp, (pv_parse_node_t)pns, (scope_t *)pns->nodes[3], 0, 0);
    pv_emit_bc_load_const_str(emit, name);
    pv_parse_node_t bases = pns->nodes[1];
    if (is_kind(bases, PN_classdef_2)) {
        bases = PV_PARSE_NODE_NULL;  // class C():
    }
    // The body function and the name are already on the stack and count as two leading positional
    // arguments. They also shift the star bitmap: in `class C(*b)` the star is at position 2.
    compile_trailer_paren_helper(comp, bases, false, 2);
    return name;
}

// ---- statements ----------------------------------------------------------------------------

static void compile_funcdef(compiler_t *comp, pns_t *pns) {
    compile_store_id(comp, compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options));
}

static void compile_classdef(compiler_t *comp, pns_t *pns) {
    compile_store_id(comp, compile_classdef_helper(comp, pns, comp->scope_cur->emit_options));
}

// Sets the flags straight after the def's scope was created. The body of that scope is scanned
// later, and the checks for await statements and `yield from` in it depend on these flags.
static void mark_async(compiler_t *comp, pns_t *pns_funcdef) {
    if (comp->pass == PV_PASS_SCOPE) {
        ((scope_t *)pns_funcdef->nodes[4])->scope_flags |= PV_SCOPE_IS_GENERATOR | PV_SCOPE_IS_ASYNC;
    }
}

// Pushes the decorators in source order, then the undecorated object, and then calls once per
// decorator, so the one nearest the definition is applied first. For `@a`, `@b`, `def f` the stack
// is a, b, f and the calls are b(f) and a(result). The name is stored only after the last call.
static void compile_decorated(compiler_t *comp, pns_t *pns) {
    pv_parse_node_t *decorators;
    size_t n = node_items(&pns->nodes[0], PN_decorators, &decorators);
    size_t n_builtin = 0;
    uint16_t emit_options = comp->scope_cur->emit_options;
    for (size_t i = 0; i < n; i++) {
        pns_t *dec = to_pns(decorators[i]);
        pv_parse_node_t *names;
        size_t n_names = node_items(&dec->nodes[0], PN_dotted_name, &names);
        if (is_id(names[0], PV_QSTR_plovi)) {
            // Built-in decorators select the emitter; only the bytecode one exists.
            if (n_names != 2 || !is_id(names[1], PV_QSTR_bytecode) || !pv_parse_node_is_null(dec->nodes[1])) {
                compile_syntax_error(comp, decorators[i], PV_ERROR_TEXT("invalid plovi decorator"));
                return;
            }
            // Built-in decorators push no value, so they must be left out of the number of calls
            // at the end.
            n_builtin++;
            continue;
        }
        compile_load_id(comp, leaf_qstr(names[0]));
        for (size_t j = 1; j < n_names; j++) {
            pv_emit_bc_attr(comp->emit, leaf_qstr(names[j]), PV_EMIT_ATTR_LOAD);
        }
        if (!pv_parse_node_is_null(dec->nodes[1])) {
            compile_trailer_paren_helper(comp, to_pns(dec->nodes[1])->nodes[0], false, 0);
        }
    }
    // The body is a def, a class or an async def; the last wraps its funcdef in a further node and
    // has to be marked as async.
    pns_t *body = to_pns(pns->nodes[1]);
    qstr name;
    if (pns_kind(body) == PN_funcdef) {
        name = compile_funcdef_helper(comp, body, emit_options);
    } else if (pns_kind(body) == PN_classdef) {
        name = compile_classdef_helper(comp, body, emit_options);
    } else {
        pns_t *fn = to_pns(body->nodes[0]);  // async_funcdef
        name = compile_funcdef_helper(comp, fn, emit_options);
        mark_async(comp, fn);
    }
    for (size_t i = 0; i < n - n_builtin; i++) {
        pv_emit_bc_call_function(comp->emit, 1, 0, false);
    }
    compile_store_id(comp, name);
}

static bool is_const_value_stmt(pv_parse_node_t pn) {
    // A statement that is only a constant, such as a docstring or `...`, has no effect and yields
    // no code. A name does not qualify, since loading it can raise.
    return (pv_parse_node_is_leaf(pn) && !pv_parse_node_is_id(pn)) || is_kind(pn, PN_const_object);
}

// Handles bare expressions, annotated, augmented, chained and plain assignments. The kind of the
// second node tells which one it is, and a null there means an expression whose value is discarded
// or, at the prompt, printed.
static void compile_expr_stmt(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    pv_parse_node_t target = pns->nodes[0];
    pv_parse_node_t rest = pns->nodes[1];
    if (pv_parse_node_is_null(rest)) {
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            compile_load_id(comp, PV_QSTR___repl_print__);
            compile_node(comp, target);
            pv_emit_bc_call_function(emit, 1, 0, false);
            pv_emit_bc_pop_top(emit);
        } else if (!is_const_value_stmt(target)) {
            compile_node(comp, target);
            pv_emit_bc_pop_top(emit);
        }
        return;
    }
    if (pv_parse_node_is_struct(rest)) {
        pns_t *pns1 = to_pns(rest);
        size_t k = pns_kind(pns1);
        if (k == PN_annassign) {
            pv_parse_node_t value = pns1->nodes[1];
            if (pv_parse_node_is_null(value)) {
                // `x: int` without a value stores nothing, but within a function it still makes x
                // a name of that function. Only the scope pass has something to do. The annotation
                // is not evaluated in either form.
                if (comp->pass == PV_PASS_SCOPE && pv_parse_node_is_id(target) && scope_is_func_like(comp->scope_cur)) {
                    pv_emit_common_get_id_for_modification(comp->scope_cur, leaf_qstr(target));
                }
                return;
            }
            compile_node(comp, value);
            c_assign(comp, target, ASSIGN_STORE);
            return;
        }
        if (k == PN_expr_stmt_augassign) {
            // In-place operations are the token kinds of the augmented assignments minus 62.
            pv_binary_op_t op = (pv_binary_op_t)(pv_parse_node_leaf_arg(pns1->nodes[0]) - 62);
            // The load phase leaves the object and index below the old value, the right side and
            // the operator replace that value, and the store phase consumes what was kept. The
            // three steps must stay in this order for the stack to match.
            c_assign(comp, target, ASSIGN_AUG_LOAD);
            compile_node(comp, pns1->nodes[1]);
            pv_emit_bc_binary_op(emit, op);
            c_assign(comp, target, ASSIGN_AUG_STORE);
            return;
        }
        if (k == PN_expr_stmt_assign_list) {
            size_t n = pns_num(pns1);
            // The nodes are the further targets followed by the value. For `a = b = c = v` n is 3:
            // v is evaluated once and duplicated twice, then a, b and c are stored from left to
            // right, each taking one copy.
            compile_node(comp, pns1->nodes[n - 1]);
            for (size_t i = 0; i + 1 < n; i++) {
                pv_emit_bc_dup_top(emit);
            }
            c_assign(comp, target, ASSIGN_STORE);
            for (size_t i = 0; i + 1 < n; i++) {
                c_assign(comp, pns1->nodes[i], ASSIGN_STORE);
            }
            return;
        }
        if (k == PN_testlist_star_expr && is_kind(target, PN_testlist_star_expr)) {
            pns_t *lhs = to_pns(target);
            // Two values assigned to two targets, as in `a, b = b, a`, need no tuple. Both values
            // are pushed before either store, and the swap brings the first to the top so that it
            // goes to the first target. A starred target needs real unpacking and takes the
            // general path.
            if (pns_num(pns1) == 2 && pns_num(lhs) == 2 && !is_kind(lhs->nodes[0], PN_star_expr) &&
                !is_kind(lhs->nodes[1], PN_star_expr)) {
                compile_node(comp, pns1->nodes[0]);
                compile_node(comp, pns1->nodes[1]);
                pv_emit_bc_rot_two(emit);
                c_assign(comp, lhs->nodes[0], ASSIGN_STORE);
                c_assign(comp, lhs->nodes[1], ASSIGN_STORE);
                return;
            }
        }
    }
    compile_node(comp, rest);
    c_assign(comp, target, ASSIGN_STORE);
}

// Deletes one target and recurses into parenthesised, bracketed and plain lists, so `del (a, [b,
// c])` deletes three names in source order. For attributes and subscripts the leading trailers are
// loaded and the last becomes the delete. A comprehension or a call ends in the error.
static void c_del_stmt(compiler_t *comp, pv_parse_node_t pn) {
    if (comp->compile_error != PV_OBJ_NULL || compile_nesting_too_deep(comp, pn)) {
        return;
    }
    if (pv_parse_node_is_id(pn)) {
        compile_delete_id(comp, leaf_qstr(pn));
        return;
    }
    if (pv_parse_node_is_struct(pn)) {
        pns_t *pns = to_pns(pn);
        size_t k = pns_kind(pns);
        if (k == PN_atom_expr_normal) {
            pv_parse_node_t *trailers;
            size_t n = node_items(&pns->nodes[1], PN_atom_expr_trailers, &trailers);
            pv_parse_node_t last = trailers[n - 1];
            if (is_kind(last, PN_trailer_bracket) || is_kind(last, PN_trailer_period)) {
                compile_trailers(comp, pns->nodes[0], trailers, n - 1);
                if (is_kind(last, PN_trailer_bracket)) {
                    compile_node(comp, to_pns(last)->nodes[0]);
                    pv_emit_bc_subscr(comp->emit, PV_EMIT_SUBSCR_DELETE);
                } else {
                    pv_emit_bc_attr(comp->emit, leaf_qstr(to_pns(last)->nodes[0]), PV_EMIT_ATTR_DELETE);
                }
                return;
            }
        } else if (k == PN_atom_paren || k == PN_atom_bracket) {
            pv_parse_node_t inner = pns->nodes[0];
            if (pv_parse_node_is_null(inner)) {
                return;  // del () and del [] delete nothing
            }
            if (is_kind(inner, PN_testlist_comp)) {
                pns_t *list = to_pns(inner);
                if (!is_comprehension(list)) {
                    for (size_t i = 0; i < pns_num(list); i++) {
                        c_del_stmt(comp, list->nodes[i]);
                    }
                    return;
                }
            } else if (k == PN_atom_bracket) {
                c_del_stmt(comp, inner);
                return;
            }
        } else if (k == PN_exprlist || k == PN_testlist_star_expr) {
            for (size_t i = 0; i < pns_num(pns); i++) {
                c_del_stmt(comp, pns->nodes[i]);
            }
            return;
        }
    }
    compile_syntax_error(comp, pn, PV_ERROR_TEXT("can't delete expression"));
}

static void compile_del_stmt(compiler_t *comp, pns_t *pns) {
    pv_parse_node_t *items;
    size_t n = node_items(&pns->nodes[0], PN_exprlist, &items);
    for (size_t i = 0; i < n; i++) {
        c_del_stmt(comp, items[i]);
    }
}

// Leaves the loop through the blocks opened inside it. With a `try` inside a `with` inside the
// loop, the depth is 2, and both are unwound before the jump. Blocks around the loop are not
// counted, because start_loop recorded the level at its start. The break label is passed on with
// its flag.
static void compile_break_cont_stmt(compiler_t *comp, pns_t *pns) {
    uint16_t label = pns_kind(pns) == PN_break_stmt ? comp->break_label : comp->continue_label;
    if (label == LABEL_NONE) {
        compile_syntax_error(comp, (pv_parse_node_t)pns, PV_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    size_t depth = comp->cur_except_level - comp->break_continue_except_level;
    if (depth > PV_EMIT_MAX_UNWIND_DEPTH) {
        // The unwind count is 7 bits of UNWIND_JUMP's count byte.
        compile_syntax_error(comp, (pv_parse_node_t)pns, PV_ERROR_TEXT("too many nested blocks"));
        return;
    }
    pv_emit_bc_unwind_jump(comp->emit, label, depth);
}

static void compile_return_stmt(compiler_t *comp, pns_t *pns) {
    // A lambda contains no statements, so a function made by def is the one kind of scope in which
    // return is valid. Class bodies and the module are rejected here.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, (pv_parse_node_t)pns, PV_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (pv_parse_node_is_null(pns->nodes[0])) {
        pv_emit_bc_load_const_tok(comp->emit, PV_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    pv_emit_bc_return_value(comp->emit);
}

static void compile_yield_stmt(compiler_t *comp, pns_t *pns) {
    // The expression leaves the value that was sent into the generator, and a statement has no use
    // for it.
    compile_node(comp, pns->nodes[0]);
    pv_emit_bc_pop_top(comp->emit);
}

// The operand count selects the form: 0 re-raises the current exception, 1 raises the given one,
// and 2 is `raise x from y`, with the exception pushed before its cause.
static void compile_raise_stmt(compiler_t *comp, pns_t *pns) {
    pv_parse_node_t arg = pns->nodes[0];
    if (pv_parse_node_is_null(arg)) {
        pv_emit_bc_raise_varargs(comp->emit, 0);
    } else if (is_kind(arg, PN_raise_stmt_arg)) {
        compile_node(comp, to_pns(arg)->nodes[0]);
        compile_node(comp, to_pns(arg)->nodes[1]);
        pv_emit_bc_raise_varargs(comp->emit, 2);
    } else {
        compile_node(comp, arg);
        pv_emit_bc_raise_varargs(comp->emit, 1);
    }
}

// The qstr of a dotted name: its parts joined by "." in Python-stack memory.
static qstr dotted_name_qstr(compiler_t *comp, pv_parse_node_t pn) {
    // A single part is already a qstr and is returned as it is. Otherwise the length is the sum of
    // the parts plus n - 1 dots: `a.bc.d` has 4 letters and 2 dots, so 6 bytes without a NUL.
    pv_parse_node_t *parts;
    size_t n = node_items(&pn, PN_dotted_name, &parts);
    if (n == 1) {
        return leaf_qstr(parts[0]);
    }
    if (comp->pass == PV_PASS_SCOPE) {
        return PV_QSTRnull;  // not emitted in this pass
    }
    size_t len = n - 1;
    for (size_t i = 0; i < n; i++) {
        len += qstr_len(leaf_qstr(parts[i]));
    }
    // Checked before allocating, since a qstr cannot be longer. The empty name returned is not
    // used for anything, as the recorded error ends the compilation.
    if (len > QSTR_MAX_LEN) {
        compile_syntax_error(comp, pn, PV_ERROR_TEXT("name too long"));
        return PV_QSTR_;
    }
    char *buf = (char *)pv_pystack_alloc(len);
    char *p = buf;
    for (size_t i = 0; i < n; i++) {
        if (i) {
            *p++ = '.';
        }
        size_t l;
        const uint8_t *d = qstr_data(leaf_qstr(parts[i]), &l);
        memcpy(p, d, l);
        p += l;
    }
    qstr q = qstr_from_strn(buf, len);
    pv_pystack_free(buf);
    return q;
}

// Pushes the level 0 and None as the from-list for each module. With None, the default
// `__import__` returns the first component of a dotted name, and both branches below rely on that.
static void compile_import_name(compiler_t *comp, pns_t *pns) {
    pv_parse_node_t *items;
    size_t n = node_items(&pns->nodes[0], PN_dotted_as_names, &items);
    emit_t *emit = comp->emit;
    for (size_t i = 0; i < n; i++) {
        pv_parse_node_t pn = items[i];
        pv_parse_node_t pn_as = PV_PARSE_NODE_NULL;
        if (is_kind(pn, PN_dotted_as_name)) {
            pn_as = to_pns(pn)->nodes[1];
            pn = to_pns(pn)->nodes[0];
        }
        pv_emit_bc_load_const_small_int(emit, 0);
        pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
        pv_emit_bc_import(emit, dotted_name_qstr(comp, pn), PV_EMIT_IMPORT_NAME);
        pv_parse_node_t *parts;
        size_t n_parts = node_items(&pn, PN_dotted_name, &parts);
        if (pv_parse_node_is_null(pn_as)) {
            // `import a.b.c` binds only `a`, the module the import returned.
            compile_store_id(comp, leaf_qstr(parts[0]));
        } else {
            // For `import a.b.c as d` the import still returns `a`, so `.b` and `.c` are loaded
            // from it one after the other and the result is bound to d.
            for (size_t j = 1; j < n_parts; j++) {
                pv_emit_bc_attr(emit, leaf_qstr(parts[j]), PV_EMIT_ATTR_LOAD);
            }
            compile_store_id(comp, leaf_qstr(pn_as));
        }
    }
}

// The number of levels a relative import goes up. Three dots in a row arrive as one ellipsis
// token, so `from ....x` consists of an ellipsis and a period and gives 3 + 1 = 4.
static size_t count_periods(pv_parse_node_t pn) {
    pv_parse_node_t *toks;
    size_t n = node_items(&pn, PN_one_or_more_period_or_ellipsis, &toks);
    size_t level = 0;
    for (size_t i = 0; i < n; i++) {
        level += pv_parse_node_is_token_kind(toks[i], PV_TOKEN_ELLIPSIS) ? 3 : 1;
    }
    return level;
}

static void compile_import_from(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    pv_parse_node_t pn_from = pns->nodes[0];
    pv_parse_node_t pn_name = PV_PARSE_NODE_NULL;
    size_t level = 0;
    // The source has three shapes: dots and a name (`from ..pkg`), dots alone (`from .`), or a
    // plain name, which leaves the level at 0.
    if (is_kind(pn_from, PN_import_from_2b)) {
        level = count_periods(to_pns(pn_from)->nodes[0]);
        pn_name = to_pns(pn_from)->nodes[1];
    } else if (pv_parse_node_is_token(pn_from) || is_kind(pn_from, PN_one_or_more_period_or_ellipsis)) {
        level = count_periods(pn_from);
    } else {
        pn_name = pn_from;
    }
    // With dots alone the module name is empty, and the level by itself says which package is
    // meant.
    qstr module = pv_parse_node_is_null(pn_name) ? (qstr)PV_QSTR_ : dotted_name_qstr(comp, pn_name);
    pv_parse_node_t what = pns->nodes[1];
    if (pv_parse_node_is_token_kind(what, PV_TOKEN_OP_STAR)) {
        // The names of a function have to be known when its scope is compiled, which a star import
        // cannot provide.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (pv_parse_node_t)pns, PV_ERROR_TEXT("import * not at module level"));
            return;
        }
        pv_emit_bc_load_const_small_int(emit, (pv_int_t)level);
        pv_emit_bc_load_const_str(emit, PV_QSTR__star_);
        pv_emit_bc_build(emit, 1, PV_EMIT_BUILD_TUPLE);
        pv_emit_bc_import(emit, module, PV_EMIT_IMPORT_NAME);
        pv_emit_bc_import(emit, PV_QSTRnull, PV_EMIT_IMPORT_STAR);
        return;
    }
    pv_parse_node_t *names;
    size_t n = node_items(&what, PN_import_as_names, &names);
    // Level and tuple of names are pushed as the from-list. As it is not None, the default
    // `__import__` returns the innermost module rather than the first, so `from a.b import c`
    // looks c up in `a.b`.
    pv_emit_bc_load_const_small_int(emit, (pv_int_t)level);
    for (size_t i = 0; i < n; i++) {
        pv_emit_bc_load_const_str(emit, leaf_qstr(to_pns(names[i])->nodes[0]));
    }
    pv_emit_bc_build(emit, n, PV_EMIT_BUILD_TUPLE);
    pv_emit_bc_import(emit, module, PV_EMIT_IMPORT_NAME);
    for (size_t i = 0; i < n; i++) {
        pns_t *item = to_pns(names[i]);
        qstr name = leaf_qstr(item->nodes[0]);
        // Each step takes an attribute and leaves the module beneath it for the next name. The
        // final pop removes the module.
        pv_emit_bc_import(emit, name, PV_EMIT_IMPORT_FROM);
        compile_store_id(comp, pv_parse_node_is_null(item->nodes[1]) ? name : leaf_qstr(item->nodes[1]));
    }
    pv_emit_bc_pop_top(emit);
}

// A name that the statement itself has just added is undecided, and a repeated `global x` finds it
// already explicit; both are accepted. Another kind means that the scope used or bound the name
// earlier, which is an error. The module's own entry, if there is one, is marked in the same way,
// so that both treat the name alike.
static void compile_declare_global(compiler_t *comp, pv_parse_node_t pn, id_info_t *id) {
    if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, PV_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    id_info_t *module_id = scope_find_global(comp->scope_cur, id->qst);
    if (module_id != nullptr) {
        module_id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

static void compile_declare_nonlocal(compiler_t *comp, pv_parse_node_t pn, id_info_t *id) {
    if (id->kind == ID_INFO_KIND_UNDECIDED) {
        // The lookup in the enclosing scopes works on names taken for implicit globals, so the
        // name is given that kind for the moment. If it still has it afterwards, no enclosing
        // function binds the name. At this point the parent's scan is finished, so bindings
        // further down in the parent count as well.
        id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        scope_check_to_close_over(comp->scope_cur, id);
        if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, PV_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, PV_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

// The declarations emit no code. They settle the kinds in the scope's identifier table, where the
// later passes find them, so only the scope pass acts.
static void compile_global_nonlocal_stmt(compiler_t *comp, pns_t *pns) {
    if (comp->pass != PV_PASS_SCOPE) {
        return;
    }
    bool is_global = pns_kind(pns) == PN_global_stmt;
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, (pv_parse_node_t)pns, PV_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    pv_parse_node_t *names;
    size_t n = node_items(&pns->nodes[0], PN_name_list, &names);
    for (size_t i = 0; i < n; i++) {
        id_info_t *id = scope_find_or_add_id(comp->scope_cur, leaf_qstr(names[i]), ID_INFO_KIND_UNDECIDED);
        if (is_global) {
            compile_declare_global(comp, (pv_parse_node_t)pns, id);
        } else {
            compile_declare_nonlocal(comp, (pv_parse_node_t)pns, id);
        }
    }
}

static void compile_assert_stmt(compiler_t *comp, pns_t *pns) {
    // With optimisation on, the condition is neither evaluated nor scanned for names. This is read
    // again in each pass, so the level must stay the same during a compilation; otherwise the
    // label taken below would shift the following numbers.
    if (pv_compile_optimise_level() != 0) {
        return;
    }
    uint16_t l_end = comp_next_label(comp);
    // A true condition skips the raise. Otherwise AssertionError is raised, called with the
    // message if there is one; the message expression is therefore evaluated on failure only.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    pv_emit_bc_load_global(comp->emit, PV_QSTR_AssertionError, PV_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!pv_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        pv_emit_bc_call_function(comp->emit, 1, 0, false);
    }
    pv_emit_bc_raise_varargs(comp->emit, 1);
    pv_emit_bc_label_assign(comp->emit, l_end);
}

// Emits the clauses one after the other, each with its own l_fail that leads to the next test,
// while finished bodies jump to l_done. The else body comes last and needs no test; when it is
// absent its node is null and compiles to nothing.
static void compile_if_stmt(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    uint16_t l_done = comp_next_label(comp);
    pv_parse_node_t *elifs;
    size_t n_elif = node_items(&pns->nodes[2], PN_if_stmt_elif_list, &elifs);
    bool has_else = !pv_parse_node_is_null(pns->nodes[3]);
    // Clause 0 is the if, then the elifs.
    for (size_t i = 0; i <= n_elif; i++) {
        pv_parse_node_t cond = i == 0 ? pns->nodes[0] : to_pns(elifs[i - 1])->nodes[0];
        pv_parse_node_t body = i == 0 ? pns->nodes[1] : to_pns(elifs[i - 1])->nodes[1];
        // The body of a constant false clause is skipped in the scope pass too, so names assigned
        // there do not become names of this scope.
        if (pv_parse_node_is_const_false(cond)) {
            continue;
        }
        uint16_t l_fail = comp_next_label(comp);
        c_if_cond(comp, cond, false, l_fail);
        compile_node(comp, body);
        // The clauses after a constant true one cannot be reached, so they are dropped together
        // with the else body. c_if_cond emitted no jump for this condition, hence l_fail stays
        // unused.
        if (pv_parse_node_is_const_true(cond)) {
            pv_emit_bc_label_assign(emit, l_done);
            return;
        }
        // The last body, if no else follows, runs straight into l_done and needs no jump.
        if (i < n_elif || has_else) {
            pv_emit_bc_jump(emit, l_done);
        }
        pv_emit_bc_label_assign(emit, l_fail);
    }
    compile_node(comp, pns->nodes[3]);
    pv_emit_bc_label_assign(emit, l_done);
}

// What an outer loop needs back when an inner one ends. It lives in the native frame of the loop's
// compile function, so the nesting of loops follows the recursion.
struct loop_save_t {
    uint16_t break_label, continue_label, except_level;
};

// Sets up the targets for break and continue and returns the previous ones for end_loop.
// break_flags tells the emitter what a break leaves on the stack. The exception level is noted
// here, so blocks opened later count as inside the loop.
static loop_save_t start_loop(compiler_t *comp, uint16_t break_flags) {
    loop_save_t save = {comp->break_label, comp->continue_label, comp->break_continue_except_level};
    comp->break_label = comp_next_label(comp) | break_flags;
    comp->continue_label = comp_next_label(comp);
    comp->break_continue_except_level = comp->cur_except_level;
    return save;
}

// Must run before the loop's else body is compiled: a break or continue in that body belongs to
// the loop around it.
static void end_loop(compiler_t *comp, const loop_save_t &save) {
    comp->break_label = save.break_label;
    comp->continue_label = save.continue_label;
    comp->break_continue_except_level = save.except_level;
}

// Places the test at the bottom, so a round costs one conditional jump: jump to l_continue, l_top,
// body, l_continue, test that jumps to l_top. The else body follows the test and runs when it
// fails, while a break lands behind it.
static void compile_while_stmt(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    loop_save_t save = start_loop(comp, 0);
    uint16_t l_break = comp->break_label, l_continue = comp->continue_label;
    // `while False` emits no loop, and names in its body are not registered. Its else body still
    // runs.
    if (!pv_parse_node_is_const_false(pns->nodes[0])) {
        uint16_t l_top = comp_next_label(comp);
        // With a constant true condition there is no test to enter by, so control falls directly
        // into the body, and the jump back at the bottom is unconditional.
        if (!pv_parse_node_is_const_true(pns->nodes[0])) {
            pv_emit_bc_jump(emit, l_continue);
        }
        pv_emit_bc_label_assign(emit, l_top);
        compile_node(comp, pns->nodes[1]);
        pv_emit_bc_label_assign(emit, l_continue);
        c_if_cond(comp, pns->nodes[0], true, l_top);
    }
    end_loop(comp, save);
    compile_node(comp, pns->nodes[2]);
    pv_emit_bc_label_assign(emit, l_break);
}

// for over range(...) with plain arguments: a counter on the stack, no range object.
static bool for_range_args(pv_parse_node_t pn_iter, pv_parse_node_t **args, size_t *n_args) {
    // Accepts exactly `range(...)` with one to three positional arguments and no further trailer.
    // Starred, keyword and generator arguments are refused because their number or meaning is not
    // known here. When it returns false, args and n_args are left unset.
    if (!is_kind(pn_iter, PN_atom_expr_normal)) {
        return false;
    }
    pns_t *pns = to_pns(pn_iter);
    if (!is_id(pns->nodes[0], PV_QSTR_range) || !is_kind(pns->nodes[1], PN_trailer_paren)) {
        return false;
    }
    pv_parse_node_t *a;
    size_t n = node_items(&to_pns(pns->nodes[1])->nodes[0], PN_arglist, &a);
    if (n < 1 || n > 3) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if (is_kind(a[i], PN_arglist_star) || is_kind(a[i], PN_arglist_dbl_star) || is_kind(a[i], PN_argument)) {
            return false;
        }
    }
    // The sign of the step decides whether the loop compares with less or more, so it must be a
    // constant. A step of 0 is left to the general loop, where range itself deals with it.
    if (n == 3 && (!pv_parse_node_is_small_int(a[2]) || pv_parse_node_leaf_small_int(a[2]) == 0)) {
        return false;
    }
    *args = a;
    *n_args = n;
    return true;
}

// Keeps the counter on the stack, above the end value if that is not a constant. `for i in
// range(3)` pushes 0 and jumps to the test; 0, 1 and 2 are less than 3 and enter the body, then 3
// fails the test and is popped. Step 1 and start 0 are filled in when not given.
static void compile_for_stmt_optimised_range(compiler_t *comp, pns_t *pns, pv_parse_node_t *args, size_t n_args) {
    emit_t *emit = comp->emit;
    pv_parse_node_t pn_start = n_args >= 2 ? args[0] : pv_parse_node_new_small_int(0);
    pv_parse_node_t pn_end = n_args >= 2 ? args[1] : args[0];
    pv_int_t step = n_args == 3 ? pv_parse_node_leaf_small_int(args[2]) : 1;
    loop_save_t save = start_loop(comp, 0);
    uint16_t l_break = comp->break_label, l_continue = comp->continue_label;
    uint16_t l_top = comp_next_label(comp);
    uint16_t l_test = comp_next_label(comp);
    bool end_is_const = pv_parse_node_is_small_int(pn_end);
    int n_kept = end_is_const ? 1 : 2;  // the counter, and the end value when not constant
    if (!end_is_const) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    pv_emit_bc_jump(emit, l_test);
    pv_emit_bc_label_assign(emit, l_top);
    // The loop variable receives a copy, so assigning to it in the body does not disturb the
    // count.
    pv_emit_bc_dup_top(emit);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    pv_emit_bc_label_assign(emit, l_continue);
    // continue lands here, not at the test, as the step has to be added first.
    pv_emit_bc_load_const_small_int(emit, step);
    pv_emit_bc_binary_op(emit, PV_BINARY_OP_INPLACE_ADD);
    pv_emit_bc_label_assign(emit, l_test);
    if (end_is_const) {
        pv_emit_bc_dup_top(emit);
        compile_node(comp, pn_end);
    } else {
        // The stack holds end and counter. Duplicating both and swapping the upper pair gives end,
        // counter, counter, end, so that the comparison reads counter against end and the lower
        // two survive for the next round.
        pv_emit_bc_dup_top_two(emit);
        pv_emit_bc_rot_two(emit);
    }
    // A negative step counts down: `range(3, 0, -1)` goes on while the counter is more than 0,
    // giving 3, 2, 1.
    pv_emit_bc_binary_op(emit, step > 0 ? PV_BINARY_OP_LESS : PV_BINARY_OP_MORE);
    pv_emit_bc_pop_jump_if(emit, true, l_top);
    end_loop(comp, save);
    uint16_t l_end = 0;
    bool has_else = !pv_parse_node_is_null(pns->nodes[3]);
    if (has_else) {
        // The loop has ended normally here, and its words are removed before the else body, which
        // may itself leave the surrounding loop. A break skips this part and arrives at l_break
        // with the words still in place, so they are popped there as well.
        for (int i = 0; i < n_kept; i++) {
            pv_emit_bc_pop_top(emit);
        }
        compile_node(comp, pns->nodes[3]);
        l_end = comp_next_label(comp);
        pv_emit_bc_jump(emit, l_end);
        pv_emit_bc_adjust_stack_size(emit, n_kept);  // a break arrives with them
    }
    pv_emit_bc_label_assign(emit, l_break);
    for (int i = 0; i < n_kept; i++) {
        pv_emit_bc_pop_top(emit);
    }
    if (has_else) {
        pv_emit_bc_label_assign(emit, l_end);
    }
}

// Compiles a for loop over an iterator kept on the stack, or over a bare counter when the target
// is a single name and the iterable a simple range call. l_continue is the step to the next item,
// l_end is reached when the iterator runs out, and l_break lies behind the else body.
static void compile_for_stmt(compiler_t *comp, pns_t *pns) {
    pv_parse_node_t *range_args;
    size_t n_range_args;
    if (pv_parse_node_is_id(pns->nodes[0]) && for_range_args(pns->nodes[1], &range_args, &n_range_args)) {
        compile_for_stmt_optimised_range(comp, pns, range_args, n_range_args);
        return;
    }
    emit_t *emit = comp->emit;
    // A break jumps past for_iter_end and would leave the iterator's words on the stack; the flag
    // has the jump drop them. The mask below recovers the bare label number that label_assign
    // needs.
    loop_save_t save = start_loop(comp, PV_EMIT_BREAK_FROM_FOR);
    uint16_t l_break = comp->break_label & PV_EMIT_LABEL_MASK, l_continue = comp->continue_label;
    uint16_t l_end = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);
    pv_emit_bc_get_iter(emit, true);
    pv_emit_bc_label_assign(emit, l_continue);
    pv_emit_bc_for_iter(emit, l_end);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    pv_emit_bc_jump(emit, l_continue);
    pv_emit_bc_label_assign(emit, l_end);
    pv_emit_bc_for_iter_end(emit);
    end_loop(comp, save);
    compile_node(comp, pns->nodes[3]);
    pv_emit_bc_label_assign(emit, l_break);
}

// Lays out the body, a dispatch over the handlers and the else body under one except block. After
// an undisturbed body control goes to l_else; an exception enters at l1 with the exception on the
// stack, and each handler tests it and passes it on to l_next if it does not match. Finished
// handlers go to l_done, behind the else body.
static void compile_try_except(compiler_t *comp, pv_parse_node_t pn_body, size_t n_except, pv_parse_node_t *handlers,
                               pv_parse_node_t pn_else) {
    emit_t *emit = comp->emit;
    uint16_t l1 = comp_next_label(comp);
    uint16_t l_else = comp_next_label(comp);
    compile_increase_except_level(comp, l1, PV_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    pv_emit_bc_pop_except_jump(emit, l_else);
    pv_emit_bc_label_assign(emit, l1);
    pv_emit_bc_start_except_handler(emit);
    uint16_t l_done = comp_next_label(comp);
    for (size_t i = 0; i < n_except; i++) {
        pns_t *handler = to_pns(handlers[i]);
        uint16_t l_next = comp_next_label(comp);
        pv_parse_node_t pn_exc = handler->nodes[0];
        qstr local = PV_QSTRnull;
        uint16_t l_clean = 0;
        if (pv_parse_node_is_null(pn_exc)) {
            // A handler without a class accepts everything, so those after it could not be
            // reached. The block level is lowered on this way out to keep the count balanced.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, handlers[i], PV_ERROR_TEXT("default 'except' must be last"));
                compile_decrease_except_level(comp);
                return;
            }
            pv_emit_bc_pop_top(emit);
        } else {
            if (is_kind(pn_exc, PN_try_stmt_as_name)) {
                local = leaf_qstr(to_pns(pn_exc)->nodes[1]);
                pn_exc = to_pns(pn_exc)->nodes[0];
            }
            // The test consumes one copy; the other is bound to the name or popped in this
            // handler, or remains for the next one if the test fails.
            pv_emit_bc_dup_top(emit);
            compile_node(comp, pn_exc);
            pv_emit_bc_binary_op(emit, PV_BINARY_OP_EXCEPTION_MATCH);
            pv_emit_bc_pop_jump_if(emit, false, l_next);
            if (local != PV_QSTRnull) {
                compile_store_id(comp, local);
                l_clean = comp_next_label(comp);
                // A handler with a name gets a finally block of its own, so that the name is
                // removed even when the handler returns, breaks or raises.
                compile_increase_except_level(comp, l_clean, PV_EMIT_SETUP_BLOCK_FINALLY);
            } else {
                pv_emit_bc_pop_top(emit);
            }
        }
        compile_node(comp, handler->nodes[1]);
        if (local != PV_QSTRnull) {
            // The name is unbound after the handler, however it is left.
            pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
            pv_emit_bc_label_assign(emit, l_clean);
            // None is stored before the delete because the handler may already have deleted the
            // name itself, and deleting an unbound name would raise.
            pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
            compile_store_id(comp, local);
            compile_delete_id(comp, local);
            compile_decrease_except_level(comp);
        }
        pv_emit_bc_pop_except_jump(emit, l_done);
        pv_emit_bc_label_assign(emit, l_next);
        pv_emit_bc_adjust_stack_size(emit, 1);  // the exception is still there
    }
    // Reached when no handler matched. The exception is still on the stack, and closing the block
    // lets it go on.
    pv_emit_bc_end_except_handler(emit);
    compile_decrease_except_level(comp);
    pv_emit_bc_label_assign(emit, l_else);
    // The else body is compiled after the except block has been closed, so an exception raised in
    // it does not reach the handlers above.
    compile_node(comp, pn_else);
    pv_emit_bc_label_assign(emit, l_done);
}

// Wraps the whole try/except, handlers and else body included, in a finally block, so that the
// final body runs whichever part is left. The normal path pushes None before entering it; at the
// end of the block that stands for nothing to resume.
static void compile_try_finally(compiler_t *comp, pv_parse_node_t pn_body, size_t n_except, pv_parse_node_t *handlers,
                                pv_parse_node_t pn_else, pv_parse_node_t pn_finally) {
    emit_t *emit = comp->emit;
    uint16_t l_fin = comp_next_label(comp);
    compile_increase_except_level(comp, l_fin, PV_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        compile_node(comp, pn_body);
    } else {
        compile_try_except(comp, pn_body, n_except, handlers, pn_else);
    }
    pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
    pv_emit_bc_label_assign(emit, l_fin);
    // The handler may hold an unwind or return in progress (two words), not one.
    pv_emit_bc_adjust_stack_size(emit, 1);
    compile_node(comp, pn_finally);
    pv_emit_bc_adjust_stack_size(emit, -1);
    compile_decrease_except_level(comp);
}

static void compile_try_stmt(compiler_t *comp, pns_t *pns) {
    // Node 1 has three shapes: a finally alone, a group of handlers with else and finally (either
    // of which may be null), or just the handlers.
    pv_parse_node_t pn2 = pns->nodes[1];
    pv_parse_node_t *handlers;
    if (is_kind(pn2, PN_try_stmt_finally)) {
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, PV_PARSE_NODE_NULL, to_pns(pn2)->nodes[0]);
    } else if (is_kind(pn2, PN_try_stmt_except_and_more)) {
        pns_t *more = to_pns(pn2);
        size_t n = node_items(&more->nodes[0], PN_try_stmt_except_list, &handlers);
        if (pv_parse_node_is_null(more->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n, handlers, more->nodes[1]);
        } else {
            compile_try_finally(comp, pns->nodes[0], n, handlers, more->nodes[1], to_pns(more->nodes[2])->nodes[0]);
        }
    } else {
        size_t n = node_items(&pns->nodes[1], PN_try_stmt_except_list, &handlers);
        compile_try_except(comp, pns->nodes[0], n, handlers, PV_PARSE_NODE_NULL);
    }
}

// Compiles the items by recursion: `with a, b:` becomes b nested inside a, so b is left first.
// With no items left, the body itself is compiled.
static void compile_with_stmt_helper(compiler_t *comp, size_t n, pv_parse_node_t *items, pv_parse_node_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    emit_t *emit = comp->emit;
    uint16_t l_end = comp_next_label(comp);
    pv_parse_node_t item = items[0];
    if (is_kind(item, PN_with_item)) {
        compile_node(comp, to_pns(item)->nodes[0]);
        // The block is opened before the target is assigned, so the manager is left properly even
        // if the assignment raises. The entered value is on the stack at that point and is either
        // stored or popped.
        compile_increase_except_level(comp, l_end, PV_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, to_pns(item)->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, item);
        compile_increase_except_level(comp, l_end, PV_EMIT_SETUP_BLOCK_WITH);
        pv_emit_bc_pop_top(emit);
    }
    compile_with_stmt_helper(comp, n - 1, items + 1, body);
    // None marks a normal exit for the cleanup; an exception arrives at l_end with itself in that
    // place.
    pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
    pv_emit_bc_with_cleanup(emit, l_end);
    compile_decrease_except_level(comp);
}

static void compile_with_stmt(compiler_t *comp, pns_t *pns) {
    pv_parse_node_t *items;
    size_t n = node_items(&pns->nodes[0], PN_with_stmt_list, &items);
    compile_with_stmt_helper(comp, n, items, pns->nodes[1]);
}

// The await operation of the async statements: call the method and delegate to it.
static void compile_await_method(compiler_t *comp, qstr method) {
    // Replaces the object on top of the stack by the awaited result of calling its method. None is
    // the first value sent into the iterator being delegated to.
    emit_t *emit = comp->emit;
    pv_emit_bc_load_method(emit, method, false);
    pv_emit_bc_call_method(emit, 0, 0, false);
    pv_emit_bc_get_iter(emit, false);
    pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
    pv_emit_bc_yield(emit, PV_EMIT_YIELD_FROM);
}

// Keeps the asynchronous iterator on the stack and awaits its `__anext__` in each round. The
// except block covers only the fetch and the store into the target, not the body, so a
// StopAsyncIteration raised by the body is not mistaken for the end of the loop.
static void compile_async_for_stmt(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    uint16_t l_else = comp_next_label(comp);
    uint16_t l_handler = comp_next_label(comp);
    uint16_t l_body = comp_next_label(comp);
    uint16_t l_notstop = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);
    pv_emit_bc_load_method(emit, PV_QSTR___aiter__, false);
    pv_emit_bc_call_method(emit, 0, 0, false);
    loop_save_t save = start_loop(comp, 0);
    uint16_t l_break = comp->break_label, l_continue = comp->continue_label;
    pv_emit_bc_label_assign(emit, l_continue);
    compile_increase_except_level(comp, l_handler, PV_EMIT_SETUP_BLOCK_EXCEPT);
    // The await consumes its object, so a copy is used and the iterator stays for the next round.
    pv_emit_bc_dup_top(emit);
    compile_await_method(comp, PV_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    pv_emit_bc_pop_except_jump(emit, l_body);
    pv_emit_bc_label_assign(emit, l_handler);
    pv_emit_bc_adjust_stack_size(emit, 1);  // the exception
    pv_emit_bc_dup_top(emit);
    pv_emit_bc_load_global(emit, PV_QSTR_StopAsyncIteration, PV_EMIT_IDOP_GLOBAL_GLOBAL);
    pv_emit_bc_binary_op(emit, PV_BINARY_OP_EXCEPTION_MATCH);
    // StopAsyncIteration ends the loop by way of the else body. Another exception is still on the
    // stack at l_notstop, where closing the block passes it on.
    pv_emit_bc_pop_jump_if(emit, false, l_notstop);
    pv_emit_bc_pop_top(emit);
    pv_emit_bc_pop_except_jump(emit, l_else);
    pv_emit_bc_label_assign(emit, l_notstop);
    pv_emit_bc_adjust_stack_size(emit, 1);
    compile_decrease_except_level(comp);
    pv_emit_bc_label_assign(emit, l_body);
    compile_node(comp, pns->nodes[2]);
    pv_emit_bc_jump(emit, l_continue);
    end_loop(comp, save);
    pv_emit_bc_label_assign(emit, l_else);
    compile_node(comp, pns->nodes[3]);
    pv_emit_bc_label_assign(emit, l_break);
    // The iterator is one plain word and is popped here for both ways out, after the else body and
    // after a break. That is why start_loop was given no break flag.
    pv_emit_bc_pop_top(emit);
}

// Awaits `__aenter__`, runs the body in a finally block and awaits `__aexit__`. There are three
// ways out of the body: normal, with an exception, or with a return or unwinding jump in progress.
// The handler tells them apart by what lies above the manager on the stack. As in the plain with
// statement, several items nest by recursion.
static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, pv_parse_node_t *items, pv_parse_node_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    emit_t *emit = comp->emit;
    uint16_t l_fin = comp_next_label(comp);
    uint16_t l_noexc = comp_next_label(comp);
    uint16_t l_ret = comp_next_label(comp);
    uint16_t l_done = comp_next_label(comp);
    pv_parse_node_t item = items[0];
    pv_parse_node_t target = PV_PARSE_NODE_NULL;
    if (is_kind(item, PN_with_item)) {
        target = to_pns(item)->nodes[1];
        item = to_pns(item)->nodes[0];
    }
    compile_node(comp, item);
    // One copy is used up by `__aenter__`; the other stays beneath the body for `__aexit__`.
    pv_emit_bc_dup_top(emit);
    compile_await_method(comp, PV_QSTR___aenter__);
    if (pv_parse_node_is_null(target)) {
        pv_emit_bc_pop_top(emit);
    } else {
        c_assign(comp, target, ASSIGN_STORE);
    }
    compile_increase_except_level(comp, l_fin, PV_EMIT_SETUP_BLOCK_FINALLY);
    // Makes room, while the body is compiled, for the words that a return or unwinding jump puts
    // on the stack. It only changes the emitter's count and is taken back after the body.
    pv_emit_bc_adjust_stack_size(emit, 3);
    compile_async_with_stmt_helper(comp, n - 1, items + 1, body);
    pv_emit_bc_adjust_stack_size(emit, -3);
    // Normal exit: the stack becomes None, manager, the same shape as in the unwinding case once
    // it has been rotated, so both share the call at l_noexc.
    pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
    pv_emit_bc_rot_two(emit);
    pv_emit_bc_jump(emit, l_noexc);
    pv_emit_bc_label_assign(emit, l_fin);
    // Here the stack is the manager with either an exception above it or the two words of a
    // pending return or jump. Only the first matches BaseException.
    pv_emit_bc_dup_top(emit);
    pv_emit_bc_load_global(emit, PV_QSTR_BaseException, PV_EMIT_IDOP_GLOBAL_GLOBAL);
    pv_emit_bc_binary_op(emit, PV_BINARY_OP_EXCEPTION_MATCH);
    pv_emit_bc_pop_jump_if(emit, false, l_ret);
    // From manager, exception the three steps make exception, exception, manager. The lowest copy
    // is kept for the outcome and the manager is on top for the method lookup.
    pv_emit_bc_dup_top(emit);
    pv_emit_bc_rot_three(emit);
    pv_emit_bc_rot_two(emit);
    pv_emit_bc_load_method(emit, PV_QSTR___aexit__, false);
    // The lookup gives exception, method, self; rotating twice brings the exception above them as
    // an argument. Duplicating it, loading `__class__` and swapping then forms the arguments type,
    // exception, with None for the traceback.
    pv_emit_bc_rot_three(emit);
    pv_emit_bc_rot_three(emit);
    pv_emit_bc_dup_top(emit);
    pv_emit_bc_attr(emit, PV_QSTR___class__, PV_EMIT_ATTR_LOAD);
    pv_emit_bc_rot_two(emit);
    pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
    pv_emit_bc_call_method(emit, 3, 0, false);
    pv_emit_bc_get_iter(emit, false);
    pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
    pv_emit_bc_yield(emit, PV_EMIT_YIELD_FROM);
    // A false result leaves the exception on the stack, and the end of the block raises it again.
    // A true result replaces it by None, which ends the block quietly.
    pv_emit_bc_pop_jump_if(emit, false, l_done);
    pv_emit_bc_pop_top(emit);
    pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
    pv_emit_bc_jump(emit, l_done);
    pv_emit_bc_adjust_stack_size(emit, 2);
    pv_emit_bc_label_assign(emit, l_ret);
    // Two rotations turn manager, word, word into word, word, manager, so the pending return or
    // jump lies undisturbed below the call and is resumed at the end of the block.
    pv_emit_bc_rot_three(emit);
    pv_emit_bc_rot_three(emit);
    pv_emit_bc_label_assign(emit, l_noexc);
    pv_emit_bc_load_method(emit, PV_QSTR___aexit__, false);
    // No exception is being handled on this path, so the three arguments of `__aexit__` are None.
    pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
    pv_emit_bc_dup_top(emit);
    pv_emit_bc_dup_top(emit);
    pv_emit_bc_call_method(emit, 3, 0, false);
    pv_emit_bc_get_iter(emit, false);
    pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
    pv_emit_bc_yield(emit, PV_EMIT_YIELD_FROM);
    pv_emit_bc_pop_top(emit);
    pv_emit_bc_adjust_stack_size(emit, -1);
    pv_emit_bc_label_assign(emit, l_done);
    compile_decrease_except_level(comp);
}

static void compile_async_stmt(compiler_t *comp, pns_t *pns) {
    pns_t *inner = to_pns(pns->nodes[0]);
    if (pns_kind(inner) == PN_funcdef) {
        qstr name = compile_funcdef_helper(comp, inner, comp->scope_cur->emit_options);
        mark_async(comp, inner);
        compile_store_id(comp, name);
        return;
    }
    // The flag was set by mark_async before this body was scanned, so it is valid already in the
    // scope pass.
    if (!(comp->scope_cur->scope_flags & PV_SCOPE_IS_GENERATOR)) {
        compile_syntax_error(comp, pns->nodes[0], PV_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (pns_kind(inner) == PN_for_stmt) {
        compile_async_for_stmt(comp, inner);
    } else {
        pv_parse_node_t *items;
        size_t n = node_items(&inner->nodes[0], PN_with_stmt_list, &items);
        compile_async_with_stmt_helper(comp, n, items, inner->nodes[1]);
    }
}

// ---- expressions -------------------------------------------------------------------------

static void compile_namedexpr_helper(compiler_t *comp, pv_parse_node_t pn_target, pv_parse_node_t pn_value) {
    // Leaves the value as the result of the expression: it is duplicated and one copy is stored.
    // Inside a comprehension the name belongs to the scope around it, so in a function `[y := x
    // for x in l]` makes y a variable of that function and a free variable of the comprehension.
    if (!pv_parse_node_is_id(pn_target)) {
        compile_syntax_error(comp, pn_target, PV_ERROR_TEXT("can't assign to expression"));
        return;
    }
    compile_node(comp, pn_value);
    pv_emit_bc_dup_top(comp->emit);
    qstr qst = leaf_qstr(pn_target);
    scope_t *cur = comp->scope_cur;
    // The range test relies on the comprehension kinds being adjacent in scope_kind_t, from
    // SCOPE_LIST_COMP to SCOPE_GEN_EXPR. Nested comprehensions are climbed one by one until
    // another kind of scope is found.
    if (comp->pass == PV_PASS_SCOPE && cur->kind >= SCOPE_LIST_COMP && cur->kind <= SCOPE_GEN_EXPR) {
        // The target binds in the scope around the comprehension(s).
        scope_t *outer = cur->parent;
        while (outer->kind >= SCOPE_LIST_COMP && outer->kind <= SCOPE_GEN_EXPR) {
            outer = outer->parent;
        }
        id_info_t *id_outer = pv_emit_common_get_id_for_modification(outer, qst);
        if (id_outer->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            scope_find_or_add_id(cur, qst, ID_INFO_KIND_GLOBAL_EXPLICIT)->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        } else {
            id_info_t *id = scope_find_or_add_id(cur, qst, ID_INFO_KIND_UNDECIDED);
            // The comprehension may have read the name before this assignment, which registered it
            // as an implicit global. Going back to undecided lets the declaration functions below
            // accept it instead of reporting a redefinition.
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                id->kind = ID_INFO_KIND_UNDECIDED;
            }
            if (outer->kind == SCOPE_MODULE) {
                compile_declare_global(comp, pn_target, id);
            } else {
                compile_declare_nonlocal(comp, pn_target, id);
            }
        }
    }
    compile_store_id(comp, qst);
}

static void compile_namedexpr(compiler_t *comp, pns_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

// Tests the condition, which is stored in the else part, before either value is compiled. Both
// branches leave one value at l_end.
static void compile_test_if_expr(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    pns_t *pns_else = to_pns(pns->nodes[1]);
    uint16_t l_fail = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    pv_emit_bc_jump(emit, l_end);
    pv_emit_bc_label_assign(emit, l_fail);
    pv_emit_bc_adjust_stack_size(emit, -1);  // the other branch's value
    compile_node(comp, pns_else->nodes[1]);
    pv_emit_bc_label_assign(emit, l_end);
}

static void compile_lambdef(compiler_t *comp, pns_t *pns) {
    // As for a def, the scope pass creates the scope and keeps it in a node slot, here node 2, for
    // the later passes.
    if (comp->pass == PV_PASS_SCOPE) {
        pns->nodes[2] = (pv_parse_node_t)scope_new_and_link(comp, SCOPE_LAMBDA, (pv_parse_node_t)pns,
                                                             comp->scope_cur->emit_options);
    }
    compile_funcdef_lambdef(comp, (pv_parse_node_t)pns, (scope_t *)pns->nodes[2], pns->nodes[0], PN_varargslist);
}

// The result is the deciding operand, not a truth value. In `a or b` a true `a` stays on the stack
// and jumps to l_end; otherwise it is popped and `b` becomes the result. `and` stops at the first
// false operand in the same way.
static void compile_or_and_test(compiler_t *comp, pns_t *pns) {
    bool is_or = pns_kind(pns) == PN_or_test;
    uint16_t l_end = comp_next_label(comp);
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            pv_emit_bc_jump_if_or_pop(comp->emit, is_or, l_end);
        }
    }
    pv_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_not_test_2(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    pv_emit_bc_unary_op(comp->emit, PV_UNARY_OP_NOT);
}

static pv_binary_op_t comparison_op(pv_parse_node_t pn_op) {
    if (pv_parse_node_is_token(pn_op)) {
        size_t tok = pv_parse_node_leaf_arg(pn_op);
        if (tok == PV_TOKEN_KW_IN) {
            return PV_BINARY_OP_IN;
        }
        // < > == <= >= != are the comparison operations 0-5, in token order.
        return (pv_binary_op_t)(tok - PV_TOKEN_OP_LESS);
    }
    pns_t *pns = to_pns(pn_op);
    if (pns_kind(pns) == PN_comp_op_not_in) {
        return PV_BINARY_OP_NOT_IN;
    }
    return pv_parse_node_is_null(pns->nodes[0]) ? PV_BINARY_OP_IS : PV_BINARY_OP_IS_NOT;
}

// The nodes alternate operands and operators, so a chain has more than three: `a < b < c` has
// five. A chain stops at the first false comparison, and a middle operand is evaluated once, with
// a copy kept below for the next test.
static void compile_comparison(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    size_t n = pns_num(pns);
    bool chain = n > 3;
    uint16_t l_fail = chain ? comp_next_label(comp) : 0;
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n; i += 2) {
        bool last = i + 2 >= n;
        compile_node(comp, pns->nodes[i + 1]);
        if (!last) {
            // With a, b on the stack, duplicating and rotating gives b, a, b. The comparison
            // consumes the upper two and leaves b, result. If the result is true it is popped and
            // b is the left operand of the next comparison.
            pv_emit_bc_dup_top(emit);
            pv_emit_bc_rot_three(emit);
        }
        pv_emit_bc_binary_op(emit, comparison_op(pns->nodes[i]));
        if (!last) {
            pv_emit_bc_jump_if_or_pop(emit, false, l_fail);
        }
    }
    if (chain) {
        uint16_t l_end = comp_next_label(comp);
        pv_emit_bc_jump(emit, l_end);
        pv_emit_bc_label_assign(emit, l_fail);
        pv_emit_bc_adjust_stack_size(emit, 1);  // the operand kept for the next test
        // A failed comparison arrives with the kept operand under the false result; swapping and
        // popping leaves the result alone, as on the normal path.
        pv_emit_bc_rot_two(emit);
        pv_emit_bc_pop_top(emit);
        pv_emit_bc_label_assign(emit, l_end);
    }
}

static void compile_star_expr(compiler_t *comp, pns_t *pns) {
    // Starred assignment targets and call arguments are opened by their own functions and do not
    // come here, so reaching this function means that the star stands in another place.
    compile_syntax_error(comp, (pv_parse_node_t)pns, PV_ERROR_TEXT("*x must be assignment target"));
}

// | ^ & are the operations 22-24, the rule id minus 13.
static void compile_binary_op(compiler_t *comp, pns_t *pns) {
    pv_binary_op_t op = (pv_binary_op_t)(pns_kind(pns) - 13);
    // The nodes are operands only, since the rule itself names the operator. The operation is
    // emitted after each further operand, so `a | b | c` is computed as `(a | b) | c`.
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < pns_num(pns); i++) {
        compile_node(comp, pns->nodes[i]);
        pv_emit_bc_binary_op(comp->emit, op);
    }
}

// Operators of shift, arith and term are their token kinds minus 36.
static void compile_term(compiler_t *comp, pns_t *pns) {
    // Operands and operators alternate, so each round takes an operator at i and its right operand
    // at i + 1. `a - b + c` subtracts before it adds, from left to right.
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < pns_num(pns); i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        pv_emit_bc_binary_op(comp->emit, (pv_binary_op_t)(pv_parse_node_leaf_arg(pns->nodes[i]) - 36));
    }
}

static void compile_factor_2(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[1]);
    size_t tok = pv_parse_node_leaf_arg(pns->nodes[0]);
    pv_unary_op_t op = tok == PV_TOKEN_OP_PLUS    ? PV_UNARY_OP_POSITIVE
                       : tok == PV_TOKEN_OP_MINUS ? PV_UNARY_OP_NEGATIVE
                                                  : PV_UNARY_OP_INVERT;
    pv_emit_bc_unary_op(comp->emit, op);
}

static void compile_power(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    pv_emit_bc_binary_op(comp->emit, PV_BINARY_OP_POWER);
}

// Whether a call argument is passed by keyword: name=value or **mapping.
static bool is_keyword_arg(pv_parse_node_t pn) {
    if (is_kind(pn, PN_arglist_dbl_star)) {
        return true;
    }
    if (!is_kind(pn, PN_argument)) {
        return false;
    }
    // An argument node has two further forms that are positional: a bare generator expression `f(x
    // for x in y)` and an assignment expression `f(n := 1)`.
    pv_parse_node_t rhs = to_pns(pn)->nodes[1];
    return !is_kind(rhs, PN_comp_for) && !is_kind(rhs, PN_argument_3);
}

// Calls: the positional arguments, then the keyword arguments, then the star bitmap
// when * or ** was used. Both kinds are compiled in source order; a `*x` written
// after a keyword argument (allowed, as in f(k=1, *a)) is still passed before the
// keyword pairs, where the call expects every positional argument.
static void compile_trailer_paren_helper(compiler_t *comp, pv_parse_node_t pn_arglist, bool is_method_call,
                                         size_t n_extra) {
    // The first loop compiles the positional arguments and checks the order, the second compiles
    // the keyword pairs. n_extra is the number of arguments the caller has already pushed. An
    // error found in the first loop stops before the call is emitted.
    pv_parse_node_t *args;
    size_t n_args = node_items(&pn_arglist, PN_arglist, &args);
    size_t n_positional = n_extra, n_keyword = 0;
    uint32_t star_flags = 0;
    bool seen_star = false, seen_dbl_star = false;
    // The positional arguments, and the checks of the argument order.
    for (size_t i = 0; i < n_args; i++) {
        pv_parse_node_t pn = args[i];
        if (is_kind(pn, PN_arglist_dbl_star)) {
            seen_dbl_star = true;
            // A `**mapping` takes up a pair like a keyword argument, with a null in place of the
            // name, so it counts as one keyword argument.
            n_keyword++;
            continue;
        }
        if (is_keyword_arg(pn)) {
            if (!pv_parse_node_is_id(to_pns(pn)->nodes[0])) {
                compile_syntax_error(comp, pn, PV_ERROR_TEXT("LHS of keyword arg must be an id"));
                return;
            }
            n_keyword++;
            continue;
        }
        if (is_kind(pn, PN_arglist_star)) {
            if (seen_dbl_star) {
                compile_syntax_error(comp, pn, PV_ERROR_TEXT("* arg after **"));
                return;
            }
            // The bitmap marks positions among the positional arguments on the stack
            // (the hidden leading ones of a class creation included).
            if (n_positional >= 30) {
                compile_syntax_error(comp, pn, PV_ERROR_TEXT("too many args"));
                return;
            }
            star_flags |= (uint32_t)1 << n_positional;
            seen_star = true;
            compile_node(comp, to_pns(pn)->nodes[0]);
            n_positional++;
            continue;
        }
        if (seen_dbl_star) {
            compile_syntax_error(comp, pn, PV_ERROR_TEXT("positional arg after **"));
            return;
        }
        // A plain positional argument may not follow a keyword one. Starred arguments were dealt
        // with above and are exempt.
        if (n_keyword > 0) {
            compile_syntax_error(comp, pn, PV_ERROR_TEXT("positional arg after keyword arg"));
            return;
        }
        if (is_kind(pn, PN_argument)) {
            pns_t *arg = to_pns(pn);
            // A generator expression as sole argument has no parentheses node of its own, so it is
            // compiled from the argument node, which has the same shape: element, then the for
            // clause.
            if (is_kind(arg->nodes[1], PN_comp_for)) {
                compile_comprehension(comp, arg, SCOPE_GEN_EXPR);
            } else {
                compile_namedexpr_helper(comp, arg->nodes[0], to_pns(arg->nodes[1])->nodes[0]);
            }
        } else {
            compile_node(comp, pn);
        }
        n_positional++;
    }
    if (n_positional > PV_EMIT_MAX_CALL_ARGS || n_keyword > PV_EMIT_MAX_CALL_ARGS) {
        compile_syntax_error(comp, pn_arglist, PV_ERROR_TEXT("too many args"));
        return;
    }
    // The keyword pairs: name and value, or a null key and the mapping for **.
    for (size_t i = 0; i < n_args; i++) {
        pv_parse_node_t pn = args[i];
        if (is_kind(pn, PN_arglist_dbl_star)) {
            pv_emit_bc_load_null(comp->emit);
            compile_node(comp, to_pns(pn)->nodes[0]);
        } else if (is_keyword_arg(pn)) {
            pns_t *arg = to_pns(pn);
            pv_emit_bc_load_const_str(comp->emit, leaf_qstr(arg->nodes[0]));
            compile_node(comp, arg->nodes[1]);
        }
    }
    bool var_kw = seen_star || seen_dbl_star;
    // The bitmap is pushed also when only `**` was used and its value is 0, because the variable
    // form of the call expects it.
    if (var_kw) {
        pv_emit_bc_load_const_small_int(comp->emit, (pv_int_t)star_flags);
    }
    if (is_method_call) {
        pv_emit_bc_call_method(comp->emit, n_positional, n_keyword, var_kw);
    } else {
        pv_emit_bc_call_function(comp->emit, n_positional, n_keyword, var_kw);
    }
}

static void compile_trailer_paren(compiler_t *comp, pns_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

static void compile_trailer_bracket(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    pv_emit_bc_subscr(comp->emit, PV_EMIT_SUBSCR_LOAD);
}

static void compile_trailer_period(compiler_t *comp, pns_t *pns) {
    pv_emit_bc_attr(comp->emit, leaf_qstr(pns->nodes[0]), PV_EMIT_ATTR_LOAD);
}

// The items of a dict display, or false when it is not a plain dict display.
static bool dict_display_items(pv_parse_node_t pn_brace_inner, pv_parse_node_t *first, pv_parse_node_t **rest,
                               size_t *n_rest) {
    *n_rest = 0;
    *rest = nullptr;
    if (is_kind(pn_brace_inner, PN_dictorsetmaker_item)) {
        *first = pn_brace_inner;
        return true;
    }
    if (!is_kind(pn_brace_inner, PN_dictorsetmaker)) {
        return false;
    }
    pns_t *pns = to_pns(pn_brace_inner);
    // A comprehension is excluded, as its items are not listed. A set display with several items
    // does get through, so the caller still has to check that each item is a key and value pair.
    if (is_kind(pns->nodes[1], PN_comp_for)) {
        return false;
    }
    *first = pns->nodes[0];
    *n_rest = node_items(&to_pns(pns->nodes[1])->nodes[0], PN_dictorsetmaker_list2, rest);
    return true;
}

// The base and trailers of an atom expression: method calls for .name(...), and the
// zero-argument super() and OrderedDict({...}) forms.
static void compile_trailers(compiler_t *comp, pv_parse_node_t pn_base, pv_parse_node_t *trailers, size_t n) {
    emit_t *emit = comp->emit;
    size_t i = 0;
    if (n >= 1 && is_id(pn_base, PV_QSTR_super) && is_kind(trailers[0], PN_trailer_paren) &&
        pv_parse_node_is_null(to_pns(trailers[0])->nodes[0]) && comp->scope_cur->kind == SCOPE_FUNCTION) {
        compile_load_id(comp, PV_QSTR_super);
        // Reading `__class__` makes it a free variable of the method. This is what turns the entry
        // that compile_scope registers in the class body into a cell, through which the method
        // later reaches its class.
        compile_load_id(comp, PV_QSTR___class__);
        const id_info_t *self = nullptr;
        // Parameters are registered first and in order, so the first entry flagged as one is the
        // method's first parameter, whatever it is called.
        for (size_t j = 0; j < comp->scope_cur->id_info_len; j++) {
            if (comp->scope_cur->id_info[j].flags & ID_FLAG_IS_PARAM) {
                self = &comp->scope_cur->id_info[j];
                break;
            }
        }
        if (self == nullptr) {
            compile_syntax_error(comp, trailers[0], PV_ERROR_TEXT("super() can't find self"));
            return;
        }
        compile_load_id(comp, self->qst);
        // `super().name(...)` is compiled as a single method lookup from the class and self,
        // without creating a super object. This uses up three trailers. Otherwise
        // `super(__class__, self)` is called with the two values already pushed, and one trailer
        // is used up.
        if (n >= 3 && is_kind(trailers[1], PN_trailer_period) && is_kind(trailers[2], PN_trailer_paren)) {
            pv_emit_bc_load_method(emit, leaf_qstr(to_pns(trailers[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, to_pns(trailers[2])->nodes[0], true, 0);
            i = 3;
        } else {
            pv_emit_bc_call_function(emit, 2, 0, false);
            i = 1;
        }
    } else {
        compile_node(comp, pn_base);
        pv_parse_node_t first, *rest;
        size_t n_rest;
        // The display is not built as a dict first, since a plain dict need not keep the order of
        // its items. An empty OrderedDict is created and the pairs are stored into it as written.
        // `OrderedDict({})` does not match and is an ordinary call.
        if (n >= 1 && is_id(pn_base, PV_QSTR_OrderedDict) && is_kind(trailers[0], PN_trailer_paren) &&
            is_kind(to_pns(trailers[0])->nodes[0], PN_atom_brace) &&
            dict_display_items(to_pns(to_pns(trailers[0])->nodes[0])->nodes[0], &first, &rest, &n_rest)) {
            pv_emit_bc_call_function(emit, 0, 0, false);
            for (size_t j = 0; j <= n_rest; j++) {
                pv_parse_node_t item = j == 0 ? first : rest[j - 1];
                if (!is_kind(item, PN_dictorsetmaker_item)) {
                    compile_syntax_error(comp, item, PV_ERROR_TEXT("expecting key:value for dict"));
                    return;
                }
                compile_node(comp, item);
                pv_emit_bc_store_map(emit);
            }
            i = 1;
        }
    }
    for (; i < n; i++) {
        // A name followed by a call becomes a method load and a method call, which saves making a
        // bound method object. Both trailers are consumed, hence the extra increment.
        if (is_kind(trailers[i], PN_trailer_period) && i + 1 < n && is_kind(trailers[i + 1], PN_trailer_paren)) {
            pv_emit_bc_load_method(emit, leaf_qstr(to_pns(trailers[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, to_pns(trailers[i + 1])->nodes[0], true, 0);
            i++;
        } else {
            compile_node(comp, trailers[i]);
        }
    }
}

static void compile_atom_expr_normal(compiler_t *comp, pns_t *pns) {
    pv_parse_node_t *trailers;
    size_t n = node_items(&pns->nodes[1], PN_atom_expr_trailers, &trailers);
    compile_trailers(comp, pns->nodes[0], trailers, n);
}

static bool in_def_or_lambda(const compiler_t *comp) {
    return comp->scope_cur->kind == SCOPE_FUNCTION || comp->scope_cur->kind == SCOPE_LAMBDA;
}

// Compiles the operand with its trailers, then delegates to the iterator that its `__await__`
// returns. Module, class and comprehension scopes are rejected.
static void compile_atom_expr_await(compiler_t *comp, pns_t *pns) {
    if (!in_def_or_lambda(comp)) {
        compile_syntax_error(comp, (pv_parse_node_t)pns, PV_ERROR_TEXT("'await' outside function"));
        return;
    }
    compile_atom_expr_normal(comp, pns);
    emit_t *emit = comp->emit;
    pv_emit_bc_load_method(emit, PV_QSTR___await__, false);
    pv_emit_bc_call_method(emit, 0, 0, false);
    pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
    pv_emit_bc_yield(emit, PV_EMIT_YIELD_FROM);
}

// A comprehension in the enclosing code: the function over its scope, called with
// the outermost iterable.
static void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind) {
    // The clauses and the element run in a function of their own, whose scope is kept in node 3 of
    // the for clause. The outermost iterable alone is evaluated here, in the enclosing scope, and
    // passed as its argument.
    pns_t *pns_comp_for = to_pns(pns->nodes[1]);
    if (comp->pass == PV_PASS_SCOPE) {
        pns_comp_for->nodes[3] = (pv_parse_node_t)scope_new_and_link(comp, kind, (pv_parse_node_t)pns,
                                                                     comp->scope_cur->emit_options);
    }
    scope_t *this_scope = (scope_t *)pns_comp_for->nodes[3];
    close_over_variables_etc(comp, (pv_parse_node_t)pns, this_scope, 0, 0);
    compile_node(comp, pns_comp_for->nodes[1]);
    // A generator expression runs later, so its iterator is made now and a value that cannot be
    // iterated fails at this place. The other kinds run at once and make the iterator inside the
    // function.
    if (kind == SCOPE_GEN_EXPR) {
        pv_emit_bc_get_iter(comp->emit, false);
    }
    pv_emit_bc_call_function(comp->emit, 1, 0, false);
}

// A non-null content is taken to be a testlist_comp, which is either a generator expression or a
// tuple.
static void compile_atom_paren(compiler_t *comp, pns_t *pns) {
    pv_parse_node_t inner = pns->nodes[0];
    if (pv_parse_node_is_null(inner)) {
        pv_emit_bc_build(comp->emit, 0, PV_EMIT_BUILD_TUPLE);
        return;
    }
    pns_t *list = to_pns(inner);
    if (is_comprehension(list)) {
        compile_comprehension(comp, list, SCOPE_GEN_EXPR);
    } else {
        compile_generic_tuple(comp, list);
    }
}

// Builds an empty list, a comprehension, or a list of the pushed items. A single item without a
// comma is not wrapped in a list node and is handled last.
static void compile_atom_bracket(compiler_t *comp, pns_t *pns) {
    pv_parse_node_t inner = pns->nodes[0];
    if (pv_parse_node_is_null(inner)) {
        pv_emit_bc_build(comp->emit, 0, PV_EMIT_BUILD_LIST);
        return;
    }
    if (is_kind(inner, PN_testlist_comp)) {
        pns_t *list = to_pns(inner);
        if (is_comprehension(list)) {
            compile_comprehension(comp, list, SCOPE_LIST_COMP);
            return;
        }
        for (size_t i = 0; i < pns_num(list); i++) {
            compile_node(comp, list->nodes[i]);
        }
        pv_emit_bc_build(comp->emit, pns_num(list), PV_EMIT_BUILD_LIST);
        return;
    }
    compile_node(comp, inner);
    pv_emit_bc_build(comp->emit, 1, PV_EMIT_BUILD_LIST);
}

// The first item decides between dict and set, and the others must agree with it. Braces without
// content give a dict.
static void compile_atom_brace(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    pv_parse_node_t inner = pns->nodes[0];
    if (pv_parse_node_is_null(inner)) {
        pv_emit_bc_build(emit, 0, PV_EMIT_BUILD_MAP);
        return;
    }
    if (is_kind(inner, PN_dictorsetmaker) && is_kind(to_pns(inner)->nodes[1], PN_comp_for)) {
        pns_t *dsm = to_pns(inner);
        compile_comprehension(comp, dsm, is_kind(dsm->nodes[0], PN_dictorsetmaker_item) ? SCOPE_DICT_COMP
                                                                                          : SCOPE_SET_COMP);
        return;
    }
    pv_parse_node_t first = inner, *rest = nullptr;
    size_t n_rest = 0;
    if (is_kind(inner, PN_dictorsetmaker)) {
        first = to_pns(inner)->nodes[0];
        n_rest = node_items(&to_pns(to_pns(inner)->nodes[1])->nodes[0], PN_dictorsetmaker_list2, &rest);
    }
    bool is_dict = is_kind(first, PN_dictorsetmaker_item);
    size_t n = 1 + n_rest;
    if (is_dict) {
        // The map is created before its items and receives each pair as soon as it has been
        // evaluated, so the pairs do not pile up on the stack. n tells the emitter how many will
        // follow. A set is instead built at the end from the pushed values.
        pv_emit_bc_build(emit, n, PV_EMIT_BUILD_MAP);
    }
    for (size_t i = 0; i < n; i++) {
        pv_parse_node_t item = i == 0 ? first : rest[i - 1];
        bool item_is_pair = is_kind(item, PN_dictorsetmaker_item);
        if (is_dict && !item_is_pair) {
            compile_syntax_error(comp, item, PV_ERROR_TEXT("expecting key:value for dict"));
            return;
        }
        if (!is_dict && item_is_pair) {
            compile_syntax_error(comp, item, PV_ERROR_TEXT("expecting just a value for set"));
            return;
        }
        compile_node(comp, item);
        if (is_dict) {
            pv_emit_bc_store_map(emit);
        }
    }
    if (!is_dict) {
        pv_emit_bc_build(emit, n, PV_EMIT_BUILD_SET);
    }
}

static void compile_subscript(compiler_t *comp, pns_t *pns) {
    // Pushes start and stop, and a step if one is written, with None for a missing start or stop;
    // the count passed to the build is 3 with a step and 2 without. `a[1:2:3]` pushes 1, 2, 3,
    // while `a[::2]` pushes None, None, 2.
    emit_t *emit = comp->emit;
    if (pns_kind(pns) == PN_subscript_2) {
        compile_node(comp, pns->nodes[0]);
        pns = to_pns(pns->nodes[1]);
    } else {
        pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
    }
    // pns is the subscript_3 part: ':' [stop [':' [step]]].
    pv_parse_node_t pn = pns->nodes[0];
    if (pv_parse_node_is_null(pn)) {
        pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
        pv_emit_bc_build(emit, 2, PV_EMIT_BUILD_SLICE);
    } else if (is_kind(pn, PN_subscript_3c)) {
        pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
        pv_parse_node_t step = to_pns(pn)->nodes[0];
        if (pv_parse_node_is_null(step)) {
            pv_emit_bc_build(emit, 2, PV_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            pv_emit_bc_build(emit, 3, PV_EMIT_BUILD_SLICE);
        }
    } else if (is_kind(pn, PN_subscript_3d)) {
        compile_node(comp, to_pns(pn)->nodes[0]);
        pv_parse_node_t step = to_pns(to_pns(pn)->nodes[1])->nodes[0];
        if (pv_parse_node_is_null(step)) {
            pv_emit_bc_build(emit, 2, PV_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            pv_emit_bc_build(emit, 3, PV_EMIT_BUILD_SLICE);
        }
    } else {
        compile_node(comp, pn);
        pv_emit_bc_build(emit, 2, PV_EMIT_BUILD_SLICE);
    }
}

// The value, then the key; the display stores the pair.
static void compile_dictorsetmaker_item(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

// Leaves on the stack what the generator is sent or, for `yield from`, the result of the inner
// iterator. It is rejected outside def and lambda, so in comprehensions too.
static void compile_yield_expr(compiler_t *comp, pns_t *pns) {
    if (!in_def_or_lambda(comp)) {
        compile_syntax_error(comp, (pv_parse_node_t)pns, PV_ERROR_TEXT("'yield' outside function"));
        return;
    }
    emit_t *emit = comp->emit;
    pv_parse_node_t arg = pns->nodes[0];
    if (pv_parse_node_is_null(arg)) {
        pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
        pv_emit_bc_yield(emit, PV_EMIT_YIELD_VALUE);
    } else if (is_kind(arg, PN_yield_arg_from)) {
        if (comp->scope_cur->scope_flags & PV_SCOPE_IS_ASYNC) {
            compile_syntax_error(comp, (pv_parse_node_t)pns, PV_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, to_pns(arg)->nodes[0]);
        pv_emit_bc_get_iter(emit, false);
        pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
        pv_emit_bc_yield(emit, PV_EMIT_YIELD_FROM);
    } else {
        compile_node(comp, arg);
        pv_emit_bc_yield(emit, PV_EMIT_YIELD_VALUE);
    }
}

static void compile_const_object(compiler_t *comp, pns_t *pns) {
    // The node's slot holds the object reference itself, not a further parse node.
    pv_emit_bc_load_const_obj(comp->emit, (pv_obj_t)pns->nodes[0]);
}

// The compile function of every rule the compiler handles itself (ids 0-57).
struct compile_table_t {
    compile_function_t fun[PN_const_object + 1];
};
static constexpr compile_table_t make_compile_table() {
    // Value initialisation leaves rules that get no function below at null, and compile_node
    // reports those as a syntax error. Entries are placed by rule name, so the order of the
    // assignments does not matter.
    compile_table_t t{};
    t.fun[PN_file_input] = compile_generic_all_nodes;
    t.fun[PN_file_input_2] = compile_generic_all_nodes;
    t.fun[PN_decorated] = compile_decorated;
    t.fun[PN_funcdef] = compile_funcdef;
    t.fun[PN_simple_stmt_2] = compile_generic_all_nodes;
    t.fun[PN_expr_stmt] = compile_expr_stmt;
    t.fun[PN_testlist_star_expr] = compile_generic_tuple;
    t.fun[PN_del_stmt] = compile_del_stmt;
    t.fun[PN_pass_stmt] = compile_generic_all_nodes;
    t.fun[PN_break_stmt] = compile_break_cont_stmt;
    t.fun[PN_continue_stmt] = compile_break_cont_stmt;
    t.fun[PN_return_stmt] = compile_return_stmt;
    t.fun[PN_yield_stmt] = compile_yield_stmt;
    t.fun[PN_raise_stmt] = compile_raise_stmt;
    t.fun[PN_import_name] = compile_import_name;
    t.fun[PN_import_from] = compile_import_from;
    t.fun[PN_global_stmt] = compile_global_nonlocal_stmt;
    t.fun[PN_nonlocal_stmt] = compile_global_nonlocal_stmt;
    t.fun[PN_assert_stmt] = compile_assert_stmt;
    t.fun[PN_async_stmt] = compile_async_stmt;
    t.fun[PN_if_stmt] = compile_if_stmt;
    t.fun[PN_while_stmt] = compile_while_stmt;
    t.fun[PN_for_stmt] = compile_for_stmt;
    t.fun[PN_try_stmt] = compile_try_stmt;
    t.fun[PN_with_stmt] = compile_with_stmt;
    t.fun[PN_suite_block_stmts] = compile_generic_all_nodes;
    t.fun[PN_namedexpr_test] = compile_namedexpr;
    t.fun[PN_test_if_expr] = compile_test_if_expr;
    t.fun[PN_lambdef] = compile_lambdef;
    t.fun[PN_lambdef_nocond] = compile_lambdef;
    t.fun[PN_or_test] = compile_or_and_test;
    t.fun[PN_and_test] = compile_or_and_test;
    t.fun[PN_not_test_2] = compile_not_test_2;
    t.fun[PN_comparison] = compile_comparison;
    t.fun[PN_star_expr] = compile_star_expr;
    t.fun[PN_expr] = compile_binary_op;
    t.fun[PN_xor_expr] = compile_binary_op;
    t.fun[PN_and_expr] = compile_binary_op;
    t.fun[PN_shift_expr] = compile_term;
    t.fun[PN_arith_expr] = compile_term;
    t.fun[PN_term] = compile_term;
    t.fun[PN_factor_2] = compile_factor_2;
    t.fun[PN_power] = compile_power;
    t.fun[PN_atom_expr_await] = compile_atom_expr_await;
    t.fun[PN_atom_expr_normal] = compile_atom_expr_normal;
    t.fun[PN_atom_paren] = compile_atom_paren;
    t.fun[PN_atom_bracket] = compile_atom_bracket;
    t.fun[PN_atom_brace] = compile_atom_brace;
    t.fun[PN_trailer_paren] = compile_trailer_paren;
    t.fun[PN_trailer_bracket] = compile_trailer_bracket;
    t.fun[PN_trailer_period] = compile_trailer_period;
    t.fun[PN_subscriptlist] = compile_generic_tuple;
    t.fun[PN_subscript_2] = compile_subscript;
    t.fun[PN_subscript_3] = compile_subscript;
    t.fun[PN_testlist] = compile_generic_tuple;
    t.fun[PN_dictorsetmaker_item] = compile_dictorsetmaker_item;
    t.fun[PN_classdef] = compile_classdef;
    t.fun[PN_yield_expr] = compile_yield_expr;
    t.fun[PN_const_object] = compile_const_object;
    return t;
}
static constexpr compile_table_t compile_function = make_compile_table();

// Central dispatch for statements and expressions. Null nodes stand for absent optional parts and
// compile to nothing, so callers pass them without checking. Leaves are emitted directly; other
// nodes go through the table after the native stack has been checked, as this is where deep
// nesting recurses.
static void compile_node(compiler_t *comp, pv_parse_node_t pn) {
    if (comp->compile_error != PV_OBJ_NULL || pv_parse_node_is_null(pn)) {
        return;
    }
    emit_t *emit = comp->emit;
    if (pv_parse_node_is_small_int(pn)) {
        pv_emit_bc_load_const_small_int(emit, pv_parse_node_leaf_small_int(pn));
        return;
    }
    if (pv_parse_node_is_leaf(pn)) {
        uintptr_t arg = pv_parse_node_leaf_arg(pn);
        switch (pv_parse_node_leaf_kind(pn)) {
            case PV_PARSE_NODE_ID:
                compile_load_id(comp, (qstr)arg);
                break;
            case PV_PARSE_NODE_STRING:
                pv_emit_bc_load_const_str(emit, (qstr)arg);
                break;
            default:
                // A newline token stands for an empty statement and has no value to load.
                if (arg != PV_TOKEN_NEWLINE) {
                    pv_emit_bc_load_const_tok(emit, (int)arg);
                }
                break;
        }
        return;
    }
    if (compile_nesting_too_deep(comp, pn)) {
        return;
    }
    pns_t *pns = to_pns(pn);
    pv_emit_bc_set_source_line(emit, pns->source_line);
    size_t k = pns_kind(pns);
    // The bound comes first because rule ids above PN_const_object would index past the table.
    compile_function_t f = k <= PN_const_object ? compile_function.fun[k] : nullptr;
    if (f == nullptr) {
        compile_syntax_error(comp, pn, PV_ERROR_TEXT("invalid syntax"));
        return;
    }
    f(comp, pns);
}

// ---- scopes and passes ---------------------------------------------------------------------

// The for/if clauses of a comprehension inside its own scope.
static void compile_scope_comp_iter(compiler_t *comp, pns_t *pns_comp_for, pv_parse_node_t pn_inner,
                                    size_t for_depth) {
    emit_t *emit = comp->emit;
    // Emits one for clause as a loop, its conditions as jumps back to l_top that skip the item,
    // and then either the next for clause or the element. In `[x for a in b for x in a if x]` the
    // recursion puts the loop over `a` inside the loop over `b`.
    uint16_t l_top = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    pv_emit_bc_label_assign(emit, l_top);
    pv_emit_bc_for_iter(emit, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    pv_parse_node_t pn_iter = pns_comp_for->nodes[2];
    while (is_kind(pn_iter, PN_comp_if)) {
        c_if_cond(comp, to_pns(pn_iter)->nodes[0], false, l_top);
        pn_iter = to_pns(pn_iter)->nodes[1];
    }
    if (is_kind(pn_iter, PN_comp_for)) {
        pns_t *next = to_pns(pn_iter);
        // Unlike the outermost iterable, the inner ones are evaluated in the comprehension's own
        // scope, afresh for each item of the loop around them, and may use its variable.
        compile_node(comp, next->nodes[1]);
        pv_emit_bc_get_iter(emit, true);
        compile_scope_comp_iter(comp, next, pn_inner, for_depth + 1);
    } else if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
        compile_node(comp, pn_inner);
        // The generator has no collection to fill. The value sent back by the yield is dropped to
        // keep the stack level for the next round.
        pv_emit_bc_yield(emit, PV_EMIT_YIELD_VALUE);
        pv_emit_bc_pop_top(emit);
    } else {
        if (comp->scope_cur->kind == SCOPE_DICT_COMP) {
            compile_dictorsetmaker_item(comp, to_pns(pn_inner));  // value, then key
        } else {
            compile_node(comp, pn_inner);
        }
        // Tells the emitter how far down the collection lies. Every further for clause puts four
        // more iterator words in between: one clause gives 5, two give 4 * 1 + 5 = 9.
        pv_emit_bc_store_comp(emit, comp->scope_cur->kind, 4 * for_depth + 5);
    }
    pv_emit_bc_jump(emit, l_top);
    pv_emit_bc_label_assign(emit, l_end);
    pv_emit_bc_for_iter_end(emit);
}

// Runs one pass over one scope. The body of a child scope is not entered here; the child is
// compiled by its own call. After an error it returns PV_EMIT_END_DONE without ending the pass, so
// the caller has to look at compile_error and not rely on the result.
static pv_emit_end_t compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    emit_t *emit = comp->emit;
    pv_emit_bc_start_pass(emit, pass, scope);
    // The sizes are cleared once, in the first pass. Later passes need the values gathered before
    // and must not reset them.
    if (pass == PV_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }
    pns_t *pns = pv_parse_node_is_struct(scope->pn) ? to_pns(scope->pn) : nullptr;
    switch (scope->kind) {
        case SCOPE_MODULE:
            if (pns != nullptr && pns_kind(pns) == PN_eval_input) {
                // An eval tree returns the value of its expression; a file or a single statement
                // runs and returns None.
                compile_node(comp, pns->nodes[0]);
            } else {
                compile_node(comp, scope->pn);
                pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
            }
            pv_emit_bc_return_value(emit);
            break;
        case SCOPE_FUNCTION:
            if (pass == PV_PASS_SCOPE) {
                // Before the body, so that the body's uses of these names find parameters and not
                // implicit globals.
                compile_scope_params(comp, scope, pns->nodes[1], PN_typedargslist);
            }
            compile_node(comp, pns->nodes[3]);
            // Falling off the end returns None. This is emitted even when the body ends in a
            // return of its own.
            pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
            pv_emit_bc_return_value(emit);
            break;
        case SCOPE_LAMBDA:
            if (pass == PV_PASS_SCOPE) {
                compile_scope_params(comp, scope, pns->nodes[0], PN_varargslist);
            }
            compile_node(comp, pns->nodes[1]);
            // A lambda that yields is a generator. The value of its body is dropped and None
            // returned, as for a generator made by def.
            if (scope->scope_flags & PV_SCOPE_IS_GENERATOR) {
                pv_emit_bc_pop_top(emit);
                pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
            }
            pv_emit_bc_return_value(emit);
            break;
        case SCOPE_CLASS: {
            if (pass == PV_PASS_SCOPE) {
                // Registered in advance so that methods scanned later can find it. It becomes a
                // cell only if one of them uses `super()` or `__class__`.
                scope_find_or_add_id(scope, PV_QSTR___class__, ID_INFO_KIND_LOCAL);
            }
            // The body starts by setting `__module__` from the module's `__name__` and
            // `__qualname__` from the class's simple name.
            compile_load_id(comp, PV_QSTR___name__);
            compile_store_id(comp, PV_QSTR___module__);
            pv_emit_bc_load_const_str(emit, scope->simple_name);
            compile_store_id(comp, PV_QSTR___qualname__);
            compile_node(comp, pns->nodes[2]);
            const id_info_t *id = scope_find(scope, PV_QSTR___class__);
            // The body function returns the cell itself so that the class builder can put the
            // finished class into it; None says that no method asked for it.
            if (id != nullptr && id->kind == ID_INFO_KIND_CELL) {
                pv_emit_bc_load_local(emit, PV_QSTR___class__, id->local_num, PV_EMIT_IDOP_LOCAL_FAST);
            } else {
                pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
            }
            pv_emit_bc_return_value(emit);
            break;
        }
        default: {
            // Comprehensions: parameter "" holds the outermost iterable.
            if (pass == PV_PASS_SCOPE) {
                id_info_t *id = scope_find_or_add_id(scope, PV_QSTR_, ID_INFO_KIND_LOCAL);
                id->kind = ID_INFO_KIND_LOCAL;
                id->flags = ID_FLAG_IS_PARAM;
                scope->num_pos_args = 1;
            }
            // The collection is created first and so lies below the iterators. After the loops it
            // is what remains on the stack and is returned. A generator expression has none and
            // returns None.
            if (scope->kind == SCOPE_LIST_COMP) {
                pv_emit_bc_build(emit, 0, PV_EMIT_BUILD_LIST);
            } else if (scope->kind == SCOPE_DICT_COMP) {
                pv_emit_bc_build(emit, 0, PV_EMIT_BUILD_MAP);
            } else if (scope->kind == SCOPE_SET_COMP) {
                pv_emit_bc_build(emit, 0, PV_EMIT_BUILD_SET);
            }
            if (scope->kind == SCOPE_GEN_EXPR) {
                // The argument is already an iterator: the four iterator slots by hand.
                pv_emit_bc_load_null(emit);
                compile_load_id(comp, PV_QSTR_);
                pv_emit_bc_load_null(emit);
                pv_emit_bc_load_null(emit);
            } else {
                compile_load_id(comp, PV_QSTR_);
                pv_emit_bc_get_iter(emit, true);
            }
            compile_scope_comp_iter(comp, to_pns(pns->nodes[1]), pns->nodes[0], 0);
            if (scope->kind == SCOPE_GEN_EXPR) {
                pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
            }
            pv_emit_bc_return_value(emit);
            break;
        }
    }
    PV_ASSERT(comp->compile_error != PV_OBJ_NULL || comp->cur_except_level == 0);
    if (comp->compile_error != PV_OBJ_NULL) {
        return PV_EMIT_END_DONE;
    }
    return pv_emit_bc_end_pass(emit);
}

// Drives the passes over the scopes and returns the module's raw code. The context receives the
// tables of qstrs and constant objects that the code refers to. The parse tree is consumed in
// either case. An error is raised only at the very end, after everything held here has been
// released, because raising does not return.
pv_raw_code_t *pv_compile_to_raw_code(pv_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      pv_module_context_t *context) {
    compiler_t comp;
    // Zeroing relies on PV_OBJ_NULL being 0, so that no error is set. The two loop labels need
    // LABEL_NONE instead, as 0 is a valid label.
    memset(&comp, 0, sizeof(comp));
    comp.is_repl = is_repl;
    comp.break_label = LABEL_NONE;
    comp.continue_label = LABEL_NONE;
    pv_emit_common_init(&comp.emit_common, source_file);
    comp.scope_head = scope_new(SCOPE_MODULE, parse_tree->root, 0);
    comp.scope_cur = comp.scope_head;
    comp.emit = pv_emit_bc_new(&comp.emit_common);
    pv_emit_bc_set_record_lines(comp.emit, pv_compile_optimise_level() < 3);
    // Fetched now because the scopes are freed before the return, while the raw code has to
    // outlive them.
    pv_raw_code_t *module_rc = comp.scope_head->raw_code;

    // Scope pass over every scope; scopes made on the way are appended and visited.
    size_t max_num_labels = 0;
    for (scope_t *s = comp.scope_head; s != nullptr && comp.compile_error == PV_OBJ_NULL; s = s->next) {
        compile_scope(&comp, s, PV_PASS_SCOPE);
        // After a scope's scan, names still taken for implicit globals are looked up in the
        // enclosing scopes. The parents come earlier in the list, so what they bind is complete by
        // now.
        for (size_t i = 0; i < s->id_info_len; i++) {
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
        // One emitter serves all scopes, so its label table must hold the largest number that a
        // scope needed.
        if (comp.next_label > max_num_labels) {
            max_num_labels = comp.next_label;
        }
    }
    // Slots can be given out only when all scopes have been scanned: a child found late in the
    // list can still turn a variable of an earlier scope into a cell.
    for (scope_t *s = comp.scope_head; s != nullptr && comp.compile_error == PV_OBJ_NULL; s = s->next) {
        comp.scope_cur = s;
        if (!scope_compute_slots(s)) {
            compile_syntax_error(&comp, s->pn, PV_ERROR_TEXT("too many local variables"));
        }
    }
    pv_emit_bc_set_max_num_labels(comp.emit, max_num_labels);

    // Stack size, code size, then emit until the layout is stable.
    for (scope_t *s = comp.scope_head; s != nullptr && comp.compile_error == PV_OBJ_NULL; s = s->next) {
        // The passes for a scope run one after the other: stack size, code size, then emission. An
        // overflow skips the emission and becomes an error below.
        pv_emit_end_t r = compile_scope(&comp, s, PV_PASS_STACK_SIZE);
        if (comp.compile_error == PV_OBJ_NULL && r == PV_EMIT_END_DONE) {
            r = compile_scope(&comp, s, PV_PASS_CODE_SIZE);
        }
        if (r == PV_EMIT_END_DONE) {
            // A finished sizing pass has written no final code, so the result is turned into a
            // request for at least one emit pass. Further ones follow for as long as the emitter
            // asks for them.
            r = PV_EMIT_END_AGAIN;
        }
        while (comp.compile_error == PV_OBJ_NULL && r == PV_EMIT_END_AGAIN) {
            r = compile_scope(&comp, s, PV_PASS_EMIT);
        }
        if (r == PV_EMIT_END_OVERFLOW && comp.compile_error == PV_OBJ_NULL) {
            compile_syntax_error_of(&comp, s->pn, &pv_type_RuntimeError, PV_ERROR_TEXT("bytecode overflow"));
        }
    }

    if (comp.compile_error != PV_OBJ_NULL) {
        // scope_cur is still the scope in which the error occurred, since the loops above stop
        // there. Its first line is the last resort, and its name goes into the traceback.
        if (comp.compile_error_line == 0 && pv_parse_node_is_struct(comp.scope_cur->pn)) {
            comp.compile_error_line = to_pns(comp.scope_cur->pn)->source_line;
        }
        pv_obj_exception_add_traceback(comp.compile_error, source_file, comp.compile_error_line,
                                       comp.scope_cur->simple_name);
    } else {
        // The module's tables in one block: qstrs (rounded up to whole words), then objects.
        size_t n_qstr = pv_emit_common_qstr_count(&comp.emit_common);
        size_t n_obj = comp.emit_common.const_obj_list.len;
        // The objects follow the qstrs in the same block, so their start must be aligned for
        // pv_obj_t. With 2-byte qstrs and 4-byte objects, three qstrs take 6 bytes and are padded
        // to 8.
        size_t qstr_bytes = PV_ALIGN_UP(n_qstr * sizeof(qstr_short_t), sizeof(pv_obj_t));
        uint8_t *block = (uint8_t *)m_malloc(qstr_bytes + n_obj * sizeof(pv_obj_t));
        context->constants.qstr_table = (qstr_short_t *)block;
        context->constants.obj_table = (pv_obj_t *)(block + qstr_bytes);
        pv_emit_common_fill_qstr_table(&comp.emit_common, context->constants.qstr_table);
        // Without constant objects the item pointer may be null, which memcpy must not be given
        // even for a size of 0.
        if (n_obj > 0) {
            memcpy(context->constants.obj_table, comp.emit_common.const_obj_list.items, n_obj * sizeof(pv_obj_t));
        }
    }

    pv_emit_bc_free(comp.emit);
    pv_parse_tree_clear(parse_tree);
    for (scope_t *s = comp.scope_head; s != nullptr;) {
        // Read before the scope is freed, as the link is part of it.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    pv_emit_common_deinit(&comp.emit_common);
    if (comp.compile_error != PV_OBJ_NULL) {
        pv_raise_obj(comp.compile_error);
    }
    return module_rc;
}

// Compiles a tree into a function object that the caller can call to run it. The context is new,
// but its globals are those current in this thread, so the code sees and changes the namespace of
// whoever compiles it.
pv_obj_t pv_compile(pv_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    pv_module_context_t *context = m_new0(pv_module_context_t, 1);
    context->module.base.type = &pv_type_module;
    context->module.globals = PV_STATE_THREAD(dict_globals);
    pv_raw_code_t *rc = pv_compile_to_raw_code(parse_tree, source_file, is_repl, context);
    return pv_make_function_from_raw_code(rc, context, nullptr);
}
