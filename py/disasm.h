// The disassembler: prints a raw code's prelude, line-number table and instructions
// (and, on request, those of its children). A test and debugging aid for the host
// build; it is not part of the board image.
#pragma once

#include <stddef.h>

#include "py/emitglue.h"
#include "py/print.h"

// qstr_table and obj_table may be null: operands are then shown as indices. With
// them, qstr operands are shown as their text and constants by kind.
void pv_disasm_raw_code(const pv_print_t *print, const pv_raw_code_t *rc, const qstr_short_t *qstr_table,
                        bool with_children);
// Instructions only, one per line: "offset NAME operand".
void pv_disasm_bytecode(const pv_print_t *print, const uint8_t *code, size_t len, const qstr_short_t *qstr_table);
