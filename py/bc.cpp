// Encoding and decoding of the pieces of the bytecode format (see py/bc.h).
#include "py/bc.h"

#include "py/misc.h"

// ---- variable-length integers ------------------------------------------------------

size_t pv_encode_uint_len(uint32_t v) {
    size_t n = 1;
    while (v >>= 7) {
        n++;
    }
    return n;
}

size_t pv_encode_uint(uint8_t *buf, uint32_t v) {
    size_t n = pv_encode_uint_len(v);
    for (size_t i = n; i-- > 0;) {
        buf[i] = (uint8_t)((v & 0x7F) | (i + 1 < n ? 0x80 : 0));
        v >>= 7;
    }
    return n;
}

// Groups of the signed form: enough that bit 6 of the top group is the sign.
size_t pv_encode_sint_len(int32_t v) {
    size_t n = 1;
    int32_t top = v;
    while (!(top >= -64 && top <= 63)) {
        top >>= 7;  // arithmetic shift keeps the sign
        n++;
    }
    return n;
}

size_t pv_encode_sint(uint8_t *buf, int32_t v) {
    size_t n = pv_encode_sint_len(v);
    for (size_t i = n; i-- > 0;) {
        buf[i] = (uint8_t)((v & 0x7F) | (i + 1 < n ? 0x80 : 0));
        v >>= 7;  // arithmetic: the top group gets the sign bits
    }
    return n;
}

// ---- jump operands -----------------------------------------------------------------

int32_t pv_decode_jump(const uint8_t **ptr, bool is_signed) {
    uint32_t v = *(*ptr)++;
    if (v & 0x80) {
        v = (v & 0x7F) | ((uint32_t) * (*ptr)++ << 7);
        return is_signed ? (int32_t)v - PV_BC_JUMP_BIAS_LONG : (int32_t)v;
    }
    return is_signed ? (int32_t)v - PV_BC_JUMP_BIAS_SHORT : (int32_t)v;
}

// ---- prelude -----------------------------------------------------------------------

// First byte xSSSSEAA; each further byte xFSSKAED, every value consumed from its low
// end; bit 7 marks that another byte follows.
size_t pv_bc_encode_signature(uint8_t *buf, const pv_bc_signature_t *sig) {
    PV_ASSERT(sig->n_state >= 1);
    uint32_t S = sig->n_state - 1;
    uint32_t E = sig->n_exc_stack;
    uint32_t F = sig->scope_flags & 0x1F;
    uint32_t A = sig->n_pos_args;
    uint32_t K = sig->n_kwonly_args;
    uint32_t D = sig->n_def_pos_args;
    size_t n = 0;
    buf[n++] = (uint8_t)(((S & 0xF) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    while (S | E | F | A | K | D) {
        buf[n - 1] |= 0x80;
        buf[n++] = (uint8_t)(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) |
                             (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    return n;
}

// Bytes xIIIIIIC: six bits of n_info and one bit of n_cell each.
size_t pv_bc_encode_sizes(uint8_t *buf, uint32_t n_info, uint32_t n_cell) {
    size_t n = 0;
    for (;;) {
        uint8_t z = (uint8_t)(((n_info & 0x3F) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if (n_info | n_cell) {
            buf[n++] = z | 0x80;
        } else {
            buf[n++] = z;
            return n;
        }
    }
}

void pv_bc_prelude_decode(const uint8_t *fun_data, pv_bc_prelude_t *prelude) {
    const uint8_t *ip = fun_data;
    pv_bc_decode_signature(&ip, &prelude->sig);
    pv_bc_decode_sizes(&ip, &prelude->n_info, &prelude->n_cell);
    const uint8_t *info = ip;
    prelude->qstr_block_name_idx = pv_decode_uint(&ip);
    prelude->arg_names = ip;
    for (uint32_t i = 0; i < prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; i++) {
        ip = pv_decode_uint_skip(ip);
    }
    prelude->line_info = ip;
    prelude->line_info_top = info + prelude->n_info;
    prelude->closure_info = prelude->line_info_top;
    prelude->opcodes = prelude->closure_info + prelude->n_cell;
}

// ---- line-number table -------------------------------------------------------------

// Few lines or many bytes: one-byte steps, skipping 31 bytes and no lines while 32 or
// more bytes remain. Otherwise the two-byte step takes all bytes (at most 15) and up
// to 2047 lines.
size_t pv_bc_encode_line_step(uint8_t *buf, uint32_t *bytes, uint32_t *lines) {
    uint32_t b = *bytes, l = *lines;
    if (l < 7 || b > 15) {
        if (b >= 32) {
            buf[0] = 31;
            *bytes = b - 31;
            return 1;
        }
        uint32_t take_l = l < 3 ? l : 3;
        buf[0] = (uint8_t)((take_l << 5) | b);
        *bytes = 0;
        *lines = l - take_l;
        return 1;
    }
    uint32_t take_l = l < 2047 ? l : 2047;
    buf[0] = (uint8_t)(0x80 | ((take_l >> 4) & 0x70) | b);
    buf[1] = (uint8_t)(take_l & 0xFF);
    *bytes = 0;
    *lines = l - take_l;
    return 2;
}

size_t pv_bc_get_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset) {
    size_t line = 1;
    while (line_info < line_info_top) {
        size_t b, l;
        uint8_t c = *line_info++;
        if (c & 0x80) {
            b = c & 0x0F;
            l = ((size_t)(c & 0x70) << 4) | *line_info++;
        } else {
            b = c & 0x1F;
            l = c >> 5;
        }
        if (bc_offset < b) {
            break;
        }
        bc_offset -= b;
        line += l;
    }
    return line;
}

// ---- instructions ------------------------------------------------------------------

static size_t jump_operand_len(const uint8_t *p) {
    return (*p & 0x80) ? 2 : 1;
}

size_t pv_bc_opcode_len(const uint8_t *ip) {
    const pv_bc_opcode_info_t &info = pv_bc_opcode_get_info(*ip);
    const uint8_t *p = ip + 1;
    switch (info.operand) {
        case PV_BC_OPERAND_NONE:
        case PV_BC_OPERAND_IN_OPCODE:
        case PV_BC_OPERAND_UNUSED:
            break;
        case PV_BC_OPERAND_QSTR:
        case PV_BC_OPERAND_OBJ:
        case PV_BC_OPERAND_CHILD:
        case PV_BC_OPERAND_LOCAL:
        case PV_BC_OPERAND_UINT:
        case PV_BC_OPERAND_SINT:
            p = pv_decode_uint_skip(p);
            break;
        case PV_BC_OPERAND_CHILD_N:
            p = pv_decode_uint_skip(p) + 1;
            break;
        case PV_BC_OPERAND_JUMP_SIGNED:
        case PV_BC_OPERAND_JUMP:
            p += jump_operand_len(p);
            break;
        case PV_BC_OPERAND_UNWIND:
            p += jump_operand_len(p) + 1;
            break;
    }
    return (size_t)(p - ip);
}
