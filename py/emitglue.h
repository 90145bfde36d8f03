// Raw code records (the compiled form of one function, class body, lambda or
// comprehension: its code and the raw codes it creates) and the module context that
// holds the qstr and constant tables the bytecode indexes into.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/objmodule.h"

enum pv_raw_code_kind_t : uint8_t {
    PV_CODE_UNUSED = 0,
    PV_CODE_RESERVED = 1,  // created, code not yet assigned
    PV_CODE_BYTECODE = 2,
    // 3 to 5 are the native kinds, never produced here.
};

// Bits of pv_raw_code_t.flags.
enum : uint8_t {
    PV_RAW_CODE_FLAG_GENERATOR = 0x01,
    PV_RAW_CODE_FLAG_ASYNC = 0x02,
};

struct pv_raw_code_t {
    uint8_t proto_fun_indicator[2];  // both 0: tells a raw code from other prototypes
    uint8_t kind;                    // pv_raw_code_kind_t
    uint8_t flags;
    const uint8_t *fun_data;         // prelude and bytecode (py/bc.h)
    pv_raw_code_t **children;        // in the order of their make-function instructions
    uint32_t fun_data_len;           // bytes of fun_data
    uint16_t n_children;
};

// The tables of one module's compiled code.
struct pv_module_constants_t {
    qstr_short_t *qstr_table;  // entry 0 is the source file name
    pv_obj_t *obj_table;
};

// The module a function's code runs in (a module object: type, globals), and its
// constants.
struct pv_module_context_t {
    pv_obj_module_t module;
    pv_module_constants_t constants;
};

// A record of kind PV_CODE_RESERVED.
pv_raw_code_t *pv_emit_glue_new_raw_code(void);
// Fills the record: kind bytecode, generator and async flags from the scope flags.
void pv_emit_glue_assign_bytecode(pv_raw_code_t *rc, const uint8_t *code, size_t len, pv_raw_code_t **children,
                                  size_t n_children, uint16_t scope_flags);
