// The compiler: turns a parse tree into raw code records by discovering every scope,
// deciding how each identifier is accessed, and driving the bytecode emitter through
// the stack-size, code-size and emit passes of each scope.
#pragma once

#include <stdbool.h>

#include "py/emitglue.h"
#include "py/parse.h"

// Compiles the tree (which is cleared in every outcome) into the raw code of the
// module's top-level code. The module's qstr and constant tables are attached to
// `context`, whose globals the caller has set. Raises the first SyntaxError (with a
// traceback entry: file, line, block), RuntimeError "bytecode overflow" or
// MemoryError.
pv_raw_code_t *pv_compile_to_raw_code(pv_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      pv_module_context_t *context);

// The same, wrapped as the function that runs the module's code in the globals dict
// that is current now.
pv_obj_t pv_compile(pv_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// The optimisation level the compiler honours (asserts are dropped from 1 on, line
// numbers from 3 on).
uint8_t pv_compile_optimise_level(void);
