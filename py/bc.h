// The bytecode format shared by the emitter, the interpreter, function set-up, the
// compiled-module loader and the disassembler: variable-length integers, the code
// prelude that opens every function's code, the line-number table and the lengths of
// instructions. The opcode set itself is the table in py/bc0.h.
//
// Layout of one function's code (`fun_data`):
//   signature   n_state, n_exc_stack, scope flags, positional, keyword-only and
//               default-argument counts, packed (pv_bc_encode_signature)
//   sizes       I (bytes of source info) and C (number of cells), packed
//   source info the simple name's qstr index, one qstr index per parameter slot,
//               then the line-number table
//   closure     C bytes: the slot of each cell variable
//   bytecode
// Jump offsets are relative to the end of the jump instruction (for UNWIND_JUMP that
// is after its count byte).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/bc0.h"

// ---- variable-length integers ------------------------------------------------------
// Big-endian groups of 7 bits, bit 7 set on every byte but the last.

// Bytes needed for v; at most 5 for 32 bits.
#define PV_ENCODE_UINT_MAX_BYTES 5
size_t pv_encode_uint_len(uint32_t v);
// Writes v to buf (pv_encode_uint_len(v) bytes); returns the count.
size_t pv_encode_uint(uint8_t *buf, uint32_t v);
// The signed form: sign-extended from bit 6 of the first byte.
size_t pv_encode_sint_len(int32_t v);
size_t pv_encode_sint(uint8_t *buf, int32_t v);

// The decoders are inline: the interpreter decodes an operand on most instructions
// and keeps *ptr in a register this way.
inline uint32_t pv_decode_uint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    uint32_t v = *p;
    // Most operands (local numbers, name indices, argument counts) fit one byte.
    if (__builtin_expect((v & 0x80) == 0, 1)) {
        *ptr = p + 1;
        return v;
    }
    v = 0;
    uint8_t b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    *ptr = p;
    return v;
}

inline uint32_t pv_decode_uint_value(const uint8_t *ptr) {
    return pv_decode_uint(&ptr);
}

inline const uint8_t *pv_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

inline int32_t pv_decode_sint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    uint32_t v = (*p & 0x40) ? ~(uint32_t)0 : 0;
    uint8_t b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    *ptr = p;
    return (int32_t)v;
}

// ---- jump operands -----------------------------------------------------------------

// Decodes the jump operand at *ptr (advancing it) into the offset it holds: from the
// end of the instruction, which for UNWIND_JUMP is one byte further, past the count.
int32_t pv_decode_jump(const uint8_t **ptr, bool is_signed);

// ---- prelude -----------------------------------------------------------------------

struct pv_bc_signature_t {
    uint32_t n_state;       // state words: locals plus the deepest value stack, at least 1
    uint32_t n_exc_stack;   // exception-stack entries
    uint32_t scope_flags;   // the low five scope flags
    uint32_t n_pos_args;    // positional parameters, hidden free-variable arguments included
    uint32_t n_kwonly_args;
    uint32_t n_def_pos_args;
};

// The most bytes a signature of 32-bit values can take.
#define PV_BC_SIGNATURE_MAX_BYTES 18
size_t pv_bc_encode_signature(uint8_t *buf, const pv_bc_signature_t *sig);
// Inline, with the sizes decoder below: every call of a function decodes both.
inline void pv_bc_decode_signature(const uint8_t **ptr, pv_bc_signature_t *sig) {
    uint8_t z = *(*ptr)++;
    uint32_t S = (z >> 3) & 0xF, E = (z >> 2) & 1, A = z & 3, F = 0, K = 0, D = 0;
    for (unsigned n = 0; z & 0x80; n++) {
        z = *(*ptr)++;
        F |= (uint32_t)((z >> 6) & 1) << n;
        S |= (uint32_t)((z >> 4) & 3) << (4 + 2 * n);
        K |= (uint32_t)((z >> 3) & 1) << n;
        A |= (uint32_t)((z >> 2) & 1) << (2 + n);
        E |= (uint32_t)((z >> 1) & 1) << (1 + n);
        D |= (uint32_t)(z & 1) << n;
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
}

// Sizes: n_info bytes of source info, n_cell cells. Each byte carries one bit of the
// cell count, and the compiler allows at most 255 cells: 8 bytes (32-bit n_info needs 6).
#define PV_BC_SIZES_MAX_BYTES 8
size_t pv_bc_encode_sizes(uint8_t *buf, uint32_t n_info, uint32_t n_cell);
inline void pv_bc_decode_sizes(const uint8_t **ptr, uint32_t *n_info, uint32_t *n_cell) {
    uint32_t I = 0, C = 0;
    uint8_t z;
    unsigned n = 0;
    do {
        z = *(*ptr)++;
        // Bytes past the 32 bits of n_info carry only cell bits (zero info bits).
        if (6 * n < 32) {
            I |= (uint32_t)((z >> 1) & 0x3F) << (6 * n);
        }
        if (n < 32) {
            C |= (uint32_t)(z & 1) << n;
        }
        n++;
    } while (z & 0x80);
    *n_info = I;
    *n_cell = C;
}

// Everything the prelude says, with pointers into the code.
struct pv_bc_prelude_t {
    pv_bc_signature_t sig;
    uint32_t n_info;
    uint32_t n_cell;
    uint32_t qstr_block_name_idx;   // simple name, as a qstr-table index
    const uint8_t *arg_names;       // n_pos_args + n_kwonly_args qstr indices
    const uint8_t *line_info;       // line-number table
    const uint8_t *line_info_top;   // its end
    const uint8_t *closure_info;    // n_cell slot bytes
    const uint8_t *opcodes;         // first instruction
};
void pv_bc_prelude_decode(const uint8_t *fun_data, pv_bc_prelude_t *prelude);

// ---- line-number table -------------------------------------------------------------
// Steps of (bytes to skip, lines to skip). One byte 0LLBBBBB: B bytes (0-31), L lines
// (0-3); two bytes 1LLLBBBB LLLLLLLL: B bytes (0-15) and an 11-bit line count.

#define PV_BC_LINE_STEP_MAX_BYTES 2
// Encodes one step that consumes as much of *bytes and *lines as it can (both
// reduced); returns its length (1 or 2). Call while either is non-zero.
size_t pv_bc_encode_line_step(uint8_t *buf, uint32_t *bytes, uint32_t *lines);
// The source line of the instruction at bc_offset (from 1).
size_t pv_bc_get_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset);

// ---- instructions ------------------------------------------------------------------

// Bytes of the instruction at ip, operands included.
size_t pv_bc_opcode_len(const uint8_t *ip);
