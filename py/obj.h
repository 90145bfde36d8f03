// The object model: the object word that holds every Python value, the type record
// that describes every object, and the generic operations the rest of the runtime
// applies to any object (type lookup, truth, equality, hashing, number extraction,
// sequence access, subscription, buffers, printing entry, identity).
//
// A word is one of: a small int, a pointer to a record that starts with its type, an
// interned string, an immediate constant (None, False, True) or a 30-bit float. The
// bit patterns are fixed: compiled modules and the flash tables embed them.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "py/misc.h"
#include "py/pvconfig.h"
#include "py/qstr.h"

// ---- The object word -------------------------------------------------------------

typedef uintptr_t pv_obj_t;
// Words written into flash tables; the same encoding.
typedef uintptr_t pv_rom_obj_t;
static_assert(sizeof(pv_obj_t) == 4, "the object word is 32 bits");
static_assert(sizeof(void *) == 4, "pointers fit the object word");

// No object: "not supported" from a slot, "not found", and the end of an iterator.
inline constexpr pv_obj_t PV_OBJ_NULL = 0;
inline constexpr pv_obj_t PV_OBJ_STOP_ITERATION = 0;
// A marker no real object can be: a load for the subscr slot, a store or delete in
// dest[0] of the attr slot.
inline constexpr pv_obj_t PV_OBJ_SENTINEL = 4;

// Small ints: (v << 1) | 1, v a 31-bit signed value.
#define PV_SMALL_INT_MIN ((pv_int_t)-0x40000000)
#define PV_SMALL_INT_MAX ((pv_int_t)0x3FFFFFFF)
constexpr bool pv_obj_is_small_int(pv_obj_t o) {
    return (o & 1) != 0;
}
constexpr pv_int_t PV_OBJ_SMALL_INT_VALUE(pv_obj_t o) {
    return (pv_int_t)o >> 1;
}
constexpr pv_obj_t PV_OBJ_NEW_SMALL_INT(pv_int_t v) {
    return ((pv_uint_t)v << 1) | 1;
}
// Whether v survives the round trip through a small int (the top two bits agree).
constexpr bool PV_SMALL_INT_FITS(pv_int_t v) {
    return ((v ^ (v << 1)) & (pv_int_t)0x80000000) == 0;
}

// Pointers to records: 4-byte aligned, so the low two bits are 00.
constexpr bool pv_obj_is_obj(pv_obj_t o) {
    return (o & 3) == 0;
}
#define PV_OBJ_TO_PTR(o) ((void *)(uintptr_t)(o))
#define PV_OBJ_FROM_PTR(p) ((pv_obj_t)(uintptr_t)(p))

// Interned strings: (q << 4) | 6 with the top 9 bits clear (q has at most 19 bits).
constexpr bool pv_obj_is_qstr(pv_obj_t o) {
    return (o & 0xFF80000F) == 0x6;
}
constexpr qstr PV_OBJ_QSTR_VALUE(pv_obj_t o) {
    return o >> 4;
}
constexpr pv_obj_t PV_OBJ_NEW_QSTR(qstr q) {
    return ((pv_obj_t)q << 4) | 0x6;
}

// Immediate constants: (n << 4) | 0xE with the top 9 bits clear.
constexpr bool pv_obj_is_immediate_obj(pv_obj_t o) {
    return (o & 0xFF80000F) == 0xE;
}
constexpr pv_uint_t PV_OBJ_IMMEDIATE_VALUE(pv_obj_t o) {
    return o >> 4;
}
constexpr pv_obj_t PV_OBJ_NEW_IMMEDIATE_OBJ(pv_uint_t n) {
    return (n << 4) | 0xE;
}
inline constexpr pv_obj_t pv_const_none = PV_OBJ_NEW_IMMEDIATE_OBJ(0);   // 0x0E
inline constexpr pv_obj_t pv_const_false = PV_OBJ_NEW_IMMEDIATE_OBJ(1);  // 0x1E
inline constexpr pv_obj_t pv_const_true = PV_OBJ_NEW_IMMEDIATE_OBJ(3);   // 0x3E
constexpr pv_obj_t PV_OBJ_NEW_BOOL(bool b) {
    return b ? pv_const_true : pv_const_false;
}

// Floats: every word the tests above leave over (low bits 10). A float keeps the top
// 30 bits of its single-precision pattern, offset by 0x80800000 so that no float word
// can look like a qstr or an immediate.
inline constexpr pv_obj_t PV_OBJ_FLOAT_NAN_WORD = 0x00400002;  // 0x7FC00000 encoded
inline constexpr uint32_t PV_FLOAT_WORD_OFFSET = 0x80800000u;
constexpr bool pv_obj_is_float(pv_obj_t o) {
    return (o & 3) == 2 && (o & 0xFF800007) != 6;
}
// Encoding from the bit pattern of a single (a NaN of any kind gives the one canonical NaN).
constexpr pv_obj_t pv_float_bits_to_word(uint32_t b) {
    if ((b & 0x7F800000) == 0x7F800000 && (b & 0x007FFFFF) != 0) {
        return PV_OBJ_FLOAT_NAN_WORD;
    }
    return (pv_obj_t)(((b & ~3u) | 2u) + PV_FLOAT_WORD_OFFSET);
}
// Decoding to a bit pattern: the two dropped bits are filled with bits 2 and 3.
constexpr uint32_t pv_float_word_to_bits(pv_obj_t o) {
    uint32_t u = ((uint32_t)o - PV_FLOAT_WORD_OFFSET) & ~3u;
    return u | ((u >> 2) & 3u);
}
inline pv_obj_t pv_obj_new_float(pv_float_t f) {
    return pv_float_bits_to_word(__builtin_bit_cast(uint32_t, f));
}
inline pv_float_t pv_obj_float_get(pv_obj_t o) {
    return __builtin_bit_cast(pv_float_t, pv_float_word_to_bits(o));
}

// Words for the flash tables (module globals, class locals).
#define PV_ROM_INT(i) PV_OBJ_NEW_SMALL_INT(i)
#define PV_ROM_QSTR(q) PV_OBJ_NEW_QSTR(q)
#define PV_ROM_PTR(p) ((pv_rom_obj_t)(uintptr_t)(p))
#define PV_ROM_NONE pv_const_none
#define PV_ROM_FALSE pv_const_false
#define PV_ROM_TRUE pv_const_true

// ---- Records -------------------------------------------------------------------

struct pv_obj_type_t;
struct pv_obj_dict_t;
struct pv_print_t;
struct pv_map_t;

// The first field of every heap or flash object.
struct pv_obj_base_t {
    const pv_obj_type_t *type;
};

// Print kinds; exception printing masks off PRINT_EXC_SUBCLASS.
typedef enum {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
} pv_print_kind_t;

// Unary operations; the numbers are shared with the bytecode.
typedef enum {
    PV_UNARY_OP_POSITIVE,
    PV_UNARY_OP_NEGATIVE,
    PV_UNARY_OP_INVERT,
    PV_UNARY_OP_NOT,
    PV_UNARY_OP_BOOL,
    PV_UNARY_OP_LEN,
    PV_UNARY_OP_HASH,
    PV_UNARY_OP_ABS,
    PV_UNARY_OP_INT_MAYBE,
    PV_UNARY_OP_FLOAT_MAYBE,
    PV_UNARY_OP_COMPLEX_MAYBE,
    PV_UNARY_OP_SIZEOF,
    PV_UNARY_OP_NUM_RUNTIME,
} pv_unary_op_t;

// Binary operations; the numbers are shared with the bytecode. The in-place, plain and
// reflected blocks are 13 apart: in-place + 13 is plain, plain + 15 is reflected.
typedef enum {
    PV_BINARY_OP_LESS,
    PV_BINARY_OP_MORE,
    PV_BINARY_OP_EQUAL,
    PV_BINARY_OP_LESS_EQUAL,
    PV_BINARY_OP_MORE_EQUAL,
    PV_BINARY_OP_NOT_EQUAL,
    PV_BINARY_OP_IN,
    PV_BINARY_OP_IS,
    PV_BINARY_OP_EXCEPTION_MATCH,

    PV_BINARY_OP_INPLACE_OR,  // 9
    PV_BINARY_OP_INPLACE_XOR,
    PV_BINARY_OP_INPLACE_AND,
    PV_BINARY_OP_INPLACE_LSHIFT,
    PV_BINARY_OP_INPLACE_RSHIFT,
    PV_BINARY_OP_INPLACE_ADD,
    PV_BINARY_OP_INPLACE_SUBTRACT,
    PV_BINARY_OP_INPLACE_MULTIPLY,
    PV_BINARY_OP_INPLACE_MAT_MULTIPLY,
    PV_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    PV_BINARY_OP_INPLACE_TRUE_DIVIDE,
    PV_BINARY_OP_INPLACE_MODULO,
    PV_BINARY_OP_INPLACE_POWER,

    PV_BINARY_OP_OR,  // 22
    PV_BINARY_OP_XOR,
    PV_BINARY_OP_AND,
    PV_BINARY_OP_LSHIFT,
    PV_BINARY_OP_RSHIFT,
    PV_BINARY_OP_ADD,
    PV_BINARY_OP_SUBTRACT,
    PV_BINARY_OP_MULTIPLY,
    PV_BINARY_OP_MAT_MULTIPLY,
    PV_BINARY_OP_FLOOR_DIVIDE,
    PV_BINARY_OP_TRUE_DIVIDE,
    PV_BINARY_OP_MODULO,
    PV_BINARY_OP_POWER,

    PV_BINARY_OP_DIVMOD,  // 35
    PV_BINARY_OP_CONTAINS,

    PV_BINARY_OP_REVERSE_OR,  // 37
    PV_BINARY_OP_REVERSE_XOR,
    PV_BINARY_OP_REVERSE_AND,
    PV_BINARY_OP_REVERSE_LSHIFT,
    PV_BINARY_OP_REVERSE_RSHIFT,
    PV_BINARY_OP_REVERSE_ADD,
    PV_BINARY_OP_REVERSE_SUBTRACT,
    PV_BINARY_OP_REVERSE_MULTIPLY,
    PV_BINARY_OP_REVERSE_MAT_MULTIPLY,
    PV_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    PV_BINARY_OP_REVERSE_TRUE_DIVIDE,
    PV_BINARY_OP_REVERSE_MODULO,
    PV_BINARY_OP_REVERSE_POWER,

    PV_BINARY_OP_NOT_IN,  // 50
    PV_BINARY_OP_IS_NOT,
} pv_binary_op_t;
static_assert(PV_BINARY_OP_OR == PV_BINARY_OP_INPLACE_OR + 13, "in-place to plain is +13");
static_assert(PV_BINARY_OP_REVERSE_OR == PV_BINARY_OP_OR + 15, "plain to reflected is +15");
static_assert(PV_BINARY_OP_IS_NOT == 51, "bytecode numbering");

// Scratch space of four words a getiter function may build its iterator in.
struct pv_obj_iter_buf_t {
    pv_obj_base_t base;
    pv_obj_t buf[3];
};

// Raw memory of an object with the buffer protocol.
struct pv_buffer_info_t {
    void *buf;
    size_t len;      // bytes
    int typecode;    // an array typecode character
};
enum : pv_uint_t {
    PV_BUFFER_READ = 1,
    PV_BUFFER_WRITE = 2,
    PV_BUFFER_RW = 3,
    PV_BUFFER_RAISE_IF_UNSUPPORTED = 4,
};

// Slot functions.
typedef pv_obj_t (*pv_make_new_fun_t)(const pv_obj_type_t *type, size_t n_args, size_t n_kw,
                                      const pv_obj_t *args);
typedef void (*pv_print_fun_t)(const pv_print_t *print, pv_obj_t o, pv_print_kind_t kind);
typedef pv_obj_t (*pv_call_fun_t)(pv_obj_t fun, size_t n_args, size_t n_kw, const pv_obj_t *args);
typedef pv_obj_t (*pv_unary_op_fun_t)(pv_unary_op_t op, pv_obj_t o);
typedef pv_obj_t (*pv_binary_op_fun_t)(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs);
typedef void (*pv_attr_fun_t)(pv_obj_t self, qstr attr, pv_obj_t *dest);
typedef pv_obj_t (*pv_subscr_fun_t)(pv_obj_t self, pv_obj_t index, pv_obj_t value);
typedef pv_obj_t (*pv_getiter_fun_t)(pv_obj_t self, pv_obj_iter_buf_t *iter_buf);
typedef pv_obj_t (*pv_iternext_fun_t)(pv_obj_t self);
typedef pv_int_t (*pv_buffer_fun_t)(pv_obj_t obj, pv_buffer_info_t *bufinfo, pv_uint_t flags);

// The iter slot of a PV_TYPE_FLAG_ITER_IS_CUSTOM type points to one of these.
struct pv_getiter_iternext_custom_t {
    pv_getiter_fun_t getiter;
    pv_iternext_fun_t iternext;
};

// One entry of a type's slot array. The member read must be the one the slot holds:
// the slot's name, except that the iter slot holds `iter` (a getiter function),
// `iternext` or `iter_custom` as the type's iteration flags say.
union pv_obj_type_slot_t {
    pv_make_new_fun_t make_new;
    pv_print_fun_t print;
    pv_call_fun_t call;
    pv_unary_op_fun_t unary_op;
    pv_binary_op_fun_t binary_op;
    pv_attr_fun_t attr;
    pv_subscr_fun_t subscr;
    pv_getiter_fun_t iter;
    pv_iternext_fun_t iternext;
    const pv_getiter_iternext_custom_t *iter_custom;
    pv_buffer_fun_t buffer;
    const void *protocol;
    const void *parent;  // a type record or a tuple of them
    const pv_obj_dict_t *locals_dict;
};
static_assert(sizeof(pv_obj_type_slot_t) == sizeof(void *), "one word per slot");

// Type flags.
enum : uint16_t {
    PV_TYPE_FLAG_NONE = 0x0000,
    PV_TYPE_FLAG_IS_SUBCLASSED = 0x0001,
    PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS = 0x0002,
    PV_TYPE_FLAG_EQ_NOT_REFLEXIVE = 0x0004,
    PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE = 0x0008,
    PV_TYPE_FLAG_EQ_HAS_NEQ_TEST = 0x0010,
    PV_TYPE_FLAG_BINDS_SELF = 0x0020,
    PV_TYPE_FLAG_BUILTIN_FUN = 0x0040,
    PV_TYPE_FLAG_ITER_IS_GETITER = 0x0000,
    PV_TYPE_FLAG_ITER_IS_ITERNEXT = 0x0080,
    PV_TYPE_FLAG_ITER_IS_CUSTOM = 0x0100,
    PV_TYPE_FLAG_ITER_IS_STREAM = 0x0180,
    PV_TYPE_FLAG_INSTANCE_TYPE = 0x0200,
    PV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE = 0x0400,
    PV_TYPE_FLAG_PRINT_JSON = 0x0800,
};

// The head of a type record, without the slot array.
struct pv_obj_empty_type_t {
    pv_obj_base_t base;  // always &pv_type_type
    uint16_t flags;
    uint16_t name;  // qstr
    // 1-based positions in `slots`; 0 = the type lacks the slot.
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
};

// A type record: the head, then only the slots the type has, packed.
struct pv_obj_type_t {
    pv_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    pv_obj_type_slot_t slots[];
};
static_assert(sizeof(pv_obj_type_t) == 20 && sizeof(pv_obj_empty_type_t) == 20, "type head layout");
// A type with every slot (classes created at run time).
#define PV_OBJ_TYPE_NUM_SLOTS 12
#define PV_OBJ_FULL_TYPE_BYTES (sizeof(pv_obj_type_t) + PV_OBJ_TYPE_NUM_SLOTS * sizeof(pv_obj_type_slot_t))

// Which index byte each slot name (and each iter variant) uses.
#define PV_OBJ_TYPE_INDEX_make_new slot_index_make_new
#define PV_OBJ_TYPE_INDEX_print slot_index_print
#define PV_OBJ_TYPE_INDEX_call slot_index_call
#define PV_OBJ_TYPE_INDEX_unary_op slot_index_unary_op
#define PV_OBJ_TYPE_INDEX_binary_op slot_index_binary_op
#define PV_OBJ_TYPE_INDEX_attr slot_index_attr
#define PV_OBJ_TYPE_INDEX_subscr slot_index_subscr
#define PV_OBJ_TYPE_INDEX_iter slot_index_iter
#define PV_OBJ_TYPE_INDEX_iternext slot_index_iter
#define PV_OBJ_TYPE_INDEX_iter_custom slot_index_iter
#define PV_OBJ_TYPE_INDEX_buffer slot_index_buffer
#define PV_OBJ_TYPE_INDEX_protocol slot_index_protocol
#define PV_OBJ_TYPE_INDEX_parent slot_index_parent
#define PV_OBJ_TYPE_INDEX_locals_dict slot_index_locals_dict

// Slot access by name: PV_OBJ_TYPE_GET_SLOT(type, print) and so on.
#define PV_OBJ_TYPE_HAS_SLOT(t, f) ((t)->PV_OBJ_TYPE_INDEX_##f != 0)
#define PV_OBJ_TYPE_GET_SLOT(t, f) ((t)->slots[(t)->PV_OBJ_TYPE_INDEX_##f - 1].f)
#define PV_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) (PV_OBJ_TYPE_HAS_SLOT(t, f) ? PV_OBJ_TYPE_GET_SLOT(t, f) : nullptr)
// Fills a slot of a type built at run time, at the 1-based position pos.
#define PV_OBJ_TYPE_SET_SLOT(t, f, val, pos) \
    do { \
        (t)->PV_OBJ_TYPE_INDEX_##f = (pos); \
        (t)->slots[(pos) - 1].f = (val); \
    } while (0)

// Compile-time slot numbering for the constant type records below.
namespace pv_type_def {
enum slot_id : int {
    make_new = 1, print, call, unary_op, binary_op, attr, subscr, iter, buffer, protocol, parent, locals_dict,
    iternext = iter, iter_custom = iter,
};
// 1-based position of `id` among the slots given, 0 when absent.
template <int Id, int... Ids>
inline constexpr uint8_t index_of = [] {
    constexpr int ids[] = {0, Ids...};
    int pos = 0;
    for (size_t i = 1; i < sizeof(ids) / sizeof(ids[0]); i++) {
        if (ids[i] == Id) {
            pos = (int)i;
        }
    }
    return (uint8_t)pos;
}();
// True when no slot is given twice.
template <int... Ids>
inline constexpr bool all_distinct = [] {
    constexpr int ids[] = {0, Ids...};
    constexpr size_t n = sizeof(ids) / sizeof(ids[0]);
    for (size_t i = 1; i < n; i++) {
        for (size_t j = i + 1; j < n; j++) {
            if (ids[i] == ids[j]) {
                return false;
            }
        }
    }
    return true;
}();
}  // namespace pv_type_def

// Argument-pair iteration for the type macro: up to twelve (slot, value) pairs.
#define PV_TYPE_PAIRS_ID_(k, v) , pv_type_def::k
#define PV_TYPE_PAIRS_SLOT_(k, v) pv_obj_type_slot_t{.k = (v)},
#define PV_TYPE_FOR_PAIRS_0(M)
#define PV_TYPE_FOR_PAIRS_2(M, k, v) M(k, v)
#define PV_TYPE_FOR_PAIRS_4(M, k, v, ...) M(k, v) PV_TYPE_FOR_PAIRS_2(M, __VA_ARGS__)
#define PV_TYPE_FOR_PAIRS_6(M, k, v, ...) M(k, v) PV_TYPE_FOR_PAIRS_4(M, __VA_ARGS__)
#define PV_TYPE_FOR_PAIRS_8(M, k, v, ...) M(k, v) PV_TYPE_FOR_PAIRS_6(M, __VA_ARGS__)
#define PV_TYPE_FOR_PAIRS_10(M, k, v, ...) M(k, v) PV_TYPE_FOR_PAIRS_8(M, __VA_ARGS__)
#define PV_TYPE_FOR_PAIRS_12(M, k, v, ...) M(k, v) PV_TYPE_FOR_PAIRS_10(M, __VA_ARGS__)
#define PV_TYPE_FOR_PAIRS_14(M, k, v, ...) M(k, v) PV_TYPE_FOR_PAIRS_12(M, __VA_ARGS__)
#define PV_TYPE_FOR_PAIRS_16(M, k, v, ...) M(k, v) PV_TYPE_FOR_PAIRS_14(M, __VA_ARGS__)
#define PV_TYPE_FOR_PAIRS_18(M, k, v, ...) M(k, v) PV_TYPE_FOR_PAIRS_16(M, __VA_ARGS__)
#define PV_TYPE_FOR_PAIRS_20(M, k, v, ...) M(k, v) PV_TYPE_FOR_PAIRS_18(M, __VA_ARGS__)
#define PV_TYPE_FOR_PAIRS_22(M, k, v, ...) M(k, v) PV_TYPE_FOR_PAIRS_20(M, __VA_ARGS__)
#define PV_TYPE_FOR_PAIRS_24(M, k, v, ...) M(k, v) PV_TYPE_FOR_PAIRS_22(M, __VA_ARGS__)
#define PV_TYPE_NARGS_(...) PV_TYPE_NARGS_N_(__VA_ARGS__ __VA_OPT__(,) 24, 23, 22, 21, 20, 19, 18, 17, 16, \
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define PV_TYPE_NARGS_N_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, \
    a18, a19, a20, a21, a22, a23, a24, n, ...) n
#define PV_TYPE_CAT_(a, b) PV_TYPE_CAT2_(a, b)
#define PV_TYPE_CAT2_(a, b) a##b
#define PV_TYPE_FOR_PAIRS(M, ...) PV_TYPE_CAT_(PV_TYPE_FOR_PAIRS_, PV_TYPE_NARGS_(__VA_ARGS__))(M __VA_OPT__(,) __VA_ARGS__)
#define PV_TYPE_IDS(...) PV_TYPE_FOR_PAIRS(PV_TYPE_PAIRS_ID_, __VA_ARGS__)
#define PV_TYPE_INDEX_(id, ...) pv_type_def::index_of<pv_type_def::id PV_TYPE_IDS(__VA_ARGS__)>

// Defines a constant type record. After the symbol, the name's qstr and the flags come
// (slot, value) pairs in the order the slots are to be packed, for example
//   PV_DEFINE_CONST_OBJ_TYPE(pv_type_bool, PV_QSTR_bool, PV_TYPE_FLAG_PRINT_JSON,
//       make_new, bool_make_new, print, bool_print);
// The iter slot is given as `iter` (a getiter function), `iternext` or `iter_custom`.
#define PV_DEFINE_CONST_OBJ_TYPE(sym, name_qstr, type_flags, ...) \
    static_assert(pv_type_def::all_distinct<0 PV_TYPE_IDS(__VA_ARGS__)>, "slot given twice"); \
    const pv_obj_type_t sym = { \
        {&pv_type_type}, (uint16_t)(type_flags), (uint16_t)(name_qstr), \
        PV_TYPE_INDEX_(make_new, __VA_ARGS__), PV_TYPE_INDEX_(print, __VA_ARGS__), \
        PV_TYPE_INDEX_(call, __VA_ARGS__), PV_TYPE_INDEX_(unary_op, __VA_ARGS__), \
        PV_TYPE_INDEX_(binary_op, __VA_ARGS__), PV_TYPE_INDEX_(attr, __VA_ARGS__), \
        PV_TYPE_INDEX_(subscr, __VA_ARGS__), PV_TYPE_INDEX_(iter, __VA_ARGS__), \
        PV_TYPE_INDEX_(buffer, __VA_ARGS__), PV_TYPE_INDEX_(protocol, __VA_ARGS__), \
        PV_TYPE_INDEX_(parent, __VA_ARGS__), PV_TYPE_INDEX_(locals_dict, __VA_ARGS__), \
        {PV_TYPE_FOR_PAIRS(PV_TYPE_PAIRS_SLOT_, __VA_ARGS__)}}

// ---- Objects of the object layer ----------------------------------------------------

// Ellipsis and NotImplemented.
struct pv_obj_singleton_t {
    pv_obj_base_t base;
    qstr name;
};
// An instance of `object` itself.
struct pv_obj_object_t {
    pv_obj_base_t base;
};

// Records of the built-in types the generic operations look into. Their types and
// methods live with each type; the layouts are fixed here so that every layer agrees.
struct pv_obj_str_t {  // str and bytes (and their subclasses' native part)
    pv_obj_base_t base;
    size_t hash;  // qstr hash of the bytes, 0 until computed
    size_t len;   // bytes
    const uint8_t *data;  // followed by a 0 byte outside the value
};
struct pv_obj_tuple_t {
    pv_obj_base_t base;
    size_t len;
    pv_obj_t items[];
};
struct pv_obj_list_t {
    pv_obj_base_t base;
    size_t alloc;
    size_t len;
    pv_obj_t *items;  // items from len to alloc - 1 are kept zero
};
struct pv_obj_complex_t {
    pv_obj_base_t base;
    pv_float_t real;
    pv_float_t imag;
};
// Iterator with a native iternext and owner-defined fields after it.
struct pv_obj_polymorph_iter_t {
    pv_obj_base_t base;
    pv_iternext_fun_t iternext;
};

// Native functions: fixed arity 0 to 3, or a range of positional arguments with or
// without keywords (sig: minimum in bits 17 and up, maximum in bits 1 to 16, bit 0
// set when keywords are accepted).
typedef pv_obj_t (*pv_fun_0_t)(void);
typedef pv_obj_t (*pv_fun_1_t)(pv_obj_t);
typedef pv_obj_t (*pv_fun_2_t)(pv_obj_t, pv_obj_t);
typedef pv_obj_t (*pv_fun_3_t)(pv_obj_t, pv_obj_t, pv_obj_t);
typedef pv_obj_t (*pv_fun_var_t)(size_t n, const pv_obj_t *args);
typedef pv_obj_t (*pv_fun_kw_t)(size_t n, const pv_obj_t *args, pv_map_t *kw_args);
struct pv_obj_fun_builtin_fixed_t {
    pv_obj_base_t base;
    union {
        pv_fun_0_t _0;
        pv_fun_1_t _1;
        pv_fun_2_t _2;
        pv_fun_3_t _3;
    } fun;
};
struct pv_obj_fun_builtin_var_t {
    pv_obj_base_t base;
    uint32_t sig;
    union {
        pv_fun_var_t var;
        pv_fun_kw_t kw;
    } fun;
};
#define PV_OBJ_FUN_ARGS_MAX 0xFFFF
#define PV_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)(((n_args_min) << 17) | ((n_args_max) << 1) | ((takes_kw) ? 1 : 0)))

#define PV_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const pv_obj_fun_builtin_fixed_t obj_name = {{&pv_type_fun_builtin_0}, {._0 = fun_name}}
#define PV_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const pv_obj_fun_builtin_fixed_t obj_name = {{&pv_type_fun_builtin_1}, {._1 = fun_name}}
#define PV_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const pv_obj_fun_builtin_fixed_t obj_name = {{&pv_type_fun_builtin_2}, {._2 = fun_name}}
#define PV_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const pv_obj_fun_builtin_fixed_t obj_name = {{&pv_type_fun_builtin_3}, {._3 = fun_name}}
#define PV_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name) \
    const pv_obj_fun_builtin_var_t obj_name = {{&pv_type_fun_builtin_var}, \
        PV_OBJ_FUN_MAKE_SIG(n_args_min, PV_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    const pv_obj_fun_builtin_var_t obj_name = {{&pv_type_fun_builtin_var}, \
        PV_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
#define PV_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name) \
    const pv_obj_fun_builtin_var_t obj_name = {{&pv_type_fun_builtin_var}, \
        PV_OBJ_FUN_MAKE_SIG(n_args_min, PV_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

// staticmethod and classmethod wrappers.
struct pv_obj_static_class_method_t {
    pv_obj_base_t base;
    pv_obj_t fun;
};
#define PV_DEFINE_CONST_STATICMETHOD_OBJ(obj_name, fun_name) \
    const pv_obj_static_class_method_t obj_name = {{&pv_type_staticmethod}, PV_ROM_PTR(fun_name)}
#define PV_DEFINE_CONST_CLASSMETHOD_OBJ(obj_name, fun_name) \
    const pv_obj_static_class_method_t obj_name = {{&pv_type_classmethod}, PV_ROM_PTR(fun_name)}

// ---- Type records -------------------------------------------------------------------

extern const pv_obj_type_t pv_type_type;
extern const pv_obj_type_t pv_type_object;
extern const pv_obj_type_t pv_type_NoneType;
extern const pv_obj_type_t pv_type_bool;
extern const pv_obj_type_t pv_type_singleton;
extern const pv_obj_type_t pv_type_int;
extern const pv_obj_type_t pv_type_float;
extern const pv_obj_type_t pv_type_complex;
extern const pv_obj_type_t pv_type_str;
extern const pv_obj_type_t pv_type_bytes;
extern const pv_obj_type_t pv_type_tuple;
extern const pv_obj_type_t pv_type_list;
extern const pv_obj_type_t pv_type_dict;
extern const pv_obj_type_t pv_type_polymorph_iter;
extern const pv_obj_type_t pv_type_fun_builtin_0;
extern const pv_obj_type_t pv_type_fun_builtin_1;
extern const pv_obj_type_t pv_type_fun_builtin_2;
extern const pv_obj_type_t pv_type_fun_builtin_3;
extern const pv_obj_type_t pv_type_fun_builtin_var;
extern const pv_obj_type_t pv_type_staticmethod;
extern const pv_obj_type_t pv_type_classmethod;

// Shared constants in flash.
extern const pv_obj_singleton_t pv_const_ellipsis_obj;
extern const pv_obj_singleton_t pv_const_notimplemented_obj;
extern const pv_obj_tuple_t pv_const_empty_tuple_obj;
extern const pv_obj_dict_t pv_const_empty_dict_obj;
#define pv_const_ellipsis PV_ROM_PTR(&pv_const_ellipsis_obj)
#define pv_const_notimplemented PV_ROM_PTR(&pv_const_notimplemented_obj)
#define pv_const_empty_tuple PV_ROM_PTR(&pv_const_empty_tuple_obj)

// ---- Generic operations -----------------------------------------------------------

// Type of a word that is not a pointer (small int, qstr, other immediates, float).
const pv_obj_type_t *pv_obj_get_immediate_type(pv_obj_t o);
// Inline because nearly every operation asks: records carry their type in the header.
inline const pv_obj_type_t *pv_obj_get_type(pv_obj_t o) {
    if (pv_obj_is_obj(o)) {
        PV_ASSERT(o != PV_OBJ_NULL);
        return ((const pv_obj_base_t *)PV_OBJ_TO_PTR(o))->type;
    }
    return pv_obj_get_immediate_type(o);
}
const char *pv_obj_get_type_str(pv_obj_t o);
// The qstr of the type's name.
qstr pv_obj_get_type_name(pv_obj_t o);
// The exact type test (subclasses do not count).
inline bool pv_obj_is_type(pv_obj_t o, const pv_obj_type_t *t) {
    return pv_obj_is_obj(o) && ((const pv_obj_base_t *)PV_OBJ_TO_PTR(o))->type == t;
}
// A qstr word or any object whose type uses the string binary operation (str, bytes).
bool pv_obj_is_str_or_bytes(pv_obj_t o);
// A qstr word or a str object (not bytes).
bool pv_obj_is_str(pv_obj_t o);

// Allocation of objects: the type is stored; raises the memory error on failure.
void *pv_obj_malloc_helper(size_t num_bytes, const pv_obj_type_t *type);
void *pv_obj_malloc_with_finaliser_helper(size_t num_bytes, const pv_obj_type_t *type);
#define pv_obj_malloc(struct_type, obj_type) ((struct_type *)pv_obj_malloc_helper(sizeof(struct_type), obj_type))
#define pv_obj_malloc_var(struct_type, item_type, n, obj_type) \
    ((struct_type *)pv_obj_malloc_helper(sizeof(struct_type) + sizeof(item_type) * (n), obj_type))

// Printing entry of the whole object system.
void pv_obj_print_helper(const pv_print_t *print, pv_obj_t o, pv_print_kind_t kind);
// Prints to sys.stdout's printer.
void pv_obj_print(pv_obj_t o, pv_print_kind_t kind);

bool pv_obj_is_true(pv_obj_t o);
bool pv_obj_is_callable(pv_obj_t o);
// Returns True or False, or what the type's binary_op returned for equality.
pv_obj_t pv_obj_equal_not_equal(pv_binary_op_t op, pv_obj_t o1, pv_obj_t o2);
bool pv_obj_equal(pv_obj_t o1, pv_obj_t o2);
// The hash operation: always a small int, or TypeError for an unhashable object.
pv_obj_t pv_obj_hash(pv_obj_t o);

// Number extraction.
bool pv_obj_get_int_maybe(pv_obj_t o, pv_int_t *value);
pv_int_t pv_obj_get_int(pv_obj_t o);
pv_int_t pv_obj_get_int_truncated(pv_obj_t o);
bool pv_obj_get_float_maybe(pv_obj_t o, pv_float_t *value);
pv_float_t pv_obj_get_float(pv_obj_t o);
bool pv_obj_get_complex_maybe(pv_obj_t o, pv_float_t *real, pv_float_t *imag);
void pv_obj_get_complex(pv_obj_t o, pv_float_t *real, pv_float_t *imag);

// Sequences.
void pv_obj_get_array(pv_obj_t o, size_t *len, pv_obj_t **items);
void pv_obj_get_array_fixed_n(pv_obj_t o, size_t len, pv_obj_t **items);
size_t pv_get_index(const pv_obj_type_t *type, size_t len, pv_obj_t index, bool is_slice);
pv_obj_t pv_obj_len(pv_obj_t o);
pv_obj_t pv_obj_len_maybe(pv_obj_t o);
pv_obj_t pv_obj_subscr(pv_obj_t o, pv_obj_t index, pv_obj_t value);
// The TypeError pv_obj_subscr raises when o's type has no subscript slot or declines.
[[noreturn]] void pv_obj_subscr_unsupported(pv_obj_t o, pv_obj_t value);
// pv_obj_subscr with the slot called in place (the interpreter's subscripts).
inline pv_obj_t pv_obj_subscr_inline(pv_obj_t o, pv_obj_t index, pv_obj_t value) {
    const pv_obj_type_t *type = pv_obj_get_type(o);
    if (PV_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        pv_obj_t r = PV_OBJ_TYPE_GET_SLOT(type, subscr)(o, index, value);
        if (r != PV_OBJ_NULL) {
            return r;
        }
    }
    pv_obj_subscr_unsupported(o, value);
}
pv_obj_t pv_obj_generic_subscript_getiter(pv_obj_t o, pv_obj_iter_buf_t *iter_buf);

// Buffers: flags are PV_BUFFER_READ/WRITE/RW, optionally with PV_BUFFER_RAISE_IF_UNSUPPORTED.
bool pv_get_buffer(pv_obj_t o, pv_buffer_info_t *bufinfo, pv_uint_t flags);
void pv_get_buffer_raise(pv_obj_t o, pv_buffer_info_t *bufinfo, pv_uint_t flags);

pv_obj_t pv_obj_id(pv_obj_t o);
pv_obj_t pv_identity(pv_obj_t o);
pv_obj_t pv_identity_getiter(pv_obj_t o, pv_obj_iter_buf_t *iter_buf);

// Protocol records start with the 16-bit qstr naming the protocol.
const void *pv_proto_get(qstr name, pv_obj_t o);
const void *pv_proto_get_or_throw(qstr name, pv_obj_t o);

// ---- Operations of other layers the object layer relies on --------------------------
// Each is defined with its type; they are declared here because the generic
// operations above call them.

// int
pv_obj_t pv_obj_new_int(pv_int_t value);
pv_obj_t pv_obj_new_int_from_uint(pv_uint_t value);
pv_int_t pv_obj_int_get_checked(pv_obj_t self_in);
pv_int_t pv_obj_int_get_truncated(pv_obj_t self_in);
int pv_obj_int_sign(pv_obj_t self_in);
pv_float_t pv_obj_int_as_float_impl(pv_obj_t self_in);
// Digits of an int (small or object) in `base`, with `prefix` and grouping `comma`
// (0 for none); the text is written inside *buf, which is replaced by a heap buffer
// (and *buf_size updated) when too small. Returns the start of the text.
char *pv_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, pv_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
// str and bytes
pv_obj_t pv_obj_str_binary_op(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs);
pv_obj_t pv_obj_new_str(const char *data, size_t len);
pv_obj_t pv_obj_new_str_copy(const pv_obj_type_t *type, const uint8_t *data, size_t len);
const char *pv_obj_str_get_data(pv_obj_t self_in, size_t *len);
bool pv_obj_str_equal(pv_obj_t s1, pv_obj_t s2);
// The interned form of a str (qstr words as they are); anything else raises TypeError
// "can't convert '%q' object to %q implicitly".
qstr pv_obj_str_get_qstr(pv_obj_t self_in);
// tuple and list
pv_obj_t pv_obj_new_tuple(size_t n, const pv_obj_t *items);
pv_obj_t pv_obj_tuple_getiter(pv_obj_t o_in, pv_obj_iter_buf_t *iter_buf);
// items may be null (the list then holds n null words for the caller to fill).
pv_obj_t pv_obj_new_list(size_t n, const pv_obj_t *items);
pv_obj_t pv_obj_list_append(pv_obj_t self_in, pv_obj_t arg);
// dict: a new hashed dict with room for n entries; stores return the dict.
pv_obj_t pv_obj_new_dict(size_t n_args);
pv_obj_t pv_obj_dict_store(pv_obj_t self_in, pv_obj_t key, pv_obj_t value);
pv_map_t *pv_obj_dict_get_map(pv_obj_t self_in);
// set: a new set of n items; store adds one.
pv_obj_t pv_obj_new_set(size_t n_args, const pv_obj_t *items);
void pv_obj_set_store(pv_obj_t self_in, pv_obj_t item);
// slice: start, stop and step are object words, None when absent.
struct pv_obj_slice_t {
    pv_obj_base_t base;
    pv_obj_t start;
    pv_obj_t stop;
    pv_obj_t step;
};
extern const pv_obj_type_t pv_type_slice;
pv_obj_t pv_obj_new_slice(pv_obj_t start, pv_obj_t stop, pv_obj_t step);
// classes created at run time
pv_obj_t pv_obj_instance_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args);
bool pv_obj_instance_is_callable(pv_obj_t self_in);
pv_obj_t pv_obj_new_instance(const pv_obj_type_t *cls, const pv_obj_type_t **native_base);
// object is classinfo or derives from it (both type records; no checks).
bool pv_obj_is_subclass_fast(pv_obj_t object, pv_obj_t classinfo);
// runtime operators
pv_obj_t pv_unary_op(pv_unary_op_t op, pv_obj_t arg);
pv_obj_t pv_binary_op(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs);
// native argument checks
void pv_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
pv_obj_t pv_arg_validate_type(pv_obj_t obj, const pv_obj_type_t *type, qstr arg_name);

#include "py/map.h"
