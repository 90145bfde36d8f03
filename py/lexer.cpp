// The lexer. Input arrives one byte at a time through a three-character look-ahead
// queue (chr0..chr2) that also normalises line ends. Tokens are made on demand; the
// text of names, numbers and decoded literals goes to `vstr`. An f-string becomes
// the format string of a str.format call: its arguments are collected in
// `fstring_args` and fed back in as input once the string token has been handed out.
#include "py/lexer.h"

#include <string.h>

#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/pvstate.h"

namespace {

constexpr int32_t CHAR_EOF = -1;
// Tabs advance the column to the next multiple of this, plus one.
constexpr size_t TAB_SIZE = 8;
// The indentation stack starts this deep and grows by this much.
constexpr size_t INDENT_LEVEL_INIT = 10;
constexpr size_t INDENT_LEVEL_GROW = 8;
constexpr size_t TOKEN_TEXT_INIT = 32;

bool is_end(const pv_lexer_t *lex) {
    return lex->chr0 == CHAR_EOF;
}
bool is_char(const pv_lexer_t *lex, int32_t c) {
    return lex->chr0 == c;
}
bool is_char_or(const pv_lexer_t *lex, int32_t a, int32_t b) {
    return lex->chr0 == a || lex->chr0 == b;
}
bool is_digit_char(int32_t c) {
    return c >= '0' && c <= '9';
}
bool is_letter_char(int32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex_char(int32_t c) {
    return is_digit_char(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
unsigned int hex_value(int32_t c) {
    return is_digit_char(c) ? (unsigned int)(c - '0') : (unsigned int)((c | 0x20) - 'a' + 10);
}
bool is_whitespace_char(int32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
// Names start with a letter, `_` or any byte of a UTF-8 sequence; digits may follow.
bool is_head_of_identifier(int32_t c) {
    return is_letter_char(c) || c == '_' || c >= 0x80;
}
bool is_tail_of_identifier(int32_t c) {
    return is_head_of_identifier(c) || is_digit_char(c);
}
bool is_quote_char(int32_t c) {
    return c == '\'' || c == '"';
}

int32_t read_char(pv_lexer_t *lex) {
    if (lex->fstring_args_idx != 0) {
        // Feeding the f-string arguments: a 0 byte marks their end.
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            return (uint8_t)lex->fstring_args.buf[lex->fstring_args_idx++];
        }
        return 0;
    }
    pv_uint_t b = lex->reader.readbyte(lex->reader.data);
    return b == PV_READER_EOF ? CHAR_EOF : (int32_t)b;
}

// Moves the queue on by one character, advancing the position over chr0.
void next_char(pv_lexer_t *lex) {
    if (lex->chr0 == '\n') {
        lex->line += 1;
        lex->column = 1;
    } else if (lex->chr0 == '\t') {
        lex->column = ((lex->column + TAB_SIZE - 1) & ~(TAB_SIZE - 1)) + 1;
    } else {
        lex->column += 1;
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;
    lex->chr2 = read_char(lex);

    // CR and CR LF both become LF.
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = read_char(lex);
        }
    }
    // Every source ends with a newline.
    if (lex->chr2 == CHAR_EOF && lex->chr1 != CHAR_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }

    if (lex->fstring_args_idx != 0 && lex->chr0 == 0) {
        // The arguments are used up: back to the real input.
        lex->chr0 = lex->chr0_saved;
        lex->chr1 = lex->chr1_saved;
        lex->chr2 = lex->chr2_saved;
        vstr_reset(&lex->fstring_args);
        lex->fstring_args_idx = 0;
    }
}

size_t indent_top(const pv_lexer_t *lex) {
    return lex->indent_level[lex->num_indent_level - 1];
}

void indent_push(pv_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level + INDENT_LEVEL_GROW);
        lex->alloc_indent_level += INDENT_LEVEL_GROW;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)indent;
}

// Skips spaces, comments and line continuations, and newlines unless stop_at_newline
// is set outside brackets. True when it stopped at such a newline.
bool skip_whitespace(pv_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_char(lex, '\n')) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (is_whitespace_char(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            while (!is_end(lex) && !is_char(lex, '\n')) {
                next_char(lex);
            }
        } else if (is_char(lex, '\\') && lex->chr1 == '\n') {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// ---- string and bytes literals -----------------------------------------------------

// Whether a literal starts at chr0; *prefix_len gets the length of its prefix
// (r u b f, or rb br rf fr; lower case only).
bool literal_start(const pv_lexer_t *lex, size_t *prefix_len) {
    int32_t c0 = lex->chr0, c1 = lex->chr1;
    if (is_quote_char(c0)) {
        *prefix_len = 0;
        return true;
    }
    if ((c0 == 'r' || c0 == 'u' || c0 == 'b' || c0 == 'f') && is_quote_char(c1)) {
        *prefix_len = 1;
        return true;
    }
    if (((c0 == 'r' && (c1 == 'b' || c1 == 'f')) || ((c0 == 'b' || c0 == 'f') && c1 == 'r')) &&
        is_quote_char(lex->chr2)) {
        *prefix_len = 2;
        return true;
    }
    return false;
}

// Once a token is a str.format format string, a literal brace must be doubled.
void add_format_text_byte(vstr_t *vstr, uint8_t b, bool is_format) {
    if (is_format && (b == '{' || b == '}')) {
        vstr_add_byte(vstr, b);
    }
    vstr_add_byte(vstr, b);
}

// The first f-string of a token turns the text joined so far into format-string text.
void escape_braces(vstr_t *vstr) {
    size_t n_braces = 0;
    for (size_t i = 0; i < vstr->len; i++) {
        n_braces += vstr->buf[i] == '{' || vstr->buf[i] == '}';
    }
    if (n_braces == 0) {
        return;
    }
    size_t src = vstr->len;
    vstr_add_len(vstr, n_braces);
    size_t dst = vstr->len;
    while (src > 0) {
        char c = vstr->buf[--src];
        vstr->buf[--dst] = c;
        if (c == '{' || c == '}') {
            vstr->buf[--dst] = c;
        }
    }
}

// Reads n hex digits after the escape letter at chr0; chr0 is left on the last digit
// read, or on the first non-digit (then false).
bool get_hex(pv_lexer_t *lex, size_t n, uint32_t *value) {
    uint32_t num = 0;
    for (size_t i = 0; i < n; i++) {
        if (!is_hex_char(lex->chr1)) {
            next_char(lex);
            return false;
        }
        next_char(lex);
        num = num * 16 + hex_value(lex->chr0);
    }
    *value = num;
    return true;
}

// An f-string replacement field: chr0 is its `{`. The expression goes to the
// arguments as "(expr),"; the format string gets `{` (and "expr=" for the `=` form),
// and the conversion, format specification and `}` follow as ordinary text.
// False when the field does not end inside the literal.
bool parse_fstring_arg(pv_lexer_t *lex, int32_t quote, size_t n_closing) {
    vstr_t *args = &lex->fstring_args;
    next_char(lex);
    vstr_add_byte(args, '(');
    size_t expr_start = args->len;
    int depth = 0;
    for (;;) {
        int32_t c = lex->chr0;
        if (is_end(lex) || (n_closing == 1 && c == '\n') ||
            (c == quote && (n_closing == 1 || (lex->chr1 == quote && lex->chr2 == quote)))) {
            return false;
        }
        if (depth == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            depth += 1;
        } else if (c == ']' || c == '}') {
            depth -= 1;
        }
        vstr_add_byte(args, (uint8_t)c);
        next_char(lex);
    }
    if (args->len > expr_start && args->buf[args->len - 1] == '=') {
        // f'{x=}' shows the expression's text before its value.
        for (size_t i = expr_start; i < args->len; i++) {
            add_format_text_byte(&lex->vstr, (uint8_t)args->buf[i], true);
        }
        args->len -= 1;
    }
    bool blank = true;
    for (size_t i = expr_start; i < args->len; i++) {
        blank = blank && is_whitespace_char((uint8_t)args->buf[i]);
    }
    if (blank) {
        return false;  // an empty field would format the empty tuple
    }
    vstr_add_str(args, "),");
    vstr_add_byte(&lex->vstr, '{');
    return true;
}

// One literal, prefix already skipped, chr0 on the opening quote. Sets tok_kind to
// LONELY_STRING_OPEN, MALFORMED_FSTRING or INVALID on error.
void parse_literal(pv_lexer_t *lex, bool is_raw, bool is_fstring, bool is_format) {
    const bool is_bytes = lex->tok_kind == PV_TOKEN_BYTES;
    // Plain text of a plain literal in a format string has its braces doubled.
    const bool double_braces = is_format && !is_fstring;
    int32_t quote = lex->chr0;
    size_t n_closing = 1;
    next_char(lex);
    if (lex->chr0 == quote && lex->chr1 == quote) {
        next_char(lex);
        next_char(lex);
        n_closing = 3;
    }

    bool invalid = false;
    size_t n_found = 0;
    while (n_found < n_closing) {
        if (is_char(lex, quote)) {
            n_found += 1;
            next_char(lex);
            continue;
        }
        // Quotes that did not close the literal are part of it.
        for (; n_found > 0; n_found--) {
            vstr_add_byte(&lex->vstr, (uint8_t)quote);
        }
        if (is_end(lex) || (n_closing == 1 && is_char(lex, '\n'))) {
            lex->tok_kind = PV_TOKEN_LONELY_STRING_OPEN;
            return;
        }
        if (is_fstring && is_char(lex, '{')) {
            if (lex->chr1 == '{') {
                vstr_add_strn(&lex->vstr, "{{", 2);
                next_char(lex);
                next_char(lex);
            } else if (!parse_fstring_arg(lex, quote, n_closing)) {
                lex->tok_kind = PV_TOKEN_MALFORMED_FSTRING;
                if (lex->fstring_args_idx == 0) {
                    vstr_reset(&lex->fstring_args);  // nothing of this token is fed in
                }
                return;
            }
            continue;
        }
        if (!is_char(lex, '\\')) {
            add_format_text_byte(&lex->vstr, (uint8_t)lex->chr0, double_braces);
            next_char(lex);
            continue;
        }

        // A backslash. Before a brace of an f-string it stands alone, so the brace
        // keeps its meaning.
        next_char(lex);
        int32_t c = lex->chr0;
        if (is_fstring && (c == '{' || c == '}')) {
            vstr_add_byte(&lex->vstr, '\\');
            continue;
        }
        if (is_raw) {
            // Kept together with the next character, which therefore never closes.
            vstr_add_byte(&lex->vstr, '\\');
            if (!is_end(lex)) {
                add_format_text_byte(&lex->vstr, (uint8_t)c, double_braces);
                next_char(lex);
            }
            continue;
        }
        uint32_t value = 0;
        switch (c) {
            case CHAR_EOF:
                continue;  // the loop reports the open literal
            case '\n':
                next_char(lex);  // an escaped newline adds nothing
                continue;
            case '\\':
            case '\'':
            case '"':
                value = (uint32_t)c;
                break;
            case 'a':
                value = 0x07;
                break;
            case 'b':
                value = 0x08;
                break;
            case 'f':
                value = 0x0c;
                break;
            case 'n':
                value = 0x0a;
                break;
            case 'r':
                value = 0x0d;
                break;
            case 't':
                value = 0x09;
                break;
            case 'v':
                value = 0x0b;
                break;
            case 'N': {
                // Not supported; like a syntax error it names the line it stands on.
                pv_obj_t exc = pv_obj_new_exception_msg(&pv_type_NotImplementedError,
                                                        PV_ERROR_TEXT("unicode name escapes"));
                pv_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, PV_QSTRnull);
                pv_raise_obj(exc);
            }
            case 'x':
            case 'u':
            case 'U': {
                if (c != 'x' && is_bytes) {
                    // \u and \U mean nothing in bytes: both characters stay.
                    vstr_add_byte(&lex->vstr, '\\');
                    vstr_add_byte(&lex->vstr, (uint8_t)c);
                    next_char(lex);
                    continue;
                }
                size_t n_digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
                if (!get_hex(lex, n_digits, &value)) {
                    invalid = true;
                    continue;  // chr0 is the character that was not a digit
                }
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    // One to three octal digits.
                    value = (uint32_t)(c - '0');
                    for (int i = 1; i < 3 && lex->chr1 >= '0' && lex->chr1 <= '7'; i++) {
                        next_char(lex);
                        value = value * 8 + (uint32_t)(lex->chr0 - '0');
                    }
                    break;
                }
                // Not an escape: the backslash stays.
                vstr_add_byte(&lex->vstr, '\\');
                add_format_text_byte(&lex->vstr, (uint8_t)c, double_braces);
                next_char(lex);
                continue;
        }
        next_char(lex);
        if (is_bytes) {
            if (value > 0xff) {
                invalid = true;
            } else {
                vstr_add_byte(&lex->vstr, (uint8_t)value);
            }
        } else if (value >= 0x110000) {
            invalid = true;
        } else if (value < 0x80) {
            add_format_text_byte(&lex->vstr, (uint8_t)value, is_format);
        } else {
            vstr_add_char(&lex->vstr, value);
        }
    }
    if (invalid) {
        lex->tok_kind = PV_TOKEN_INVALID;
    }
}

// A run of literals joined into one token. The first sets the kind (STRING or
// BYTES); a literal of the other kind ends the token and is left for the next.
void parse_literals(pv_lexer_t *lex) {
    bool first = true;
    bool is_format = false;  // an f-string made the token a format string
    size_t prefix_len;
    while (literal_start(lex, &prefix_len)) {
        bool is_raw = false, is_bytes = false, is_fstring = false;
        for (size_t i = 0; i < prefix_len; i++) {
            int32_t c = i == 0 ? lex->chr0 : lex->chr1;
            is_raw |= c == 'r';
            is_bytes |= c == 'b';
            is_fstring |= c == 'f';
        }
        pv_token_kind_t kind = is_bytes ? PV_TOKEN_BYTES : PV_TOKEN_STRING;
        if (first) {
            lex->tok_kind = kind;
            first = false;
        } else if (kind != lex->tok_kind) {
            return;
        }
        for (size_t i = 0; i < prefix_len; i++) {
            next_char(lex);
        }
        if (is_fstring) {
            if (lex->fstring_args_idx != 0) {
                // An f-string inside an f-string's expression.
                lex->tok_kind = PV_TOKEN_MALFORMED_FSTRING;
                return;
            }
            if (!is_format) {
                escape_braces(&lex->vstr);
                vstr_add_str(&lex->fstring_args, ".format(");
                is_format = true;
            }
        }
        parse_literal(lex, is_raw, is_fstring, is_format);
        if (lex->tok_kind != PV_TOKEN_STRING && lex->tok_kind != PV_TOKEN_BYTES) {
            return;
        }
        skip_whitespace(lex, true);
    }
}

// ---- names, numbers, operators -----------------------------------------------------

// The keywords in byte order: entry i is token kind PV_TOKEN_KW_FALSE + i.
constexpr const char *tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class",
    "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if",
    "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try",
    "while", "with", "yield",
};
static_assert(PV_ARRAY_SIZE(tok_kw) == PV_TOKEN_KW_YIELD - PV_TOKEN_KW_FALSE + 1, "one kind per keyword");

// Byte-order comparison of a name with a keyword.
int compare_name(const char *name, size_t len, const char *kw) {
    size_t kw_len = strlen(kw);
    int cmp = memcmp(name, kw, len < kw_len ? len : kw_len);
    if (cmp != 0) {
        return cmp;
    }
    return len < kw_len ? -1 : len > kw_len ? 1 : 0;
}

void lex_name(pv_lexer_t *lex) {
    lex->tok_kind = PV_TOKEN_NAME;
    do {
        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
        next_char(lex);
    } while (is_tail_of_identifier(lex->chr0));

    for (size_t i = 0; i < PV_ARRAY_SIZE(tok_kw); i++) {
        int cmp = compare_name(lex->vstr.buf, lex->vstr.len, tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = (pv_token_kind_t)(PV_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == PV_TOKEN_KW___DEBUG__) {
                // A constant: it can never be assigned or used as an attribute name.
                lex->tok_kind = PV_STATE_VM(pv_optimise_value) == 0 ? PV_TOKEN_KW_TRUE : PV_TOKEN_KW_FALSE;
            }
            break;
        }
        if (cmp < 0) {
            break;
        }
    }
}

// The number's text is only collected here; the parser converts it (and rejects
// malformed text such as 1.2.3, 0x or 12abc).
void lex_number(pv_lexer_t *lex) {
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = PV_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = PV_TOKEN_INTEGER;
        int32_t c1 = lex->chr1 | 0x20;
        forced_integer = is_char(lex, '0') && (c1 == 'b' || c1 == 'o' || c1 == 'x');
    }
    vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
    next_char(lex);
    for (;;) {
        if (!forced_integer && is_char_or(lex, 'e', 'E')) {
            lex->tok_kind = PV_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char_or(lex, '+', '-')) {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
            }
        } else if (is_letter_char(lex->chr0) || is_digit_char(lex->chr0) || is_char(lex, '.')) {
            if (is_char_or(lex, 'j', 'J') || is_char(lex, '.')) {
                lex->tok_kind = PV_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
            next_char(lex);
        } else if (is_char(lex, '_')) {
            next_char(lex);
        } else {
            break;
        }
    }
}

// Operators: a plain character is a token of its own; "e" + x takes x if it comes
// next and ends the token; "c" + x takes x if it comes next and goes on with the
// following pairs. `!` and `.` are handled by hand.
constexpr char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";

// The kind of every token tok_enc encodes, in encoding order.
constexpr uint8_t tok_enc_kind[] = {
    PV_TOKEN_DEL_PAREN_OPEN, PV_TOKEN_DEL_PAREN_CLOSE,
    PV_TOKEN_DEL_BRACKET_OPEN, PV_TOKEN_DEL_BRACKET_CLOSE,
    PV_TOKEN_DEL_BRACE_OPEN, PV_TOKEN_DEL_BRACE_CLOSE,
    PV_TOKEN_DEL_COMMA, PV_TOKEN_DEL_SEMICOLON, PV_TOKEN_OP_TILDE,
    PV_TOKEN_DEL_COLON, PV_TOKEN_OP_ASSIGN,
    PV_TOKEN_OP_LESS, PV_TOKEN_OP_LESS_EQUAL, PV_TOKEN_OP_DBL_LESS, PV_TOKEN_DEL_DBL_LESS_EQUAL,
    PV_TOKEN_OP_MORE, PV_TOKEN_OP_MORE_EQUAL, PV_TOKEN_OP_DBL_MORE, PV_TOKEN_DEL_DBL_MORE_EQUAL,
    PV_TOKEN_OP_STAR, PV_TOKEN_DEL_STAR_EQUAL, PV_TOKEN_OP_DBL_STAR, PV_TOKEN_DEL_DBL_STAR_EQUAL,
    PV_TOKEN_OP_PLUS, PV_TOKEN_DEL_PLUS_EQUAL,
    PV_TOKEN_OP_MINUS, PV_TOKEN_DEL_MINUS_EQUAL, PV_TOKEN_DEL_MINUS_MORE,
    PV_TOKEN_OP_AMPERSAND, PV_TOKEN_DEL_AMPERSAND_EQUAL,
    PV_TOKEN_OP_PIPE, PV_TOKEN_DEL_PIPE_EQUAL,
    PV_TOKEN_OP_SLASH, PV_TOKEN_DEL_SLASH_EQUAL, PV_TOKEN_OP_DBL_SLASH, PV_TOKEN_DEL_DBL_SLASH_EQUAL,
    PV_TOKEN_OP_PERCENT, PV_TOKEN_DEL_PERCENT_EQUAL,
    PV_TOKEN_OP_CARET, PV_TOKEN_DEL_CARET_EQUAL,
    PV_TOKEN_OP_AT, PV_TOKEN_DEL_AT_EQUAL,
    PV_TOKEN_DEL_EQUAL, PV_TOKEN_OP_DBL_EQUAL,
};
static_assert(PV_ARRAY_SIZE(tok_enc_kind) == 44, "one kind per encoded token");

void lex_operator(pv_lexer_t *lex) {
    const char *t = tok_enc;
    size_t kind_index = 0;
    for (; *t != '\0' && !is_char(lex, *t); t++) {
        if (*t == 'e' || *t == 'c') {
            t += 1;  // the pair's character
        }
        kind_index += 1;
    }
    next_char(lex);

    if (*t == '\0') {
        lex->tok_kind = PV_TOKEN_INVALID;
    } else if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = PV_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = PV_TOKEN_INVALID;
        }
    } else if (*t == '.') {
        if (is_char(lex, '.') && lex->chr1 == '.') {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = PV_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = PV_TOKEN_DEL_PERIOD;
        }
    } else {
        lex->tok_kind = (pv_token_kind_t)tok_enc_kind[kind_index];
        for (t += 1; *t == 'e' || *t == 'c'; t += 2) {
            kind_index += 1;
            if (!is_char(lex, t[1])) {
                if (*t == 'c') {
                    break;  // the pairs after a "c" continue it
                }
                continue;
            }
            next_char(lex);
            lex->tok_kind = (pv_token_kind_t)tok_enc_kind[kind_index];
            if (*t == 'e') {
                break;
            }
        }
        if (lex->tok_kind >= PV_TOKEN_DEL_PAREN_OPEN && lex->tok_kind <= PV_TOKEN_DEL_BRACE_CLOSE) {
            // Openers have even kinds, closers odd ones.
            lex->nested_bracket_level += (lex->tok_kind - PV_TOKEN_DEL_PAREN_OPEN) % 2 == 0 ? 1 : -1;
        }
    }
}

// The f-string arguments of the previous token, if any, become the next input.
void start_fstring_args(pv_lexer_t *lex) {
    vstr_add_byte(&lex->fstring_args, ')');
    lex->chr0_saved = lex->chr0;
    lex->chr1_saved = lex->chr1;
    lex->chr2_saved = lex->chr2;
    lex->chr0 = (uint8_t)lex->fstring_args.buf[0];
    lex->chr1 = (uint8_t)lex->fstring_args.buf[1];
    lex->chr2 = (uint8_t)lex->fstring_args.buf[2];
    lex->fstring_args_idx = 3;
}

}  // namespace

void pv_lexer_to_next(pv_lexer_t *lex) {
    if (lex->fstring_args.len != 0 && lex->fstring_args_idx == 0) {
        start_fstring_args(lex);
    }

    vstr_reset(&lex->vstr);
    bool had_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = PV_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = PV_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_newline) {
        skip_whitespace(lex, false);
        lex->tok_kind = PV_TOKEN_NEWLINE;
        size_t indent = lex->column - 1;
        if (indent > indent_top(lex)) {
            if (indent > UINT16_MAX) {
                lex->tok_kind = PV_TOKEN_INVALID;  // deeper than the stack can record
            } else {
                indent_push(lex, indent);
                lex->emit_dent += 1;
            }
        } else if (indent < indent_top(lex)) {
            while (indent < indent_top(lex)) {
                lex->num_indent_level -= 1;
                lex->emit_dent -= 1;
            }
            if (indent != indent_top(lex)) {
                // Reported at the line whose indentation is wrong.
                lex->tok_kind = PV_TOKEN_DEDENT_MISMATCH;
                lex->tok_line = lex->line;
                lex->tok_column = lex->column;
            }
        }
    } else if (is_end(lex)) {
        lex->tok_kind = PV_TOKEN_END;
    } else if (size_t prefix_len; literal_start(lex, &prefix_len)) {
        parse_literals(lex);
    } else if (is_head_of_identifier(lex->chr0)) {
        lex_name(lex);
    } else if (is_digit_char(lex->chr0) || (is_char(lex, '.') && is_digit_char(lex->chr1))) {
        lex_number(lex);
    } else {
        lex_operator(lex);
    }
}

pv_lexer_t *pv_lexer_new(qstr source_name, pv_reader_t reader) {
    pv_lexer_t *lex = m_new_maybe(pv_lexer_t, 1);
    if (lex == nullptr) {
        reader.close(reader.data);
        m_malloc_fail(sizeof(pv_lexer_t));
    }
    lex->source_name = source_name;
    lex->reader = reader;
    lex->line = 1;
    lex->column = (size_t)-2;  // the three priming reads advance it to 1
    lex->chr0 = lex->chr1 = lex->chr2 = CHAR_EOF;

    // A failure while the lexer is being set up (memory, or an escape it refuses in
    // the first token) frees it, reader included, before passing the error on.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        lex->indent_level = m_new_data(uint16_t, INDENT_LEVEL_INIT);
        lex->alloc_indent_level = INDENT_LEVEL_INIT;
        lex->num_indent_level = 1;
        lex->indent_level[0] = 0;
        vstr_init(&lex->vstr, TOKEN_TEXT_INIT);
        vstr_init(&lex->fstring_args, 0);
        next_char(lex);
        next_char(lex);
        next_char(lex);
        pv_lexer_to_next(lex);
        nlr_pop();
    } else {
        pv_lexer_free(lex);
        nlr_jump(nlr.ret_val);
    }

    // An indented first line is reported as "unexpected indent".
    if (lex->tok_column != 1 && lex->tok_kind != PV_TOKEN_NEWLINE) {
        lex->tok_kind = PV_TOKEN_INDENT;
    }
    return lex;
}

pv_lexer_t *pv_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len) {
    pv_reader_t reader;
    pv_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return pv_lexer_new(source_name, reader);
}

void pv_lexer_free(pv_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    if (lex->vstr.buf != nullptr) {
        vstr_clear(&lex->vstr);
    }
    if (lex->fstring_args.buf != nullptr) {
        vstr_clear(&lex->fstring_args);
    }
    if (lex->indent_level != nullptr) {
        m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    }
    m_del_obj(pv_lexer_t, lex);
}
