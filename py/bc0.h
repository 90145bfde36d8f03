// The opcode set of the bytecode: one table, PV_BC_OPCODE_TABLE, lists every opcode
// with its value, operand kind and fixed stack effect. The opcode enum, the operand
// kinds per byte value and the names used by the disassembler are all generated from
// it, and so must be any dispatch table of the interpreter, so they cannot drift apart.
#pragma once

#include <stdint.h>

// How the bytes after an opcode are encoded.
enum pv_bc_operand_kind_t : uint8_t {
    PV_BC_OPERAND_NONE,         // no operand
    PV_BC_OPERAND_QSTR,         // unsigned var-int: index into the module's qstr table
    PV_BC_OPERAND_OBJ,          // unsigned var-int: index into the module's constant table
    PV_BC_OPERAND_CHILD,        // unsigned var-int: index into the raw code's children
    PV_BC_OPERAND_CHILD_N,      // child index, then one byte: number of closed-over values
    PV_BC_OPERAND_LOCAL,        // unsigned var-int: local slot
    PV_BC_OPERAND_UINT,         // unsigned var-int: a count or packed counts
    PV_BC_OPERAND_SINT,         // signed var-int: a small-int value
    PV_BC_OPERAND_JUMP_SIGNED,  // signed jump offset (one or two bytes)
    PV_BC_OPERAND_JUMP,         // unsigned (forward) jump offset (one or two bytes)
    PV_BC_OPERAND_UNWIND,       // signed jump offset, then one byte: handler count | for flag
    PV_BC_OPERAND_IN_OPCODE,    // the value is the opcode minus the range's base
    PV_BC_OPERAND_UNUSED,       // the byte value is not an opcode
};

// The stack effect of opcodes whose effect depends on their operand: the emitter
// computes it from the operand it writes.
#define PV_BC_STACK_VAR 99

// X(name, value, operand kind, stack effect) for single opcodes;
// R(name, first value, count, stack effect) for ranges with the value in the opcode.
#define PV_BC_OPCODE_TABLE(X, R) \
    X(LOAD_CONST_STRING, 0x10, QSTR, 1) \
    X(LOAD_NAME, 0x11, QSTR, 1) \
    X(LOAD_GLOBAL, 0x12, QSTR, 1) \
    X(LOAD_ATTR, 0x13, QSTR, 0) \
    X(LOAD_METHOD, 0x14, QSTR, 1) \
    X(LOAD_SUPER_METHOD, 0x15, QSTR, -1) \
    X(STORE_NAME, 0x16, QSTR, -1) \
    X(STORE_GLOBAL, 0x17, QSTR, -1) \
    X(STORE_ATTR, 0x18, QSTR, -2) \
    X(DELETE_NAME, 0x19, QSTR, 0) \
    X(DELETE_GLOBAL, 0x1A, QSTR, 0) \
    X(IMPORT_NAME, 0x1B, QSTR, -1) \
    X(IMPORT_FROM, 0x1C, QSTR, 1) \
    X(MAKE_CLOSURE, 0x20, CHILD_N, PV_BC_STACK_VAR) \
    X(MAKE_CLOSURE_DEFARGS, 0x21, CHILD_N, PV_BC_STACK_VAR) \
    X(LOAD_CONST_SMALL_INT, 0x22, SINT, 1) \
    X(LOAD_CONST_OBJ, 0x23, OBJ, 1) \
    X(LOAD_FAST_N, 0x24, LOCAL, 1) \
    X(LOAD_DEREF, 0x25, LOCAL, 1) \
    X(STORE_FAST_N, 0x26, LOCAL, -1) \
    X(STORE_DEREF, 0x27, LOCAL, -1) \
    X(DELETE_FAST, 0x28, LOCAL, 0) \
    X(DELETE_DEREF, 0x29, LOCAL, 0) \
    X(BUILD_TUPLE, 0x2A, UINT, PV_BC_STACK_VAR) \
    X(BUILD_LIST, 0x2B, UINT, PV_BC_STACK_VAR) \
    X(BUILD_MAP, 0x2C, UINT, 1) \
    X(BUILD_SET, 0x2D, UINT, PV_BC_STACK_VAR) \
    X(BUILD_SLICE, 0x2E, UINT, PV_BC_STACK_VAR) \
    X(STORE_COMP, 0x2F, UINT, PV_BC_STACK_VAR) \
    X(UNPACK_SEQUENCE, 0x30, UINT, PV_BC_STACK_VAR) \
    X(UNPACK_EX, 0x31, UINT, PV_BC_STACK_VAR) \
    X(MAKE_FUNCTION, 0x32, CHILD, 1) \
    X(MAKE_FUNCTION_DEFARGS, 0x33, CHILD, -1) \
    X(CALL_FUNCTION, 0x34, UINT, PV_BC_STACK_VAR) \
    X(CALL_FUNCTION_VAR_KW, 0x35, UINT, PV_BC_STACK_VAR) \
    X(CALL_METHOD, 0x36, UINT, PV_BC_STACK_VAR) \
    X(CALL_METHOD_VAR_KW, 0x37, UINT, PV_BC_STACK_VAR) \
    X(UNWIND_JUMP, 0x40, UNWIND, 0) \
    X(JUMP, 0x42, JUMP_SIGNED, 0) \
    X(POP_JUMP_IF_TRUE, 0x43, JUMP_SIGNED, -1) \
    X(POP_JUMP_IF_FALSE, 0x44, JUMP_SIGNED, -1) \
    X(JUMP_IF_TRUE_OR_POP, 0x45, JUMP, -1) \
    X(JUMP_IF_FALSE_OR_POP, 0x46, JUMP, -1) \
    X(SETUP_WITH, 0x47, JUMP, 2) \
    X(SETUP_EXCEPT, 0x48, JUMP, 0) \
    X(SETUP_FINALLY, 0x49, JUMP, 0) \
    X(POP_EXCEPT_JUMP, 0x4A, JUMP, 0) \
    X(FOR_ITER, 0x4B, JUMP, 1) \
    X(LOAD_CONST_FALSE, 0x50, NONE, 1) \
    X(LOAD_CONST_NONE, 0x51, NONE, 1) \
    X(LOAD_CONST_TRUE, 0x52, NONE, 1) \
    X(LOAD_NULL, 0x53, NONE, 1) \
    X(LOAD_BUILD_CLASS, 0x54, NONE, 1) \
    X(LOAD_SUBSCR, 0x55, NONE, -1) \
    X(STORE_SUBSCR, 0x56, NONE, -3) \
    X(DUP_TOP, 0x57, NONE, 1) \
    X(DUP_TOP_TWO, 0x58, NONE, 2) \
    X(POP_TOP, 0x59, NONE, -1) \
    X(ROT_TWO, 0x5A, NONE, 0) \
    X(ROT_THREE, 0x5B, NONE, 0) \
    X(WITH_CLEANUP, 0x5C, NONE, -4) \
    X(END_FINALLY, 0x5D, NONE, -1) \
    X(GET_ITER, 0x5E, NONE, 0) \
    X(GET_ITER_STACK, 0x5F, NONE, 3) \
    X(STORE_MAP, 0x62, NONE, -2) \
    X(RETURN_VALUE, 0x63, NONE, -1) \
    X(RAISE_LAST, 0x64, NONE, 0) \
    X(RAISE_OBJ, 0x65, NONE, -1) \
    X(RAISE_FROM, 0x66, NONE, -2) \
    X(YIELD_VALUE, 0x67, NONE, 0) \
    X(YIELD_FROM, 0x68, NONE, -1) \
    X(IMPORT_STAR, 0x69, NONE, -1) \
    R(LOAD_CONST_SMALL_INT_MULTI, 0x70, 64, 1) \
    R(LOAD_FAST_MULTI, 0xB0, 16, 1) \
    R(STORE_FAST_MULTI, 0xC0, 16, -1) \
    R(UNARY_OP_MULTI, 0xD0, 4, 0) \
    R(BINARY_OP_MULTI, 0xD7, 35, -1)

// The opcode values: PV_BC_<name>; ranges also get PV_BC_<name>_NUM entries.
#define PV_BC_ENUM_X_(name, value, kind, stack) PV_BC_##name = (value),
#define PV_BC_ENUM_R_(name, first, count, stack) PV_BC_##name = (first), PV_BC_##name##_NUM = (count),
enum : uint8_t { PV_BC_OPCODE_TABLE(PV_BC_ENUM_X_, PV_BC_ENUM_R_) };
#undef PV_BC_ENUM_X_
#undef PV_BC_ENUM_R_

// The small int of LOAD_CONST_SMALL_INT_MULTI is opcode - 0x80: -16 to 47.
#define PV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS 16
#define PV_BC_SMALL_INT_MULTI_MIN (-16)
#define PV_BC_SMALL_INT_MULTI_MAX 47

// Signed jumps are the opcodes up to POP_JUMP_IF_FALSE; their stored value is biased.
#define PV_BC_IS_SIGNED_JUMP(op) ((op) <= PV_BC_POP_JUMP_IF_FALSE)
#define PV_BC_JUMP_BIAS_SHORT 0x40
#define PV_BC_JUMP_BIAS_LONG 0x4000
// The largest value a two-byte jump operand holds (15 bits).
#define PV_BC_JUMP_LONG_MAX 0x7FFF

// UNWIND_JUMP's extra byte: the handler count, and the flag asking to drop a for
// loop's iterator slots.
#define PV_BC_UNWIND_FOR_FLAG 0x80
#define PV_BC_UNWIND_DEPTH_MASK 0x7F

// STORE_COMP's collection kinds, in the low two bits of its operand.
enum : uint8_t {
    PV_BC_STORE_COMP_LIST = 0,
    PV_BC_STORE_COMP_DICT = 1,
    PV_BC_STORE_COMP_SET = 2,
};

// Per byte value: operand kind, stack effect and name, generated from the table.
struct pv_bc_opcode_info_t {
    const char *name;   // without the PV_BC_ prefix; null for unused values
    pv_bc_operand_kind_t operand;
    int8_t stack;       // PV_BC_STACK_VAR when it depends on the operand
    uint8_t base;       // first value of the opcode's range (the value itself for singles)
};

namespace pv_bc_detail {
struct opcode_info_table_t {
    pv_bc_opcode_info_t entry[256];
};
constexpr opcode_info_table_t make_opcode_info_table() {
    opcode_info_table_t t{};
    for (int i = 0; i < 256; i++) {
        t.entry[i] = {nullptr, PV_BC_OPERAND_UNUSED, 0, (uint8_t)i};
    }
#define PV_BC_INFO_X_(name, value, kind, stack) \
    t.entry[value] = {#name, PV_BC_OPERAND_##kind, (int8_t)(stack), (uint8_t)(value)};
#define PV_BC_INFO_R_(name, first, count, stack) \
    for (int i = (first); i < (first) + (count); i++) { \
        t.entry[i] = {#name, PV_BC_OPERAND_IN_OPCODE, (int8_t)(stack), (uint8_t)(first)}; \
    }
    PV_BC_OPCODE_TABLE(PV_BC_INFO_X_, PV_BC_INFO_R_)
#undef PV_BC_INFO_X_
#undef PV_BC_INFO_R_
    return t;
}
}  // namespace pv_bc_detail

inline constexpr pv_bc_detail::opcode_info_table_t pv_bc_opcode_info = pv_bc_detail::make_opcode_info_table();

constexpr const pv_bc_opcode_info_t &pv_bc_opcode_get_info(uint8_t op) {
    return pv_bc_opcode_info.entry[op];
}

// Checks that the generated table agrees with the fixed numbering.
static_assert(pv_bc_opcode_get_info(0x43).operand == PV_BC_OPERAND_JUMP_SIGNED, "POP_JUMP_IF_TRUE is 0x43");
static_assert(pv_bc_opcode_get_info(0x41).operand == PV_BC_OPERAND_UNUSED, "0x41 unused");
static_assert(PV_BC_BINARY_OP_MULTI + PV_BC_BINARY_OP_MULTI_NUM == 0xFA, "binary ops end at 0xF9");
static_assert(PV_BC_LOAD_CONST_SMALL_INT_MULTI + PV_BC_LOAD_CONST_SMALL_INT_MULTI_NUM == 0xB0, "small ints");
