// Compiled-module files (.pvy): the loader that turns a file written by the host tool
// pvy-cross back into a module's qstr and constant tables and its tree of raw codes.
// The file carries the bytecode in exactly the in-memory format, so loading reads,
// interns and allocates; it also checks that every index the code holds stays inside
// the tables it indexes, so a damaged file is refused instead of run.
//
// Layout (uint: the variable-length unsigned integer of the bytecode):
//   'T' 6 feature-byte small-int-bits
//   uint n_qstr, uint n_obj
//   n_qstr qstr entries: uint v; v odd: fixed qstr v >> 1; even: v >> 1 bytes of text
//                        and one terminating byte
//   n_obj object entries: kind byte (PV_PERSISTENT_OBJ_*), then for the kinds with a
//                        body a uint length and the tuple items or data bytes
//   raw code: uint (len(fun_data) << 3) | (has_children << 2) | kind, fun_data, and
//             with children a uint count followed by the nested raw codes
#pragma once

#include <stdint.h>

#include "py/emitglue.h"
#include "py/reader.h"

// Header bytes.
#define PV_PERSISTENT_MAGIC 0x54         // 'T'
#define PV_PERSISTENT_MAGIC_PLOVI 0x50   // 'P': the family's own files, not loadable here
#define PV_PERSISTENT_VERSION 6
#define PV_PERSISTENT_SMALL_INT_BITS 31  // this system's small ints; files may use fewer
// Bits 2 to 7 of the feature byte name a native architecture; only 0 (none) loads.
#define PV_PERSISTENT_FEATURE_ARCH_SHIFT 2

// Kinds of object-table entries.
enum : uint8_t {
    PV_PERSISTENT_OBJ_FUN_TABLE = 0,  // native code only: refused
    PV_PERSISTENT_OBJ_NONE = 1,
    PV_PERSISTENT_OBJ_FALSE = 2,
    PV_PERSISTENT_OBJ_TRUE = 3,
    PV_PERSISTENT_OBJ_ELLIPSIS = 4,
    PV_PERSISTENT_OBJ_STR = 5,
    PV_PERSISTENT_OBJ_BYTES = 6,
    PV_PERSISTENT_OBJ_INT = 7,
    PV_PERSISTENT_OBJ_FLOAT = 8,
    PV_PERSISTENT_OBJ_COMPLEX = 9,
    PV_PERSISTENT_OBJ_TUPLE = 10,
};

// The raw-code kind in the low two bits of a raw code's length word: bytecode only.
#define PV_PERSISTENT_KIND_BYTECODE 0

// Nesting of tuples, and of raw codes inside raw codes, that a file may use: bounds
// the loader's recursion on the native stack.
#define PV_PERSISTENT_MAX_NESTING 32

// What a load fills: the caller supplies the context (its globals set); the loader
// attaches the qstr and constant tables to it and stores the module's top-level code.
struct pv_compiled_module_t {
    pv_module_context_t *context;
    pv_raw_code_t *rc;
};

// Loads a whole .pvy from the reader into cm. Raises ValueError "incompatible .pvy
// file" for anything malformed or truncated, "Plovi .pvy file; use Tessaly pvy-cross"
// and "native code in .pvy unsupported" for files of other producers, MemoryError.
// The reader is closed in every outcome.
void pv_raw_code_load(pv_reader_t *reader, pv_compiled_module_t *cm);
// The same over a file of the virtual filesystem.
void pv_raw_code_load_file(qstr filename, pv_compiled_module_t *cm);
