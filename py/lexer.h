// The lexer: turns the bytes of a reader into Python tokens, one token per call, on
// demand of the parser. It tracks line and column, makes INDENT/DEDENT tokens from
// leading whitespace, decodes and joins string and bytes literals and rewrites
// f-strings into a call of str.format. Lexical errors are not raised here: they
// become the error token kinds, which the parser turns into exceptions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/reader.h"
#include "py/vstr.h"

// Token kinds. The numbering is relied on: the compiler turns the operator kinds into
// binary operations by offset (63..70 minus 36, 71..83 minus 62), and the keywords are
// numbered in the order of the lexer's sorted keyword table.
enum pv_token_kind_t : uint8_t {
    PV_TOKEN_END,  // 0
    PV_TOKEN_INVALID,
    PV_TOKEN_DEDENT_MISMATCH,
    PV_TOKEN_LONELY_STRING_OPEN,
    PV_TOKEN_MALFORMED_FSTRING,

    PV_TOKEN_NEWLINE,  // 5
    PV_TOKEN_INDENT,
    PV_TOKEN_DEDENT,

    PV_TOKEN_NAME,  // 8
    PV_TOKEN_INTEGER,
    PV_TOKEN_FLOAT_OR_IMAG,
    PV_TOKEN_STRING,
    PV_TOKEN_BYTES,

    PV_TOKEN_ELLIPSIS,  // 13

    PV_TOKEN_KW_FALSE,  // 14
    PV_TOKEN_KW_NONE,
    PV_TOKEN_KW_TRUE,
    PV_TOKEN_KW___DEBUG__,
    PV_TOKEN_KW_AND,
    PV_TOKEN_KW_AS,
    PV_TOKEN_KW_ASSERT,
    PV_TOKEN_KW_ASYNC,
    PV_TOKEN_KW_AWAIT,
    PV_TOKEN_KW_BREAK,
    PV_TOKEN_KW_CLASS,
    PV_TOKEN_KW_CONTINUE,
    PV_TOKEN_KW_DEF,
    PV_TOKEN_KW_DEL,
    PV_TOKEN_KW_ELIF,
    PV_TOKEN_KW_ELSE,
    PV_TOKEN_KW_EXCEPT,
    PV_TOKEN_KW_FINALLY,
    PV_TOKEN_KW_FOR,
    PV_TOKEN_KW_FROM,
    PV_TOKEN_KW_GLOBAL,
    PV_TOKEN_KW_IF,
    PV_TOKEN_KW_IMPORT,
    PV_TOKEN_KW_IN,
    PV_TOKEN_KW_IS,
    PV_TOKEN_KW_LAMBDA,
    PV_TOKEN_KW_NONLOCAL,
    PV_TOKEN_KW_NOT,
    PV_TOKEN_KW_OR,
    PV_TOKEN_KW_PASS,
    PV_TOKEN_KW_RAISE,
    PV_TOKEN_KW_RETURN,
    PV_TOKEN_KW_TRY,
    PV_TOKEN_KW_WHILE,
    PV_TOKEN_KW_WITH,
    PV_TOKEN_KW_YIELD,  // 49

    PV_TOKEN_OP_ASSIGN,  // 50  :=
    PV_TOKEN_OP_TILDE,
    PV_TOKEN_OP_LESS,  // 52: comparisons, in the order of the comparison operations
    PV_TOKEN_OP_MORE,
    PV_TOKEN_OP_DBL_EQUAL,
    PV_TOKEN_OP_LESS_EQUAL,
    PV_TOKEN_OP_MORE_EQUAL,
    PV_TOKEN_OP_NOT_EQUAL,
    PV_TOKEN_OP_PIPE,  // 58: binary operators, in the order of the binary operations
    PV_TOKEN_OP_CARET,
    PV_TOKEN_OP_AMPERSAND,
    PV_TOKEN_OP_DBL_LESS,
    PV_TOKEN_OP_DBL_MORE,
    PV_TOKEN_OP_PLUS,
    PV_TOKEN_OP_MINUS,
    PV_TOKEN_OP_STAR,
    PV_TOKEN_OP_AT,
    PV_TOKEN_OP_DBL_SLASH,
    PV_TOKEN_OP_SLASH,
    PV_TOKEN_OP_PERCENT,
    PV_TOKEN_OP_DBL_STAR,  // 70

    PV_TOKEN_DEL_PIPE_EQUAL,  // 71: augmented assignments, in the same order
    PV_TOKEN_DEL_CARET_EQUAL,
    PV_TOKEN_DEL_AMPERSAND_EQUAL,
    PV_TOKEN_DEL_DBL_LESS_EQUAL,
    PV_TOKEN_DEL_DBL_MORE_EQUAL,
    PV_TOKEN_DEL_PLUS_EQUAL,
    PV_TOKEN_DEL_MINUS_EQUAL,
    PV_TOKEN_DEL_STAR_EQUAL,
    PV_TOKEN_DEL_AT_EQUAL,
    PV_TOKEN_DEL_DBL_SLASH_EQUAL,
    PV_TOKEN_DEL_SLASH_EQUAL,
    PV_TOKEN_DEL_PERCENT_EQUAL,
    PV_TOKEN_DEL_DBL_STAR_EQUAL,  // 83

    PV_TOKEN_DEL_PAREN_OPEN,  // 84
    PV_TOKEN_DEL_PAREN_CLOSE,
    PV_TOKEN_DEL_BRACKET_OPEN,
    PV_TOKEN_DEL_BRACKET_CLOSE,
    PV_TOKEN_DEL_BRACE_OPEN,
    PV_TOKEN_DEL_BRACE_CLOSE,
    PV_TOKEN_DEL_COMMA,  // 90
    PV_TOKEN_DEL_COLON,
    PV_TOKEN_DEL_PERIOD,
    PV_TOKEN_DEL_SEMICOLON,
    PV_TOKEN_DEL_EQUAL,
    PV_TOKEN_DEL_MINUS_MORE,  // 95  ->

    PV_TOKEN_NUMBER_OF,  // 96
};
static_assert(PV_TOKEN_KW_YIELD == 49 && PV_TOKEN_OP_DBL_STAR == 70, "token numbering");
static_assert(PV_TOKEN_DEL_DBL_STAR_EQUAL == 83 && PV_TOKEN_NUMBER_OF == 96, "token numbering");

struct pv_lexer_t {
    qstr source_name;  // the file name of tracebacks
    pv_reader_t reader;

    // Look-ahead queue; chr0 is the current character, -1 is the end of input.
    int32_t chr0, chr1, chr2;
    // The real queue while the f-string arguments are being fed in.
    int32_t chr0_saved, chr1_saved, chr2_saved;

    size_t line;    // position of chr0, both counted from 1
    size_t column;

    pv_int_t emit_dent;             // pending INDENT (> 0) or DEDENT (< 0) tokens
    pv_int_t nested_bracket_level;  // open ( [ {

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;  // the indentation stack; entry 0 is always 0

    size_t tok_line;  // position of the first character of the current token
    size_t tok_column;
    pv_token_kind_t tok_kind;
    vstr_t vstr;  // text of the current token: name, number, or decoded literal

    vstr_t fstring_args;      // the pending ".format(...)" text of f-strings
    size_t fstring_args_idx;  // 0 when not feeding it, else the next byte to feed
};

// A lexer over the reader, positioned on its first token. Raises MemoryError.
pv_lexer_t *pv_lexer_new(qstr source_name, pv_reader_t reader);
// A lexer over len bytes of memory; free_len as for pv_reader_new_mem.
pv_lexer_t *pv_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len);
// A lexer over a file of the virtual filesystem; the file name is the source name.
// (Inline, so only programs that read files need the storage layer's reader.)
inline pv_lexer_t *pv_lexer_new_from_file(qstr filename) {
    pv_reader_t reader;
    pv_reader_new_file(&reader, filename);
    return pv_lexer_new(filename, reader);
}
// Closes the reader and releases the lexer; accepts null.
void pv_lexer_free(pv_lexer_t *lex);
// Advances to the next token (tok_kind, tok_line, tok_column, vstr).
void pv_lexer_to_next(pv_lexer_t *lex);
