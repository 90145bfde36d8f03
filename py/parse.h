// The parser: reads tokens from the lexer and builds the compact parse tree the
// compiler walks. It is table driven (py/grammar.h) with an explicit rule stack and
// result stack, so nesting costs heap rather than machine stack. While building it
// already simplifies: parentheses around single expressions and lonely constant
// statements (doc strings) vanish, constant arithmetic, logic and tuples are folded,
// and names defined with const() are replaced by their values.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/grammar.h"
#include "py/lexer.h"
#include "py/obj.h"

// A parse node is one word:
//   0                null node (an absent optional part)
//   ...1             small int (same bits as a small-int object word)
//   ...0010          identifier, qstr in the upper bits
//   ...0110          string, qstr in the upper bits (same bits as a qstr object word)
//   ...1010          token, token kind in the upper bits
//   ...00, not 0     pointer to a struct node
typedef uintptr_t pv_parse_node_t;

enum : pv_parse_node_t {
    PV_PARSE_NODE_NULL = 0,
    PV_PARSE_NODE_SMALL_INT = 0x1,
    PV_PARSE_NODE_ID = 0x02,
    PV_PARSE_NODE_STRING = 0x06,
    PV_PARSE_NODE_TOKEN = 0x0a,
};

// A rule's node: the line of its first token, the rule id (bits 0-7) and the number
// of children (bits 8-31), then the children. A const_object node has exactly one
// "child", which is an object word.
struct pv_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;
    pv_parse_node_t nodes[];
};

constexpr bool pv_parse_node_is_null(pv_parse_node_t pn) {
    return pn == PV_PARSE_NODE_NULL;
}
constexpr bool pv_parse_node_is_leaf(pv_parse_node_t pn) {
    return (pn & 3) != 0;
}
constexpr bool pv_parse_node_is_struct(pv_parse_node_t pn) {
    return pn != PV_PARSE_NODE_NULL && (pn & 3) == 0;
}
constexpr bool pv_parse_node_is_small_int(pv_parse_node_t pn) {
    return (pn & 1) != 0;
}
constexpr bool pv_parse_node_is_id(pv_parse_node_t pn) {
    return (pn & 0x0f) == PV_PARSE_NODE_ID;
}
constexpr bool pv_parse_node_is_string(pv_parse_node_t pn) {
    return (pn & 0x0f) == PV_PARSE_NODE_STRING;
}
constexpr bool pv_parse_node_is_token(pv_parse_node_t pn) {
    return (pn & 0x0f) == PV_PARSE_NODE_TOKEN;
}
constexpr bool pv_parse_node_is_token_kind(pv_parse_node_t pn, pv_token_kind_t kind) {
    return pn == (PV_PARSE_NODE_TOKEN | ((pv_parse_node_t)kind << 4));
}
// The leaf kind: one of PV_PARSE_NODE_ID, _STRING, _TOKEN (small ints: test first).
constexpr pv_parse_node_t pv_parse_node_leaf_kind(pv_parse_node_t pn) {
    return pn & 0x0f;
}
// The qstr of an identifier or string leaf, the kind of a token leaf.
constexpr uintptr_t pv_parse_node_leaf_arg(pv_parse_node_t pn) {
    return pn >> 4;
}
constexpr pv_int_t pv_parse_node_leaf_small_int(pv_parse_node_t pn) {
    return (pv_int_t)pn >> 1;
}
constexpr pv_parse_node_t pv_parse_node_new_leaf(pv_parse_node_t kind, uintptr_t arg) {
    return kind | (arg << 4);
}
constexpr pv_parse_node_t pv_parse_node_new_small_int(pv_int_t value) {
    return ((pv_uint_t)value << 1) | PV_PARSE_NODE_SMALL_INT;
}

inline pv_parse_node_struct_t *pv_parse_node_to_struct(pv_parse_node_t pn) {
    return (pv_parse_node_struct_t *)pn;
}
inline size_t pv_parse_node_struct_kind(const pv_parse_node_struct_t *pns) {
    return pns->kind_num_nodes & 0xff;
}
inline size_t pv_parse_node_struct_num_nodes(const pv_parse_node_struct_t *pns) {
    return pns->kind_num_nodes >> 8;
}
inline bool pv_parse_node_is_struct_kind(pv_parse_node_t pn, size_t kind) {
    return pv_parse_node_is_struct(pn) && pv_parse_node_struct_kind(pv_parse_node_to_struct(pn)) == kind;
}

// Constants: small ints, strings, the tokens ... False None True, const_object
// nodes, and () (an atom_paren with a null child).
bool pv_parse_node_is_const(pv_parse_node_t pn);
// The object of a constant node (() is the empty tuple).
pv_obj_t pv_parse_node_convert_to_obj(pv_parse_node_t pn);
// A constant that is false (true) by its object's truth value.
bool pv_parse_node_is_const_false(pv_parse_node_t pn);
bool pv_parse_node_is_const_true(pv_parse_node_t pn);
// The items of a list-like node: a struct node of `kind` gives its children, a null
// node none, any other node one, itself. *nodes points at them; returns the count.
size_t pv_parse_node_extract_list(pv_parse_node_t *pn, size_t kind, pv_parse_node_t **nodes);

// Chunk of struct-node memory. `used` while it is the chunk being filled, `next` on
// the tree's list once retired.
struct pv_parse_chunk_t {
    size_t alloc;  // bytes of data
    union {
        size_t used;
        pv_parse_chunk_t *next;
    } union_;
    uint8_t data[];
};

// The tree: its root and the retired chunks holding its struct nodes. Objects in
// const_object nodes are kept alive through the chunks, so the caller keeps the tree
// reachable (on its stack) until it is cleared.
struct pv_parse_tree_t {
    pv_parse_node_t root;
    pv_parse_chunk_t *chunk;
};

enum pv_parse_input_kind_t {
    PV_PARSE_SINGLE_INPUT = 0,  // one REPL statement
    PV_PARSE_FILE_INPUT = 1,    // a module
    PV_PARSE_EVAL_INPUT = 2,    // an expression
};

// Parses the lexer's whole input. Raises SyntaxError, IndentationError (with a
// traceback entry at the failing token) or MemoryError. The lexer is freed in every
// outcome: callers never free a lexer they handed to the parser.
pv_parse_tree_t pv_parse(pv_lexer_t *lex, pv_parse_input_kind_t input_kind);
// Frees the tree's node memory.
void pv_parse_tree_clear(pv_parse_tree_t *tree);
