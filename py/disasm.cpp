// The disassembler (see py/disasm.h). Formats with snprintf: host-only code.
#include "py/disasm.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "py/bc.h"
#include "py/qstr.h"

// Turns encoded bytecode back into readable text, sent piece by piece to a caller's print
// callback. The raw code printer decodes the prelude first, since that gives the positions of the
// argument names, cells, line table and opcodes, then passes the opcode area to the instruction
// printer and may recurse into the children. The instruction printer walks one pointer through the
// code, and each operand decoder moves that pointer past what it read. The small formatting
// helpers below carry all the output, and a single piece is cut at 159 characters.
static void out(const pv_print_t *print, const char *fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n > 0) {
        // vsnprintf returns the length the full text would have had, not what fitted, so the count
        // is clamped: a 200-character result sends 159 characters. A zero or negative result sends
        // nothing.
        print->print_strn(print->data, buf, (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1);
    }
}

static void out_qstr(const pv_print_t *print, const qstr_short_t *qstr_table, uint32_t index) {
    if (qstr_table != nullptr) {
        out(print, "%s", qstr_str(qstr_table[index]));
    } else {
        out(print, "#%u", (unsigned)index);
    }
}

void pv_disasm_bytecode(const pv_print_t *print, const uint8_t *code, size_t len, const qstr_short_t *qstr_table) {
    const uint8_t *ip = code;
    const uint8_t *end = code + len;
    while (ip < end) {
        const uint8_t *start = ip;
        uint8_t op = *ip++;
        const pv_bc_opcode_info_t &info = pv_bc_opcode_get_info(op);
        out(print, "%02u %s", (unsigned)(start - code), info.name ? info.name : "UNUSED");
        switch (info.operand) {
            case PV_BC_OPERAND_NONE:
                break;
            case PV_BC_OPERAND_UNUSED:
                out(print, " 0x%02x", op);
                break;
            case PV_BC_OPERAND_IN_OPCODE: {
                // The value is the distance from the first opcode of the group. Small ints are
                // shifted by the excess so that negative values fit too: the opcode at base +
                // excess + 3 prints 3, which undoes the sum made in
                // pv_emit_bc_load_const_small_int.
                int v = op - info.base;
                if (info.base == PV_BC_LOAD_CONST_SMALL_INT_MULTI) {
                    v -= PV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS;
                }
                out(print, " %d", v);
                break;
            }
            case PV_BC_OPERAND_QSTR:
                out(print, " ");
                out_qstr(print, qstr_table, pv_decode_uint(&ip));
                break;
            case PV_BC_OPERAND_OBJ:
                out(print, " const#%u", (unsigned)pv_decode_uint(&ip));
                break;
            case PV_BC_OPERAND_CHILD:
                out(print, " child#%u", (unsigned)pv_decode_uint(&ip));
                break;
            case PV_BC_OPERAND_CHILD_N: {
                // Decoded into a local first, because both reads move ip and the evaluation order
                // of function arguments is not fixed. The count byte comes after the child index.
                unsigned child = (unsigned)pv_decode_uint(&ip);
                out(print, " child#%u n=%u", child, (unsigned)*ip++);
                break;
            }
            case PV_BC_OPERAND_LOCAL:
            case PV_BC_OPERAND_UINT:
                out(print, " %u", (unsigned)pv_decode_uint(&ip));
                break;
            case PV_BC_OPERAND_SINT:
                out(print, " %d", (int)pv_decode_sint(&ip));
                break;
            case PV_BC_OPERAND_JUMP_SIGNED:
            case PV_BC_OPERAND_JUMP:
            case PV_BC_OPERAND_UNWIND: {
                // The offset counts from the end of the instruction, count byte included.
                int32_t off = pv_decode_jump(&ip, info.operand != PV_BC_OPERAND_JUMP);
                // The count byte has to be consumed before the target is worked out from ip. A
                // count of 0 is a real value, so -1 marks the jumps that have none.
                int count = info.operand == PV_BC_OPERAND_UNWIND ? *ip++ : -1;
                // A three-byte jump at offset 10 with a decoded offset of 5 prints ->18.
                out(print, " ->%02d", (int)(ip - code) + (int)off);
                if (count >= 0) {
                    out(print, " depth=%u%s", (unsigned)(count & PV_BC_UNWIND_DEPTH_MASK),
                        (count & PV_BC_UNWIND_FOR_FLAG) ? " for" : "");
                }
                break;
            }
        }
        out(print, "\n");
        // Compares the bytes consumed above with the length computed separately for the opcode.
        // After a disagreement the next instruction boundary is unknown, so the listing stops.
        if ((size_t)(ip - start) != pv_bc_opcode_len(start)) {
            out(print, "?? length mismatch\n");
            return;
        }
    }
}

void pv_disasm_raw_code(const pv_print_t *print, const pv_raw_code_t *rc, const qstr_short_t *qstr_table,
                        bool with_children) {
    // The prelude layout used below applies to bytecode only, so other kinds get one line and no
    // further decoding.
    if (rc->kind != PV_CODE_BYTECODE) {
        out(print, "raw code of kind %u\n", (unsigned)rc->kind);
        return;
    }
    pv_bc_prelude_t p;
    pv_bc_prelude_decode(rc->fun_data, &p);
    out(print, "code ");
    out_qstr(print, qstr_table, p.qstr_block_name_idx);
    out(print, " n_state=%u n_exc_stack=%u flags=0x%02x pos=%u kwonly=%u defaults=%u\n", (unsigned)p.sig.n_state,
        (unsigned)p.sig.n_exc_stack, (unsigned)p.sig.scope_flags, (unsigned)p.sig.n_pos_args,
        (unsigned)p.sig.n_kwonly_args, (unsigned)p.sig.n_def_pos_args);
    out(print, "args:");
    // The names are variable-length indices packed back to back, so they can only be read in
    // order, positional slots first and keyword-only slots after them.
    const uint8_t *ap = p.arg_names;
    for (uint32_t i = 0; i < p.sig.n_pos_args + p.sig.n_kwonly_args; i++) {
        out(print, " ");
        out_qstr(print, qstr_table, pv_decode_uint(&ap));
    }
    out(print, "\ncells:");
    for (uint32_t i = 0; i < p.n_cell; i++) {
        out(print, " %u", (unsigned)p.closure_info[i]);
    }
    // The table as (bytecode offset, line) pairs where the line changes.
    size_t bc_len = rc->fun_data_len - (size_t)(p.opcodes - rc->fun_data);
    out(print, "\nlines:");
    // The emitter counts lines from 1, so starting at 0 makes the first instruction print its
    // line.
    size_t last_line = 0;
    for (size_t off = 0; off < bc_len;) {
        size_t line = pv_bc_get_line(p.line_info, p.line_info_top, off);
        if (line != last_line) {
            out(print, " %u:%u", (unsigned)off, (unsigned)line);
            last_line = line;
        }
        off += pv_bc_opcode_len(p.opcodes + off);
    }
    out(print, "\n");
    pv_disasm_bytecode(print, p.opcodes, bc_len, qstr_table);
    if (with_children) {
        for (size_t i = 0; i < rc->n_children; i++) {
            out(print, "-- child %u of ", (unsigned)i);
            out_qstr(print, qstr_table, p.qstr_block_name_idx);
            out(print, "\n");
            // The child numbers match the child# operands in the listing above, and passing true
            // prints the whole tree below this code.
            pv_disasm_raw_code(print, rc->children[i], qstr_table, true);
        }
    }
}
