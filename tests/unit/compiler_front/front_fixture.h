// Shared set-up of the front-end tests: a VM memory phase with room for parse trees,
// token and parse-tree printers that spell out exactly what the lexer and parser
// produced, and the capture of raised exceptions with their message and line.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/lexer.h"
#include "py/parse.h"
#include "py/parsenum.h"
#include "tests/unit/memory/memory_fixture.h"

namespace front_test {

class FrontTest : public memory_test::MemoryTest {
protected:
    static constexpr size_t FRONT_HEAP_BYTES = 128 * 1024;

    void SetUp() override {
        port_heap_init_region((uintptr_t)port_region_, (uintptr_t)port_region_ + sizeof(port_region_));
        port_use_at_start_ = tlsf_heap_used;
        start_phase(FRONT_HEAP_BYTES);
    }
};

// What a raise delivered: null when nothing was raised.
struct Raised {
    void *exc = nullptr;
    std::string type;     // the exception's type name
    std::string message;  // its str()
    size_t line = 0;      // line of the first traceback entry (0: none)
};
Raised describe_raised(void *exc);

// A lexer over src with source name "test.py" (the lexer copies nothing: src must
// outlive it).
pv_lexer_t *new_lexer(const std::string &src);

// Every token of src up to END, space separated: kinds by name or operator text,
// texts in brackets, e.g. NAME(x) = INTEGER(1) NEWLINE END. A raise ends the list
// with "raise:<type>:<message>".
std::string lex_all(const std::string &src);
// The token text of the lexer's current token.
std::string token_text(const pv_lexer_t *lex);
const char *token_name(size_t kind);

// The parse tree as an S-expression: (rule child ...), identifiers bare, strings
// quoted, small ints as digits, tokens <text>, null _, constant objects #repr.
std::string dump_node(pv_parse_node_t pn);
std::string repr_obj(pv_obj_t o);
const char *rule_name(size_t rule_id);

// Parses src in the given mode and returns the dumped tree, or the raise as
// "raise:<type>:<message>@<line>".
std::string parse_dump(const std::string &src, pv_parse_input_kind_t kind = PV_PARSE_FILE_INPUT);

// Whether a raise description is the refusal of an int type that has no big ints yet.
bool is_missing_big_int(const std::string &result);

// Bit pattern of a single.
uint32_t float_bits(pv_float_t f);

}  // namespace front_test
