// The friendly REPL's view of the language: the continuation rule (does the statement
// typed so far need more lines?) and name completion for the Tab key, which probes
// every interned string as an attribute of the object being completed.
#include "shared/runtime/repl.h"

#include <string.h>

#include "py/map.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/print.h"
#include "py/pvstate.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// ---- continuation ------------------------------------------------------------------

bool is_identifier_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (static_cast<uint8_t>(c) & 0x80) != 0;
}

// The keywords that open a compound statement; a decorator ("@") does too.
constexpr const char *COMPOUND_KEYWORDS[] = {"if", "while", "for", "try", "with", "def", "class", "async"};

bool starts_compound_statement(const char *text) {
    if (text[0] == '@') {
        return true;
    }
    for (const char *word : COMPOUND_KEYWORDS) {
        size_t n = strlen(word);
        if (strncmp(text, word, n) == 0 && !is_identifier_byte(text[n])) {
            return true;
        }
    }
    return false;
}

enum quote_state_t { QUOTE_NONE, QUOTE_SINGLE, QUOTE_TRIPLE };

// ---- completion --------------------------------------------------------------------

// The warnings filter action that silences warnings while attributes are probed.
constexpr uint8_t WARNINGS_IGNORE = 2;

constexpr char IMPORT_PREFIX[] = "import ";
constexpr size_t IMPORT_PREFIX_LEN = sizeof(IMPORT_PREFIX) - 1;

// Candidates are listed in columns this wide on lines at most this long.
constexpr size_t COLUMN_WIDTH = 16;
constexpr size_t LIST_LINE_MAX = 64;

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// What the candidates are names of: the top level (the globals of __main__, then the
// builtins), an object's attributes, or the built-in modules (after "import ").
struct completion_base_t {
    enum kind_t { TOP_LEVEL, OBJECT, BUILTIN_MODULES } kind;
    pv_obj_t obj;
};

pv_obj_t builtins_module() { return PV_OBJ_FROM_PTR(&pv_module_builtins); }

pv_obj_t main_global(qstr name) {
    pv_obj_dict_t *globals = PV_STATE_VM(dict_main);
    if (globals == nullptr) {
        return PV_OBJ_NULL;
    }
    pv_map_elem_t *elem = pv_map_lookup(&globals->map, PV_OBJ_NEW_QSTR(name), PV_MAP_LOOKUP);
    return elem == nullptr ? PV_OBJ_NULL : elem->value;
}

// Whether an attribute exists: nothing a lookup raises gets out.
bool has_attr(pv_obj_t obj, qstr name) {
    pv_obj_t dest[2];
    pv_load_method_protected(obj, name, dest, true);
    return dest[0] != PV_OBJ_NULL;
}

bool is_builtin_module_name(qstr name) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        bool found = pv_module_get_builtin(name, false) != PV_OBJ_NULL;
        nlr_pop();
        return found;
    }
    return false;
}

bool base_has_name(const completion_base_t &base, qstr name) {
    switch (base.kind) {
        case completion_base_t::TOP_LEVEL:
            return main_global(name) != PV_OBJ_NULL || has_attr(builtins_module(), name);
        case completion_base_t::OBJECT:
            return has_attr(base.obj, name);
        case completion_base_t::BUILTIN_MODULES:
            return is_builtin_module_name(name);
    }
    return false;
}

// The value of a dotted component, or null when it does not exist or its lookup raises.
pv_obj_t load_component(const completion_base_t &base, qstr name) {
    if (base.kind == completion_base_t::TOP_LEVEL) {
        pv_obj_t value = main_global(name);
        if (value != PV_OBJ_NULL) {
            return value;
        }
    }
    pv_obj_t owner = base.kind == completion_base_t::OBJECT ? base.obj : builtins_module();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        pv_obj_t value = pv_load_attr(owner, name);
        nlr_pop();
        return value;
    }
    return PV_OBJ_NULL;
}

// Whether an interned string is worth probing for this prefix: it must start with the
// prefix, and without one, names starting with "_" are left out.
bool is_candidate(qstr q, const char *prefix, size_t n, const char **text, size_t *text_len) {
    *text = reinterpret_cast<const char *>(qstr_data(q, text_len));
    if (n == 0) {
        return *text_len > 0 && (*text)[0] != '_';
    }
    return *text_len >= n && memcmp(*text, prefix, n) == 0;
}

// The candidates, in columns; each line starts on a fresh line.
void print_candidates(const pv_print_t *print, const completion_base_t &base, const char *prefix, size_t n,
                      qstr first, qstr last) {
    static constexpr char SPACES[] = "                                ";
    size_t line_len = 0;
    bool line_started = false;
    for (qstr q = first; q <= last; q++) {
        const char *text;
        size_t text_len;
        if (!is_candidate(q, prefix, n, &text, &text_len) || !base_has_name(base, q)) {
            continue;
        }
        if (line_started) {
            size_t gap = COLUMN_WIDTH - line_len % COLUMN_WIDTH;
            if (gap < 2) {
                gap += COLUMN_WIDTH;
            }
            if (line_len + gap + text_len <= LIST_LINE_MAX) {
                print->print_strn(print->data, SPACES, gap);
                print->print_strn(print->data, text, text_len);
                line_len += gap + text_len;
                continue;
            }
        }
        print->print_strn(print->data, "\n", 1);
        print->print_strn(print->data, text, text_len);
        line_len = text_len;
        line_started = true;
    }
    print->print_strn(print->data, "\n", 1);
}

}  // namespace

bool pv_repl_continue_with_input(const char *text) {
    if (text[0] == '\0') {
        return false;
    }
    bool compound = starts_compound_statement(text);

    quote_state_t quote = QUOTE_NONE;
    char quote_char = 0;  // the kind of the open quote
    int n_paren = 0, n_bracket = 0, n_brace = 0;
    const char *p = text;
    for (; *p != '\0'; p++) {
        char c = *p;
        if (c == '\'' || c == '"') {
            bool triple = p[1] == c && p[2] == c;
            if (triple && quote == QUOTE_NONE) {
                quote = QUOTE_TRIPLE;
                quote_char = c;
                p += 2;
            } else if (triple && quote == QUOTE_TRIPLE && quote_char == c) {
                quote = QUOTE_NONE;
                p += 2;
            } else if (quote == QUOTE_NONE) {
                quote = QUOTE_SINGLE;
                quote_char = c;
            } else if (quote == QUOTE_SINGLE && quote_char == c) {
                quote = QUOTE_NONE;
            }
            // Inside a quote the other kind means nothing.
        } else if (c == '\\' && quote != QUOTE_NONE && (p[1] == '\'' || p[1] == '"' || p[1] == '\\')) {
            p++;
        } else if (quote == QUOTE_NONE) {
            switch (c) {
                case '(':
                    n_paren++;
                    break;
                case ')':
                    n_paren--;
                    break;
                case '[':
                    n_bracket++;
                    break;
                case ']':
                    n_bracket--;
                    break;
                case '{':
                    n_brace++;
                    break;
                case '}':
                    n_brace--;
                    break;
                default:
                    break;
            }
        }
    }
    char last = p[-1];
    if (quote == QUOTE_TRIPLE) {
        return true;
    }
    if ((n_paren > 0 || n_bracket > 0 || n_brace > 0) && quote != QUOTE_SINGLE) {
        return true;
    }
    if (last == '\\') {
        return true;
    }
    // An empty line (the text ends with the newline before it) ends a compound statement.
    return compound && last != '\n';
}

int pv_repl_autocomplete(const char *text, size_t len, const pv_print_t *print, const char **completion) {
    const char *end = text + len;
    const char *word = end;
    while (word > text && is_name_byte(word[-1])) {
        word--;
    }

    completion_base_t base = {completion_base_t::TOP_LEVEL, PV_OBJ_NULL};
    const char *prefix = word;
    if (len >= IMPORT_PREFIX_LEN && memcmp(text, IMPORT_PREFIX, IMPORT_PREFIX_LEN) == 0) {
        // Built-in module names may hold dots themselves: the whole word is the prefix.
        base.kind = completion_base_t::BUILTIN_MODULES;
    } else {
        // Each dotted component before the last names the object the next one is in.
        for (;;) {
            const char *dot = static_cast<const char *>(memchr(prefix, '.', static_cast<size_t>(end - prefix)));
            if (dot == nullptr) {
                break;
            }
            qstr name = qstr_find_strn(prefix, static_cast<size_t>(dot - prefix));
            if (name == PV_QSTRnull) {
                return 0;
            }
            pv_obj_t obj = load_component(base, name);
            if (obj == PV_OBJ_NULL) {
                return 0;
            }
            base = {completion_base_t::OBJECT, obj};
            prefix = dot + 1;
        }
    }
    size_t n = static_cast<size_t>(end - prefix);

    uint8_t saved_warnings_action = PV_STATE_THREAD(warnings_action);
    PV_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
    qstr first = PV_QSTRnull, last = PV_QSTRnull;
    const char *first_text = nullptr;
    size_t common_len = 0;  // of all matches
    size_t n_qstr = qstr_total();
    for (qstr q = 2; q < n_qstr; q++) {
        const char *candidate;
        size_t candidate_len;
        if (!is_candidate(q, prefix, n, &candidate, &candidate_len) || !base_has_name(base, q)) {
            continue;
        }
        if (first == PV_QSTRnull) {
            first = q;
            first_text = candidate;
            common_len = candidate_len;
        } else {
            size_t i = n;
            while (i < common_len && i < candidate_len && first_text[i] == candidate[i]) {
                i++;
            }
            common_len = i;
        }
        last = q;
    }

    int ret = 0;
    if (first == PV_QSTRnull) {
        // "imp" and the like become "import " even with no module name to offer.
        if (word == text && len >= 1 && len < IMPORT_PREFIX_LEN && memcmp(text, IMPORT_PREFIX, len) == 0) {
            *completion = IMPORT_PREFIX + len;
            ret = static_cast<int>(IMPORT_PREFIX_LEN - len);
        }
    } else if (first == last || common_len > n) {
        *completion = first_text + n;
        ret = static_cast<int>(common_len - n);
    } else {
        print_candidates(print, base, prefix, n, first, last);
        ret = -1;
    }
    PV_STATE_THREAD(warnings_action) = saved_warnings_action;
    return ret;
}
