// The parser. One loop interprets the grammar tables: it pops a rule from the rule
// stack and acts by the rule's kind (or, and, list), pushing child rules and
// results; nodes are built on the result stack as rules complete. Struct nodes are
// bump-allocated from chunks that grow in place when they can.
#include "py/parse.h"

#include <string.h>

#include "py/malloc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/parsenum.h"
#include "py/unicode.h"
#include "py/runtime.h"

// Provided by the bytes type.
pv_obj_t pv_obj_new_bytes(const uint8_t *data, size_t len);

namespace {

// ---- grammar tables ----------------------------------------------------------------

// rule_act_table: bits 0-3 the argument count (list rules: the list form), bits 4-5
// the kind, bit 6 "a single non-null argument stands for the node", bit 7 "append a
// null child".
constexpr uint8_t RULE_ACT_ARG_MASK = 0x0f;
constexpr uint8_t RULE_ACT_KIND_MASK = 0x30;
constexpr uint8_t RULE_ACT_OR = 0x10;
constexpr uint8_t RULE_ACT_AND = 0x20;
constexpr uint8_t RULE_ACT_LIST = 0x30;
constexpr uint8_t RULE_ACT_ALLOW_IDENT = 0x40;
constexpr uint8_t RULE_ACT_ADD_BLANK = 0x80;

// List forms.
constexpr uint8_t LIST_WITH_SEPARATOR = 1;  // item (sep item)...
constexpr uint8_t LIST_ONE_OR_MORE = 2;     // item item...
constexpr uint8_t LIST_WITH_END = 3;        // item (sep item)... [sep]

// rule_arg_combined_table entries: bits 12-15 the kind, bits 0-11 a token kind or rule id.
constexpr uint16_t RULE_ARG_KIND_MASK = 0xf000;
constexpr uint16_t RULE_ARG_ARG_MASK = 0x0fff;
constexpr uint16_t RULE_ARG_TOK = 0x1000;
constexpr uint16_t RULE_ARG_RULE = 0x2000;
constexpr uint16_t RULE_ARG_OPT_RULE = 0x3000;

enum class grammar_kind { OR, AND, AND_IDENT, AND_BLANK, LIST, ONE_OR_MORE, LIST_WITH_END, CONST };

template <typename... Args>
constexpr size_t count_args(Args...) {
    return sizeof...(Args);
}

constexpr uint8_t make_act(grammar_kind kind, size_t n_args) {
    switch (kind) {
        case grammar_kind::OR:
            return (uint8_t)(RULE_ACT_OR | n_args);
        case grammar_kind::AND:
            return (uint8_t)(RULE_ACT_AND | n_args);
        case grammar_kind::AND_IDENT:
            return (uint8_t)(RULE_ACT_AND | RULE_ACT_ALLOW_IDENT | n_args);
        case grammar_kind::AND_BLANK:
            return (uint8_t)(RULE_ACT_AND | RULE_ACT_ADD_BLANK | n_args);
        case grammar_kind::LIST:
            return RULE_ACT_LIST | LIST_WITH_SEPARATOR;
        case grammar_kind::ONE_OR_MORE:
            return RULE_ACT_LIST | LIST_ONE_OR_MORE;
        case grammar_kind::LIST_WITH_END:
            return RULE_ACT_LIST | LIST_WITH_END;
        case grammar_kind::CONST:
            return 0;
    }
    return 0;
}

#define TOK(kind) (uint16_t)(RULE_ARG_TOK | PV_TOKEN_##kind)
#define RULE(name) (uint16_t)(RULE_ARG_RULE | PN_##name)
#define OPT(name) (uint16_t)(RULE_ARG_OPT_RULE | PN_##name)

constexpr uint8_t rule_act_table[] = {
#define PV_GRAMMAR_ACT(name, kind, ...) make_act(grammar_kind::kind, count_args(__VA_ARGS__)),
    PV_GRAMMAR(PV_GRAMMAR_ACT)
#undef PV_GRAMMAR_ACT
};

constexpr uint16_t rule_arg_combined_table[] = {
#define PV_GRAMMAR_ARGS(name, kind, ...) __VA_ARGS__ __VA_OPT__(, )
    PV_GRAMMAR(PV_GRAMMAR_ARGS)
#undef PV_GRAMMAR_ARGS
};

constexpr uint8_t rule_arg_count[] = {
#define PV_GRAMMAR_COUNT(name, kind, ...) (uint8_t)count_args(__VA_ARGS__),
    PV_GRAMMAR(PV_GRAMMAR_COUNT)
#undef PV_GRAMMAR_COUNT
};

#undef TOK
#undef RULE
#undef OPT

static_assert(PV_ARRAY_SIZE(rule_act_table) == PN_number_of, "one action per rule");
static_assert(PV_ARRAY_SIZE(rule_arg_combined_table) == 452, "the grammar's arguments");

// Index of a rule's first argument in the combined table.
constexpr size_t rule_arg_full_offset(size_t rule_id) {
    size_t offset = 0;
    for (size_t r = 0; r < rule_id; r++) {
        offset += rule_arg_count[r];
    }
    return offset;
}

// The offset table keeps the low 8 bits; rules from this id on add 256.
constexpr size_t RULE_ARG_OFFSET_HIGH_RULE = PN_import_as_names_paren;

struct rule_arg_offsets_t {
    uint8_t offset[PN_number_of];
};
constexpr rule_arg_offsets_t make_rule_arg_offsets() {
    rule_arg_offsets_t t{};
    for (size_t r = 0; r < PN_number_of; r++) {
        t.offset[r] = (uint8_t)rule_arg_full_offset(r);
    }
    return t;
}
constexpr rule_arg_offsets_t rule_arg_offset_table = make_rule_arg_offsets();

// The 8-bit offsets are only enough because the table splits at that rule.
constexpr bool rule_arg_offsets_fit() {
    for (size_t r = 0; r < PN_number_of; r++) {
        if ((rule_arg_full_offset(r) >> 8) != (r >= RULE_ARG_OFFSET_HIGH_RULE ? 1u : 0u)) {
            return false;
        }
    }
    return true;
}
static_assert(rule_arg_offsets_fit(), "rule argument offsets fit the table's encoding");

// Every list rule has an item and, except one-or-more lists, a separator.
constexpr bool list_rules_well_formed() {
    for (size_t r = 0; r < PN_number_of; r++) {
        if ((rule_act_table[r] & RULE_ACT_KIND_MASK) == RULE_ACT_LIST) {
            size_t want = (rule_act_table[r] & RULE_ACT_ARG_MASK) == LIST_ONE_OR_MORE ? 1 : 2;
            if (rule_arg_count[r] != want) {
                return false;
            }
        }
    }
    return true;
}
static_assert(list_rules_well_formed(), "list rules have an item and a separator");

const uint16_t *get_rule_arg(size_t rule_id) {
    size_t offset = rule_arg_offset_table.offset[rule_id];
    if (rule_id >= RULE_ARG_OFFSET_HIGH_RULE) {
        offset |= 0x100;
    }
    return &rule_arg_combined_table[offset];
}

// ---- parser state ------------------------------------------------------------------

constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RESULT_STACK_INIT = 32;
constexpr size_t STACK_GROW = 16;
constexpr size_t CHUNK_MIN_BYTES = 16;
// Folded ints stay small: ** and << whose result could pass this size are left to
// run time (9**9**9 must not be computed while compiling).
constexpr pv_uint_t FOLD_MAX_INT_BITS = 256;
// A text this short becomes an interned string; a longer one only if it already is.
constexpr size_t STRING_INTERN_MAX_LEN = 10;

struct rule_stack_t {
    uint32_t src_line : 24;
    uint32_t rule_id : 8;
    size_t arg_i;
};

struct parser_t {
    // Frees the lexer when an exception passes (first, so the node is the record).
    nlr_jump_callback_node_t free_lexer;
    pv_parse_input_kind_t input_kind;

    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    pv_parse_node_t *result_stack;

    pv_lexer_t *lexer;
    pv_parse_tree_t tree;
    pv_parse_chunk_t *cur_chunk;
    pv_map_t consts;  // const() names (qstr words) to their values
};

void parser_free_lexer(nlr_jump_callback_node_t *node) {
    parser_t *parser = (parser_t *)node;
    pv_lexer_free(parser->lexer);
}

uint8_t rule_act(size_t rule_id) {
    return rule_act_table[rule_id];
}

void push_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        parser->rule_stack = m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc + STACK_GROW);
        parser->rule_stack_alloc += STACK_GROW;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = (uint32_t)src_line;
    rs->rule_id = (uint32_t)rule_id;
    rs->arg_i = arg_i;
}

// A child rule starts at the current token.
void push_rule_from_arg(parser_t *parser, uint16_t arg) {
    push_rule(parser, parser->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

void pop_rule(parser_t *parser, size_t *rule_id, size_t *arg_i, size_t *src_line) {
    rule_stack_t *rs = &parser->rule_stack[--parser->rule_stack_top];
    *rule_id = rs->rule_id;
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
}

size_t peek_rule(const parser_t *parser, size_t n) {
    return parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id;
}

void push_result_node(parser_t *parser, pv_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack =
            m_renew(pv_parse_node_t, parser->result_stack, parser->result_stack_alloc + STACK_GROW);
        parser->result_stack_alloc += STACK_GROW;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

pv_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

pv_parse_node_t peek_result(const parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

// ---- node memory -----------------------------------------------------------------

size_t chunk_bytes(size_t data_bytes) {
    return sizeof(pv_parse_chunk_t) + data_bytes;
}

// Shrinks the current chunk to what it uses and moves it to the tree's list.
void retire_chunk(parser_t *parser) {
    pv_parse_chunk_t *chunk = parser->cur_chunk;
    (void)m_renew_maybe(uint8_t, chunk, chunk_bytes(chunk->union_.used), false);
    chunk->alloc = chunk->union_.used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = nullptr;
}

void *parser_alloc(parser_t *parser, size_t num_bytes) {
    pv_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        // Grow in place if the heap allows, else start a new chunk.
        if (m_renew_maybe(uint8_t, chunk, chunk_bytes(chunk->alloc + num_bytes), false) != nullptr) {
            chunk->alloc += num_bytes;
        } else {
            retire_chunk(parser);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes > CHUNK_MIN_BYTES ? num_bytes : CHUNK_MIN_BYTES;
        chunk = (pv_parse_chunk_t *)m_new(uint8_t, chunk_bytes(alloc));
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

size_t struct_node_bytes(size_t num_nodes) {
    return sizeof(pv_parse_node_struct_t) + num_nodes * sizeof(pv_parse_node_t);
}

pv_parse_node_struct_t *new_struct_node(parser_t *parser, size_t src_line, size_t rule_id, size_t num_nodes) {
    pv_parse_node_struct_t *pns = (pv_parse_node_struct_t *)parser_alloc(parser, struct_node_bytes(num_nodes));
    pns->source_line = (uint32_t)src_line;
    pns->kind_num_nodes = (uint32_t)(rule_id | (num_nodes << 8));
    return pns;
}

// A node that came last out of the current chunk gives its bytes back.
void give_back_node(parser_t *parser, pv_parse_node_t pn) {
    pv_parse_chunk_t *chunk = parser->cur_chunk;
    if (!pv_parse_node_is_struct(pn) || chunk == nullptr) {
        return;
    }
    pv_parse_node_struct_t *pns = pv_parse_node_to_struct(pn);
    size_t bytes = struct_node_bytes(pv_parse_node_struct_num_nodes(pns));
    if ((uint8_t *)pns + bytes == chunk->data + chunk->union_.used) {
        chunk->union_.used -= bytes;
    }
}

pv_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, pv_obj_t obj) {
    pv_parse_node_struct_t *pns = new_struct_node(parser, src_line, PN_const_object, 1);
    pns->nodes[0] = obj;
    return (pv_parse_node_t)pns;
}

// Small ints become leaves; everything else a const_object node.
pv_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, pv_obj_t obj) {
    if (pv_obj_is_small_int(obj)) {
        return pv_parse_node_new_small_int(PV_OBJ_SMALL_INT_VALUE(obj));
    }
    return make_node_const_object(parser, src_line, obj);
}

// Moves the top num_nodes results into a new struct node, which replaces them.
pv_parse_node_t make_node_from_results(parser_t *parser, size_t src_line, size_t rule_id, size_t num_nodes) {
    pv_parse_node_struct_t *pns = new_struct_node(parser, src_line, rule_id, num_nodes);
    for (size_t i = num_nodes; i > 0; i--) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    return (pv_parse_node_t)pns;
}

// ---- errors ----------------------------------------------------------------------

[[noreturn]] void raise_with_line(pv_obj_t exc, const pv_lexer_t *lex, size_t line) {
    pv_obj_exception_add_traceback(exc, lex->source_name, line, PV_QSTRnull);
    pv_raise_obj(exc);
}

// The grammar cannot go on at the current token.
[[noreturn]] void raise_syntax_error(parser_t *parser) {
    const pv_lexer_t *lex = parser->lexer;
    pv_obj_t exc;
    switch (lex->tok_kind) {
        case PV_TOKEN_INDENT:
            exc = pv_obj_new_exception_msg(&pv_type_IndentationError, PV_ERROR_TEXT("unexpected indent"));
            break;
        case PV_TOKEN_DEDENT_MISMATCH:
            exc = pv_obj_new_exception_msg(&pv_type_IndentationError,
                                           PV_ERROR_TEXT("unindent doesn't match any outer indent level"));
            break;
        case PV_TOKEN_MALFORMED_FSTRING:
            exc = pv_obj_new_exception_msg(&pv_type_SyntaxError, PV_ERROR_TEXT("malformed f-string"));
            break;
        default:
            exc = pv_obj_new_exception_msg(&pv_type_SyntaxError, PV_ERROR_TEXT("invalid syntax"));
            break;
    }
    raise_with_line(exc, lex, lex->tok_line);
}

// ---- constant folding --------------------------------------------------------------

// An int or float the folder may compute with (complex numbers are left alone).
bool node_is_number(pv_parse_node_t pn, pv_obj_t *obj) {
    if (pv_parse_node_is_small_int(pn)) {
        *obj = PV_OBJ_NEW_SMALL_INT(pv_parse_node_leaf_small_int(pn));
        return true;
    }
    if (pv_parse_node_is_struct_kind(pn, PN_const_object)) {
        pv_obj_t o = pv_parse_node_to_struct(pn)->nodes[0];
        if (pv_obj_is_float(o) || pv_obj_is_type(o, &pv_type_int)) {
            *obj = o;
            return true;
        }
    }
    return false;
}

bool obj_is_int(pv_obj_t o) {
    return pv_obj_is_small_int(o) || pv_obj_is_type(o, &pv_type_int);
}

// Whether an int ** or << could give more than FOLD_MAX_INT_BITS bits.
bool fold_result_too_big(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs) {
    if ((op != PV_BINARY_OP_POWER && op != PV_BINARY_OP_LSHIFT) || !obj_is_int(lhs) || !obj_is_int(rhs)) {
        return false;
    }
    if (!pv_obj_is_small_int(rhs)) {
        return true;
    }
    pv_int_t count = PV_OBJ_SMALL_INT_VALUE(rhs);
    if (count <= 0) {
        return false;  // 1, a fraction, or the runtime's error
    }
    size_t bits = pv_obj_int_bit_length_impl(lhs);
    if (op == PV_BINARY_OP_LSHIFT) {
        return bits + (size_t)count > FOLD_MAX_INT_BITS;
    }
    if (bits <= 1) {
        return false;  // 0, 1 and -1 stay small
    }
    return (size_t)count > FOLD_MAX_INT_BITS / bits;
}

// Operator tokens and the rules expr, xor_expr, and_expr map to binary operations
// by offset.
constexpr int TOKEN_TO_BINARY_OP = (int)PV_TOKEN_OP_PIPE - (int)PV_BINARY_OP_OR;
constexpr int RULE_TO_BINARY_OP = (int)PN_expr - (int)PV_BINARY_OP_OR;
static_assert((int)PV_TOKEN_OP_DBL_STAR - TOKEN_TO_BINARY_OP == (int)PV_BINARY_OP_POWER, "token offset");
static_assert((int)PN_and_expr - RULE_TO_BINARY_OP == (int)PV_BINARY_OP_AND, "rule offset");

// Applies the runtime's operations of a foldable node to its operands (the top
// `num_args` results): `a op b op c` for the token-separated rules, `a tok b tok c`
// for the rules whose operators are token leaves, `tok a` for factor_2. Gives up on
// any exception (division by zero, overflow, out of memory) or a complex result.
bool fold_operation(size_t rule_id, const pv_parse_node_t *args, size_t num_args, pv_obj_t *result) {
    bool operators_between = rule_id == PN_shift_expr || rule_id == PN_arith_expr || rule_id == PN_term;
    pv_obj_t operands[2];
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return false;
    }
    pv_obj_t acc = PV_OBJ_NULL;
    if (rule_id == PN_factor_2) {
        pv_token_kind_t tok = (pv_token_kind_t)pv_parse_node_leaf_arg(args[0]);
        if (node_is_number(args[1], &operands[0]) && (tok != PV_TOKEN_OP_TILDE || obj_is_int(operands[0]))) {
            pv_unary_op_t op = tok == PV_TOKEN_OP_PLUS    ? PV_UNARY_OP_POSITIVE
                               : tok == PV_TOKEN_OP_MINUS ? PV_UNARY_OP_NEGATIVE
                                                          : PV_UNARY_OP_INVERT;
            acc = pv_unary_op(op, operands[0]);
        }
    } else if (node_is_number(args[0], &acc)) {
        for (size_t i = operators_between ? 2 : 1; i < num_args && acc != PV_OBJ_NULL; i += operators_between ? 2 : 1) {
            if (!node_is_number(args[i], &operands[1])) {
                acc = PV_OBJ_NULL;
                break;
            }
            pv_binary_op_t op;
            if (operators_between) {
                op = (pv_binary_op_t)(pv_parse_node_leaf_arg(args[i - 1]) - TOKEN_TO_BINARY_OP);
            } else if (rule_id == PN_power) {
                op = PV_BINARY_OP_POWER;
            } else {
                op = (pv_binary_op_t)(rule_id - RULE_TO_BINARY_OP);
            }
            if (fold_result_too_big(op, acc, operands[1])) {
                acc = PV_OBJ_NULL;
                break;
            }
            acc = pv_binary_op(op, acc, operands[1]);
        }
    }
    nlr_pop();
    if (acc == PV_OBJ_NULL || pv_obj_is_type(acc, &pv_type_complex)) {
        return false;
    }
    *result = acc;
    return true;
}

// Modules whose int attributes fold to constants (module.NAME).
struct const_module_t {
    qstr_short_t name;
    const pv_obj_module_t *module;
};
const const_module_t const_module_table[] = {
    {PV_QSTR_errno, &pv_module_errno},
};

const pv_obj_dict_t *const_module_globals(qstr name) {
    for (const const_module_t &m : const_module_table) {
        if (m.name == name) {
            return m.module->globals;
        }
    }
    return nullptr;
}

bool fold_module_attr(const pv_parse_node_t *args, pv_obj_t *result) {
    if (!pv_parse_node_is_id(args[0]) || !pv_parse_node_is_struct_kind(args[1], PN_trailer_period)) {
        return false;
    }
    const pv_obj_dict_t *globals = const_module_globals(pv_parse_node_leaf_arg(args[0]));
    if (globals == nullptr) {
        return false;
    }
    pv_parse_node_t attr = pv_parse_node_to_struct(args[1])->nodes[0];
    pv_map_elem_t *elem = pv_map_lookup((pv_map_t *)&globals->map, PV_OBJ_NEW_QSTR(pv_parse_node_leaf_arg(attr)),
                                        PV_MAP_LOOKUP);
    if (elem == nullptr || !obj_is_int(elem->value)) {
        return false;
    }
    *result = elem->value;
    return true;
}

// ---- building nodes ----------------------------------------------------------------

// A token becomes a leaf (NAME from an atom may be a const() value instead); number,
// long string and bytes literals become constant objects.
void push_result_token(parser_t *parser, size_t rule_id) {
    pv_lexer_t *lex = parser->lexer;
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    pv_parse_node_t pn;
    switch (lex->tok_kind) {
        case PV_TOKEN_NAME: {
            if (len > QSTR_MAX_LEN) {
                // Source text must give a SyntaxError, not the interner's RuntimeError.
                raise_with_line(pv_obj_new_exception_msg(&pv_type_SyntaxError, PV_ERROR_TEXT("name too long")),
                                lex, lex->tok_line);
            }
            qstr id = qstr_from_strn(text, len);
            if (rule_id == PN_atom) {
                pv_map_elem_t *elem = pv_map_lookup(&parser->consts, PV_OBJ_NEW_QSTR(id), PV_MAP_LOOKUP);
                if (elem != nullptr) {
                    pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
                    break;
                }
            }
            pn = pv_parse_node_new_leaf(PV_PARSE_NODE_ID, id);
            break;
        }
        case PV_TOKEN_INTEGER:
            pn = make_node_const_object_optimised(parser, lex->tok_line, pv_parse_num_integer(text, len, 0, lex));
            break;
        case PV_TOKEN_FLOAT_OR_IMAG:
            pn = make_node_const_object(parser, lex->tok_line, pv_parse_num_float(text, len, true, lex));
            break;
        case PV_TOKEN_STRING: {
            // A str holds valid UTF-8 only, whatever bytes the source file has in its literals.
            if (!utf8_check((const uint8_t *)text, len)) {
                raise_with_line(
                    pv_obj_new_exception_msg(&pv_type_SyntaxError, PV_ERROR_TEXT("invalid UTF-8 in string literal")),
                    lex, lex->tok_line);
            }
            qstr q = len <= STRING_INTERN_MAX_LEN ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
            if (q != PV_QSTRnull) {
                pn = pv_parse_node_new_leaf(PV_PARSE_NODE_STRING, q);
            } else {
                pn = make_node_const_object(parser, lex->tok_line,
                                            pv_obj_new_str_copy(&pv_type_str, (const uint8_t *)text, len));
            }
            break;
        }
        case PV_TOKEN_BYTES:
            pn = make_node_const_object(parser, lex->tok_line, pv_obj_new_bytes((const uint8_t *)text, len));
            break;
        default:
            pn = pv_parse_node_new_leaf(PV_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// Whether the rule being built is the tuple of a parenthesised display. For
// testlist_comp_3c the rule stack holds testlist_comp_3b and testlist_comp above
// the atom_paren.
bool is_paren_tuple(const parser_t *parser, size_t rule_id) {
    if (rule_id == PN_testlist_comp) {
        return parser->rule_stack_top >= 1 && peek_rule(parser, 0) == PN_atom_paren;
    }
    if (rule_id == PN_testlist_comp_3c) {
        return parser->rule_stack_top >= 3 && peek_rule(parser, 2) == PN_atom_paren;
    }
    return false;
}

// Replaces the top num_args results by one const_object tuple if all are constant.
bool fold_tuple(parser_t *parser, size_t src_line, size_t num_args) {
    pv_parse_node_t *args = &parser->result_stack[parser->result_stack_top - num_args];
    for (size_t i = 0; i < num_args; i++) {
        if (!pv_parse_node_is_const(args[i])) {
            return false;
        }
    }
    // Latest first, so each node given back is at the end of the chunk.
    for (size_t i = num_args; i > 0; i--) {
        pv_parse_node_t pn = args[i - 1];
        args[i - 1] = pv_parse_node_convert_to_obj(pn);
        give_back_node(parser, pn);
    }
    pv_obj_t tuple = pv_obj_new_tuple(num_args, args);
    parser->result_stack_top -= num_args;
    push_result_node(parser, make_node_const_object(parser, src_line, tuple));
    return true;
}

void replace_results(parser_t *parser, size_t num_args, pv_parse_node_t pn) {
    parser->result_stack_top -= num_args;
    push_result_node(parser, pn);
}

pv_parse_node_t make_empty_pass_stmt(parser_t *parser, size_t src_line) {
    return (pv_parse_node_t)new_struct_node(parser, src_line, PN_pass_stmt, 0);
}

// `name = const(value)`: records the constant; true if the statement vanishes.
bool define_const(parser_t *parser, pv_parse_node_t *args) {
    if (!pv_parse_node_is_id(args[0]) || !pv_parse_node_is_struct_kind(args[1], PN_atom_expr_normal)) {
        return false;
    }
    pv_parse_node_struct_t *call = pv_parse_node_to_struct(args[1]);
    if (pv_parse_node_struct_num_nodes(call) != 2 ||
        call->nodes[0] != pv_parse_node_new_leaf(PV_PARSE_NODE_ID, PV_QSTR_const) ||
        !pv_parse_node_is_struct_kind(call->nodes[1], PN_trailer_paren)) {
        return false;
    }
    pv_parse_node_t arg = pv_parse_node_to_struct(call->nodes[1])->nodes[0];
    if (pv_parse_node_is_null(arg) || pv_parse_node_is_struct_kind(arg, PN_arglist)) {
        return false;  // not a call with one argument
    }
    if (!pv_parse_node_is_const(arg)) {
        raise_with_line(pv_obj_new_exception_msg(&pv_type_SyntaxError, PV_ERROR_TEXT("not a constant")),
                        parser->lexer, call->source_line);
    }
    qstr id = pv_parse_node_leaf_arg(args[0]);
    pv_obj_t value = pv_parse_node_convert_to_obj(arg);
    pv_map_lookup(&parser->consts, PV_OBJ_NEW_QSTR(id), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    if (qstr_str(id)[0] == '_') {
        return true;  // a hidden constant: no variable at all
    }
    args[1] = arg;  // the module still gets an ordinary global
    return false;
}

// A completed rule with num_args results on the stack becomes a node, after the
// simplifications that let parentheses, lonely constants and constant expressions
// vanish while parsing.
void push_result_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t num_args) {
    pv_parse_node_t *args = &parser->result_stack[parser->result_stack_top - num_args];
    pv_obj_t folded;

    switch (rule_id) {
        case PN_atom_paren:
            if (!pv_parse_node_is_null(args[0]) && !pv_parse_node_is_struct_kind(args[0], PN_testlist_comp)) {
                return;  // (x) is x
            }
            break;

        case PN_testlist_comp:
            if (pv_parse_node_is_struct_kind(args[1], PN_testlist_comp_3b)) {
                // One item and a trailing comma.
                give_back_node(parser, pop_result(parser));
                num_args = 1;
            } else if (pv_parse_node_is_struct_kind(args[1], PN_testlist_comp_3c)) {
                // The node of the remaining items already holds the first: relabel it.
                pv_parse_node_struct_t *pns = pv_parse_node_to_struct(pop_result(parser));
                pns->kind_num_nodes = (pns->kind_num_nodes & ~0xffu) | PN_testlist_comp;
                return;
            }
            break;

        case PN_testlist_comp_3c:
            // It takes the item in front of it as its own first child.
            num_args += 1;
            args -= 1;
            break;

        case PN_or_test:
        case PN_and_test: {
            // A constant true (or) / false (and) cuts off what follows; other constants
            // before the last operand have no effect and are dropped.
            bool is_or = rule_id == PN_or_test;
            size_t kept = 0;
            for (size_t i = 0; i < num_args; i++) {
                pv_parse_node_t pn = args[i];
                if (is_or ? pv_parse_node_is_const_true(pn) : pv_parse_node_is_const_false(pn)) {
                    args[kept++] = pn;
                    break;
                }
                if (i + 1 < num_args && (is_or ? pv_parse_node_is_const_false(pn) : pv_parse_node_is_const_true(pn))) {
                    continue;
                }
                args[kept++] = pn;
            }
            parser->result_stack_top -= num_args - kept;
            num_args = kept;
            if (num_args == 1) {
                return;
            }
            break;
        }

        case PN_not_test_2:
            if (pv_parse_node_is_const_false(args[0])) {
                replace_results(parser, 1, pv_parse_node_new_leaf(PV_PARSE_NODE_TOKEN, PV_TOKEN_KW_TRUE));
                return;
            }
            if (pv_parse_node_is_const_true(args[0])) {
                replace_results(parser, 1, pv_parse_node_new_leaf(PV_PARSE_NODE_TOKEN, PV_TOKEN_KW_FALSE));
                return;
            }
            break;

        case PN_expr:
        case PN_xor_expr:
        case PN_and_expr:
        case PN_shift_expr:
        case PN_arith_expr:
        case PN_term:
        case PN_power:
        case PN_factor_2:
            if (fold_operation(rule_id, args, num_args, &folded)) {
                replace_results(parser, num_args, make_node_const_object_optimised(parser, src_line, folded));
                return;
            }
            break;

        case PN_atom_expr_normal:
            if (num_args == 2 && fold_module_attr(args, &folded)) {
                replace_results(parser, num_args, make_node_const_object_optimised(parser, src_line, folded));
                return;
            }
            break;

        case PN_expr_stmt:
            if (pv_parse_node_is_null(args[1])) {
                // A lonely constant (a doc string, say) produces no code, except at the
                // REPL, which prints it.
                bool lonely = (pv_parse_node_is_leaf(args[0]) && !pv_parse_node_is_id(args[0])) ||
                              pv_parse_node_is_struct_kind(args[0], PN_const_object);
                if (lonely && parser->input_kind != PV_PARSE_SINGLE_INPUT) {
                    replace_results(parser, num_args, make_empty_pass_stmt(parser, src_line));
                    return;
                }
            } else if (define_const(parser, args)) {
                replace_results(parser, num_args, make_empty_pass_stmt(parser, src_line));
                return;
            }
            break;

        default:
            break;
    }

    if (rule_id == PN_testlist_star_expr || rule_id == PN_testlist || rule_id == PN_subscriptlist ||
        is_paren_tuple(parser, rule_id)) {
        if (fold_tuple(parser, src_line, num_args)) {
            if (rule_id == PN_testlist_comp_3c) {
                // testlist_comp_3b and testlist_comp have nothing left to do.
                parser->rule_stack_top -= 2;
            }
            return;
        }
    }

    pv_parse_node_t pn = make_node_from_results(parser, src_line, rule_id, num_args);
    push_result_node(parser, pn);
    if (rule_id == PN_testlist_comp_3c) {
        // Once for testlist_comp_3b, whose result it becomes, and once in the place of
        // testlist_comp's first item.
        push_result_node(parser, pn);
    }
}

}  // namespace

// ---- node queries --------------------------------------------------------------------

bool pv_parse_node_is_const(pv_parse_node_t pn) {
    if (pv_parse_node_is_small_int(pn) || pv_parse_node_is_string(pn)) {
        return true;
    }
    if (pv_parse_node_is_token(pn)) {
        pv_token_kind_t kind = (pv_token_kind_t)pv_parse_node_leaf_arg(pn);
        return kind == PV_TOKEN_ELLIPSIS || kind == PV_TOKEN_KW_FALSE || kind == PV_TOKEN_KW_NONE ||
               kind == PV_TOKEN_KW_TRUE;
    }
    if (pv_parse_node_is_struct_kind(pn, PN_const_object)) {
        return true;
    }
    return pv_parse_node_is_struct_kind(pn, PN_atom_paren) &&
           pv_parse_node_is_null(pv_parse_node_to_struct(pn)->nodes[0]);
}

pv_obj_t pv_parse_node_convert_to_obj(pv_parse_node_t pn) {
    PV_ASSERT(pv_parse_node_is_const(pn));
    if (pv_parse_node_is_small_int(pn)) {
        return PV_OBJ_NEW_SMALL_INT(pv_parse_node_leaf_small_int(pn));
    }
    if (pv_parse_node_is_string(pn)) {
        return PV_OBJ_NEW_QSTR(pv_parse_node_leaf_arg(pn));
    }
    if (pv_parse_node_is_token(pn)) {
        switch (pv_parse_node_leaf_arg(pn)) {
            case PV_TOKEN_KW_NONE:
                return pv_const_none;
            case PV_TOKEN_KW_FALSE:
                return pv_const_false;
            case PV_TOKEN_KW_TRUE:
                return pv_const_true;
            default:
                return pv_const_ellipsis;
        }
    }
    pv_parse_node_struct_t *pns = pv_parse_node_to_struct(pn);
    if (pv_parse_node_struct_kind(pns) == PN_const_object) {
        return pns->nodes[0];
    }
    return pv_const_empty_tuple;  // ()
}

bool pv_parse_node_is_const_false(pv_parse_node_t pn) {
    return pv_parse_node_is_const(pn) && !pv_obj_is_true(pv_parse_node_convert_to_obj(pn));
}

bool pv_parse_node_is_const_true(pv_parse_node_t pn) {
    return pv_parse_node_is_const(pn) && pv_obj_is_true(pv_parse_node_convert_to_obj(pn));
}

size_t pv_parse_node_extract_list(pv_parse_node_t *pn, size_t kind, pv_parse_node_t **nodes) {
    if (pv_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (!pv_parse_node_is_struct_kind(*pn, kind)) {
        *nodes = pn;
        return 1;
    }
    pv_parse_node_struct_t *pns = pv_parse_node_to_struct(*pn);
    *nodes = pns->nodes;
    return pv_parse_node_struct_num_nodes(pns);
}

// ---- the parser --------------------------------------------------------------------

pv_parse_tree_t pv_parse(pv_lexer_t *lex, pv_parse_input_kind_t input_kind) {
    parser_t parser;
    memset(&parser, 0, sizeof(parser));
    parser.lexer = lex;
    parser.input_kind = input_kind;
    nlr_push_jump_callback(&parser.free_lexer, parser_free_lexer);

    // Start as large as the heap allows.
    parser.rule_stack_alloc = RULE_STACK_INIT;
    while ((parser.rule_stack = m_new_maybe(rule_stack_t, parser.rule_stack_alloc)) == nullptr &&
           parser.rule_stack_alloc > 1) {
        parser.rule_stack_alloc /= 2;
    }
    parser.result_stack_alloc = RESULT_STACK_INIT;
    while ((parser.result_stack = m_new_maybe(pv_parse_node_t, parser.result_stack_alloc)) == nullptr &&
           parser.result_stack_alloc > 1) {
        parser.result_stack_alloc /= 2;
    }
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        pv_raise_msg(&pv_type_MemoryError, PV_ERROR_TEXT("Unable to init parser"));
    }
    pv_map_init(&parser.consts, 0);

    size_t top_level_rule = input_kind == PV_PARSE_SINGLE_INPUT ? PN_single_input
                            : input_kind == PV_PARSE_EVAL_INPUT ? PN_eval_input
                                                                : PN_file_input;
    push_rule(&parser, lex->tok_line, top_level_rule, 0);

    bool backtrack = false;
    while (parser.rule_stack_top > 0) {
        size_t rule_id, i, src_line;
        pop_rule(&parser, &rule_id, &i, &src_line);
        uint8_t act = rule_act(rule_id);
        const uint16_t *arg = get_rule_arg(rule_id);
        size_t n = act & RULE_ACT_ARG_MASK;

        switch (act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: {
                if (i > 0 && !backtrack) {
                    break;  // an alternative matched
                }
                backtrack = false;
                bool entered = false;
                for (; i < n && !entered; i++) {
                    if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg[i] & RULE_ARG_ARG_MASK)) {
                            push_result_token(&parser, rule_id);
                            pv_lexer_to_next(lex);
                            entered = true;
                        }
                    } else {
                        if (i + 1 < n) {
                            push_rule(&parser, src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(&parser, arg[i]);
                        entered = true;
                    }
                }
                if (!entered) {
                    backtrack = true;
                }
                break;
            }

            case RULE_ACT_AND: {
                if (backtrack) {
                    // The argument before i failed.
                    if ((arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        push_result_node(&parser, PV_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i > 1) {
                        raise_syntax_error(&parser);  // a part matched, the rest does not
                    } else {
                        break;  // failed on the first argument: let the caller try another way
                    }
                }
                bool descended = false;
                for (; i < n; i++) {
                    if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        pv_token_kind_t tok_kind = (pv_token_kind_t)(arg[i] & RULE_ARG_ARG_MASK);
                        if (lex->tok_kind != tok_kind) {
                            if (i > 0) {
                                raise_syntax_error(&parser);
                            }
                            backtrack = true;
                            break;
                        }
                        if (tok_kind == PV_TOKEN_NAME) {
                            push_result_token(&parser, rule_id);
                        }
                        pv_lexer_to_next(lex);
                    } else {
                        push_rule(&parser, src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg[i]);
                        descended = true;
                        break;
                    }
                }
                if (backtrack || descended) {
                    break;
                }

                // All arguments matched: count the results they left.
                size_t num_args = 0;
                size_t num_not_null = 0;
                for (size_t a = 0; a < n; a++) {
                    if ((arg[a] & RULE_ARG_KIND_MASK) != RULE_ARG_TOK || (arg[a] & RULE_ARG_ARG_MASK) == PV_TOKEN_NAME) {
                        num_args += 1;
                    }
                }
                for (size_t a = 0; a < num_args; a++) {
                    num_not_null += !pv_parse_node_is_null(peek_result(&parser, a));
                }
                if ((act & RULE_ACT_ALLOW_IDENT) && num_not_null == 1) {
                    // The one non-null argument stands for the node.
                    pv_parse_node_t pn = PV_PARSE_NODE_NULL;
                    for (size_t a = 0; a < num_args; a++) {
                        pv_parse_node_t p = pop_result(&parser);
                        if (!pv_parse_node_is_null(p)) {
                            pn = p;
                        }
                    }
                    push_result_node(&parser, pn);
                    break;
                }
                if (act & RULE_ACT_ADD_BLANK) {
                    push_result_node(&parser, PV_PARSE_NODE_NULL);  // the compiler's scope slot
                    num_args += 1;
                }
                push_result_rule(&parser, src_line, rule_id, num_args);
                break;
            }

            case RULE_ACT_LIST: {
                // Entries alternate item and separator (one-or-more lists: items only);
                // i counts the entries matched so far.
                size_t form = n;
                const uint16_t item = arg[0];
                const uint16_t separator = form == LIST_ONE_OR_MORE ? arg[0] : arg[1];
                size_t failed = SIZE_MAX;  // the entry that did not match, once known
                if (backtrack) {
                    backtrack = false;
                    failed = i - 1;
                }
                while (failed == SIZE_MAX) {
                    bool is_item = form == LIST_ONE_OR_MORE || (i & 1) == 0;
                    uint16_t entry = is_item ? item : separator;
                    if ((entry & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind != (entry & RULE_ARG_ARG_MASK)) {
                            failed = i;
                            break;
                        }
                        if (is_item) {
                            push_result_token(&parser, rule_id);
                        }
                        pv_lexer_to_next(lex);
                        i += 1;
                    } else {
                        push_rule(&parser, src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, entry);
                        break;
                    }
                }
                if (failed == SIZE_MAX) {
                    break;  // descended into an entry's rule
                }
                if (failed == 0) {
                    backtrack = true;  // not even one item
                    break;
                }
                bool trailing_separator = false;
                if (form == LIST_ONE_OR_MORE || (failed & 1) == 0) {
                    // An item failed.
                    if (form == LIST_WITH_SEPARATOR) {
                        raise_syntax_error(&parser);  // a separator with nothing after it
                    }
                    trailing_separator = form == LIST_WITH_END;
                }
                // Token separators leave no result.
                size_t num_args = form == LIST_ONE_OR_MORE || (separator & RULE_ARG_KIND_MASK) != RULE_ARG_TOK
                                      ? failed
                                      : (failed + 1) / 2;
                if (num_args == 1 && !trailing_separator) {
                    break;  // a single element stands for the list
                }
                push_result_rule(&parser, src_line, rule_id, num_args);
                break;
            }

            default:
                PV_UNREACHABLE();
        }
    }

    if (parser.cur_chunk != nullptr) {
        retire_chunk(&parser);
    }
    if (backtrack || lex->tok_kind != PV_TOKEN_END || parser.result_stack_top != 1) {
        raise_syntax_error(&parser);
    }

    parser.tree.root = parser.result_stack[0];
    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(pv_parse_node_t, parser.result_stack, parser.result_stack_alloc);
    pv_map_deinit(&parser.consts);
    nlr_pop_jump_callback(true);  // frees the lexer
    return parser.tree;
}

void pv_parse_tree_clear(pv_parse_tree_t *tree) {
    pv_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        pv_parse_chunk_t *next = chunk->union_.next;
        m_del(uint8_t, chunk, chunk_bytes(chunk->alloc));
        chunk = next;
    }
    tree->chunk = nullptr;
    tree->root = PV_PARSE_NODE_NULL;
}
