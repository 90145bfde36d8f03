// The printers and capture helpers of front_fixture.h.
#include "tests/unit/compiler_front/front_fixture.h"

#include <stdio.h>
#include <string.h>

#include "py/objexcept.h"

namespace front_test {

namespace {

// Renders what the lexer and parser produce as plain text, so that a test can compare one string
// with another. lex_all steps a lexer and prints its tokens through token_text, while parse_dump
// hands a lexer to the parser and walks the tree with dump_node, which uses repr_obj for constant
// objects. Both work inside memory_test::raised_by and turn a caught exception into text through
// describe_raised.
constexpr const char *TOKEN_NAMES[] = {
    "END", "INVALID", "DEDENT_MISMATCH", "LONELY_STRING_OPEN", "MALFORMED_FSTRING", "NEWLINE", "INDENT", "DEDENT",
    "NAME", "INTEGER", "FLOAT_OR_IMAG", "STRING", "BYTES", "...",
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class", "continue",
    "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is",
    "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
    ":=", "~", "<", ">", "==", "<=", ">=", "!=", "|", "^", "&", "<<", ">>", "+", "-", "*", "@", "//", "/", "%",
    "**", "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=", "**=",
    "(", ")", "[", "]", "{", "}", ",", ":", ".", ";", "=", "->",
};
// token_name uses the kind as index, so the names must stand in the order of the token enum. This
// check sees only the count: it stops the build when a kind is added without a name, but not when
// two names trade places.
static_assert(sizeof(TOKEN_NAMES) / sizeof(TOKEN_NAMES[0]) == PV_TOKEN_NUMBER_OF, "a name per token kind");

// Takes only the name from each grammar entry, so the table follows the order of PV_GRAMMAR and a
// rule id can index it.
constexpr const char *RULE_NAMES[] = {
#define RULE_NAME(name, kind, ...) #name,
    PV_GRAMMAR(RULE_NAME)
#undef RULE_NAME
};

// Bytes spelled so that every test expectation is plain ASCII.
std::string escaped(const char *data, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)data[i];
        // The backslash is doubled so that the four source characters \x0a do not print like an
        // escaped line feed.
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
        } else {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

std::string qstr_text(qstr q) {
    size_t len;
    const uint8_t *data = qstr_data(q, &len);
    return escaped((const char *)data, len);
}

}  // namespace

const char *token_name(size_t kind) {
    return kind < PV_TOKEN_NUMBER_OF ? TOKEN_NAMES[kind] : "?";
}

const char *rule_name(size_t rule_id) {
    return rule_id < PN_number_of ? RULE_NAMES[rule_id] : "?";
}

bool is_missing_big_int(const std::string &result) {
    return result.find("OverflowError:overflow converting long int to machine word") != std::string::npos;
}

// Copies the bytes instead of converting the value: 1.0f gives 0x3f800000, not 1. It also tells
// 0.0 from -0.0, which compare equal as floats.
uint32_t float_bits(pv_float_t f) {
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    return u;
}

Raised describe_raised(void *exc) {
    Raised r;
    r.exc = exc;
    if (exc == nullptr) {
        return r;
    }
    pv_obj_t o = PV_OBJ_FROM_PTR(exc);
    r.type = pv_obj_get_type_str(o);
    r.message = memory_test::message_of(exc);
    size_t n;
    size_t *values;
    pv_obj_exception_get_traceback(o, &n, &values);
    // An entry takes three values with the line in the middle; fewer than three mean no entry, and
    // line stays 0.
    if (n >= 3) {
        r.line = values[1];
    }
    return r;
}

pv_lexer_t *new_lexer(const std::string &src) {
    return pv_lexer_new_from_str_len(qstr_from_str("test.py"), src.data(), src.size(), 0);
}

std::string token_text(const pv_lexer_t *lex) {
    std::string out = token_name(lex->tok_kind);
    switch (lex->tok_kind) {
        case PV_TOKEN_NAME:
        case PV_TOKEN_INTEGER:
        case PV_TOKEN_FLOAT_OR_IMAG:
        case PV_TOKEN_STRING:
        case PV_TOKEN_BYTES:
            out += "(" + escaped(lex->vstr.buf, lex->vstr.len) + ")";
            break;
        default:
            break;
    }
    return out;
}

std::string lex_all(const std::string &src) {
    std::string out;
    // out lives outside the lambda, so the tokens printed before a raise survive it.
    void *exc = memory_test::raised_by([&] {
        pv_lexer_t *lex = new_lexer(src);
        // The bound ends the loop even if END never comes; the result then has 1000 tokens and no
        // END.
        for (int i = 0; i < 1000; i++) {
            if (!out.empty()) {
                out += ' ';
            }
            out += token_text(lex);
            if (lex->tok_kind == PV_TOKEN_END) {
                break;
            }
            pv_lexer_to_next(lex);
        }
        pv_lexer_free(lex);
    });
    if (exc != nullptr) {
        Raised r = describe_raised(exc);
        // A raise while the first token is read leaves out empty, and the text then starts with
        // raise: and no space.
        if (!out.empty()) {
            out += ' ';
        }
        out += "raise:" + r.type + ":" + r.message;
    }
    return out;
}

std::string repr_obj(pv_obj_t o) {
    if (pv_obj_is_small_int(o)) {
        return std::to_string(PV_OBJ_SMALL_INT_VALUE(o));
    }
    if (pv_obj_is_qstr(o)) {
        return "'" + qstr_text(PV_OBJ_QSTR_VALUE(o)) + "'";
    }
    if (pv_obj_is_float(o)) {
        char buf[32];
        // Nine significant digits tell any two single-precision values apart. The float: prefix is
        // needed because %.9g prints 1.0 as 1, which would read like an int.
        snprintf(buf, sizeof(buf), "%.9g", (double)pv_obj_float_get(o));
        return std::string("float:") + buf;
    }
    if (o == pv_const_none) {
        return "None";
    }
    if (o == pv_const_true) {
        return "True";
    }
    if (o == pv_const_false) {
        return "False";
    }
    if (o == pv_const_ellipsis) {
        return "Ellipsis";
    }
    if (pv_obj_is_type(o, &pv_type_tuple)) {
        const pv_obj_tuple_t *t = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(o);
        std::string out = "(";
        for (size_t i = 0; i < t->len; i++) {
            out += (i > 0 ? ", " : "") + repr_obj(t->items[i]);
        }
        return out + (t->len == 1 ? ",)" : ")");
    }
    // Strings that are not qstrs print in the same quoted form, so a dump does not show whether a
    // string was interned.
    if (pv_obj_is_type(o, &pv_type_str) || pv_obj_is_type(o, &pv_type_bytes)) {
        const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(o);
        std::string prefix = pv_obj_is_type(o, &pv_type_bytes) ? "b" : "";
        return prefix + "'" + escaped((const char *)s->data, s->len) + "'";
    }
    if (pv_obj_is_type(o, &pv_type_complex)) {
        const pv_obj_complex_t *c = (const pv_obj_complex_t *)PV_OBJ_TO_PTR(o);
        char buf[64];
        snprintf(buf, sizeof(buf), "complex(%.9g, %.9g)", (double)c->real, (double)c->imag);
        return buf;
    }
    // Objects of other types go through the VM's own repr printer, which writes into out.
    std::string out;
    pv_print_t print = {&out, memory_test::append_to_string};
    pv_obj_print_helper(&print, o, PRINT_REPR);
    return out;
}

std::string dump_node(pv_parse_node_t pn) {
    if (pv_parse_node_is_null(pn)) {
        return "_";
    }
    if (pv_parse_node_is_small_int(pn)) {
        return std::to_string(pv_parse_node_leaf_small_int(pn));
    }
    if (pv_parse_node_is_id(pn)) {
        return qstr_text(pv_parse_node_leaf_arg(pn));
    }
    if (pv_parse_node_is_string(pn)) {
        return "'" + qstr_text(pv_parse_node_leaf_arg(pn)) + "'";
    }
    if (pv_parse_node_is_token(pn)) {
        return std::string("<") + token_name(pv_parse_node_leaf_arg(pn)) + ">";
    }
    if (!pv_parse_node_is_struct(pn)) {
        return "?leaf";
    }
    const pv_parse_node_struct_t *pns = pv_parse_node_to_struct(pn);
    // The child of this kind is an object, not a parse node, so it must be caught before the loop
    // below would read it as one.
    if (pv_parse_node_struct_kind(pns) == PN_const_object) {
        return "#" + repr_obj(pns->nodes[0]);
    }
    std::string out = "(";
    out += rule_name(pv_parse_node_struct_kind(pns));
    for (size_t i = 0; i < pv_parse_node_struct_num_nodes(pns); i++) {
        out += " " + dump_node(pns->nodes[i]);
    }
    return out + ")";
}

std::string parse_dump(const std::string &src, pv_parse_input_kind_t kind) {
    std::string out;
    void *exc = memory_test::raised_by([&] {
        pv_parse_tree_t tree = pv_parse(new_lexer(src), kind);
        // The dump must come before the clear, which gives up the nodes it reads.
        out = dump_node(tree.root);
        pv_parse_tree_clear(&tree);
    });
    if (exc != nullptr) {
        Raised r = describe_raised(exc);
        // Replaces the text instead of adding to it, so the result is a tree or a raise, not both.
        // Without a traceback it ends in @0.
        out = "raise:" + r.type + ":" + r.message + "@" + std::to_string(r.line);
    }
    return out;
}

}  // namespace front_test
