// A structural check of compiled code, used by the compile tests and the fuzz target:
// whatever the source, what the compiler returns must be code the interpreter can
// walk safely. For every raw code of the tree it checks the prelude against the
// code's length, every opcode and operand (indices into the module's qstr and
// constant tables and the children, local slots below n_state), that every jump
// lands on an instruction, that the last instruction never falls off the end, and
// that the line-number table decodes inside its bounds.
// compile_and_check wraps it in the contract the fuzz target checks.
#pragma once

#include <string>

#include <stddef.h>
#include <stdint.h>

#include "py/emitglue.h"
#include "py/parse.h"

namespace compile_check {

// "" when the tree is sound, else a description of the first fault found.
std::string check_raw_code_tree(const pv_raw_code_t *module_rc, const pv_module_context_t *context);

// The whole contract for arbitrary source: lexes, parses and compiles the bytes (in
// a VM state the caller has set up) and returns "" when the outcome is acceptable:
// code that passes check_raw_code_tree, or a SyntaxError (IndentationError included)
// or RuntimeError with exactly one traceback entry carrying a line (NotImplementedError
// likewise, for the unsupported \N{...} escape), or a MemoryError.
// Anything else is returned as a description.
std::string compile_and_check(const uint8_t *src, size_t len, pv_parse_input_kind_t kind, bool is_repl);

}  // namespace compile_check
