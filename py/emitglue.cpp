// Raw code records.
#include "py/emitglue.h"

#include "py/malloc.h"
#include "py/scope.h"

// Builds a raw code record in two steps: a zeroed one marked reserved, then a fill that turns it
// into bytecode.
pv_raw_code_t *pv_emit_glue_new_raw_code(void) {
    pv_raw_code_t *rc = m_new0(pv_raw_code_t, 1);
    rc->kind = PV_CODE_RESERVED;
    return rc;
}

void pv_emit_glue_assign_bytecode(pv_raw_code_t *rc, const uint8_t *code, size_t len, pv_raw_code_t **children,
                                  size_t n_children, uint16_t scope_flags) {
    rc->kind = PV_CODE_BYTECODE;
    // A scope with both bits set gives 0x03; other scope flags are dropped.
    rc->flags = (uint8_t)(((scope_flags & PV_SCOPE_IS_GENERATOR) ? PV_RAW_CODE_FLAG_GENERATOR : 0) |
                          ((scope_flags & PV_SCOPE_IS_ASYNC) ? PV_RAW_CODE_FLAG_ASYNC : 0));
    // Only the pointer is kept, so the bytes must outlive the record.
    rc->fun_data = code;
    rc->fun_data_len = (uint32_t)len;
    rc->children = children;
    rc->n_children = (uint16_t)n_children;
}
