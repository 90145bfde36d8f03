// The bytecode emitter (see py/emit.h): prelude, line-number table, instructions,
// labels and jumps that only ever shrink between passes, and the module-wide qstr
// and constant tables.
#include <string.h>

#include "py/bc.h"
#include "py/emit.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/misc.h"


// A label not yet assigned in the stack-size pass.
#define LABEL_UNKNOWN ((size_t)-1)
// The sizing passes write their bytes here; large enough for the longest single
// write (the signature).
#define SCRATCH_BYTES 24

// Encodes one scope at a time into a single block: code info first, bytecode behind it. For each
// pass the compiler calls start_pass, the instruction functions in source order, and end_pass,
// which tells it whether to repeat the emit pass. Instruction functions account for their stack
// effect and then take space from a write cursor that is real only in the emit pass. Label
// offsets, short-jump bits and section sizes survive from one pass to the next, so the compiler
// has to issue the same calls in each pass. The qstr and constant tables outlive the scopes and
// are shared by them.
struct emit_t {
    uint8_t pass;
    bool suppress;       // unreachable code: neither written nor counted
    bool overflow;       // a jump did not fit its encoding
    bool too_big;        // the state words or the children outgrew their 16-bit counts
    bool size_exceeded;  // the emit pass tried to write past the sizes it was given
    bool record_lines;
    int stack_size;
    pv_emit_common_t *emit_common;
    scope_t *scope;

    // Bytecode offset and line at the last recorded line step; the line table stores only the
    // differences from these two.
    size_t last_source_line_offset;
    size_t last_source_line;

    size_t max_num_labels;
    // Indexed by label number. Until a label is assigned in the current pass, its entry still
    // holds the offset from the previous pass, which forward jumps rely on.
    size_t *label_offsets;

    // The offsets restart at 0 in each pass, while the sizes are the results of the previous pass
    // and serve as write limits in the emit pass.
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    uint8_t *code_base;
    // Size of the block as allocated; it stays put while the two section sizes shrink, so end_pass
    // can tell whether there is a tail to give back.
    size_t code_alloc;
    size_t source_info_start;  // offset of the source info inside the code info

    // Byte counts of the source info and of the closure info, measured by end_pass and written
    // into the prelude by the next start_pass.
    uint32_t n_info;
    uint32_t n_cell;

    // One bit per jump of the scope, in emission order: set once the jump took the
    // one-byte form, which it then keeps (so no label can move up between passes).
    size_t jump_index;
    // Number of jumps counted by the stack-size pass, and so the number of valid bits in
    // jump_short.
    size_t n_jumps;
    size_t jump_bits_alloc;
    uint8_t *jump_short;

    uint8_t scratch[SCRATCH_BYTES];
};

// ---- module-wide tables --------------------------------------------------------------

void pv_emit_common_init(pv_emit_common_t *common, qstr source_file) {
    memset(common, 0, sizeof(*common));
    pv_map_init(&common->qstr_map, 8);
    common->qstr_map.all_keys_are_qstrs = 1;
    // Index 0 is always the source file.
    pv_map_lookup(&common->qstr_map, PV_OBJ_NEW_QSTR(source_file), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        PV_OBJ_NEW_SMALL_INT(0);
}

void pv_emit_common_deinit(pv_emit_common_t *common) {
    pv_map_deinit(&common->qstr_map);
    m_del(pv_obj_t, common->const_obj_list.items, common->const_obj_list.alloc);
    memset(common, 0, sizeof(*common));
}

size_t pv_emit_common_use_qstr(pv_emit_common_t *common, qstr qst) {
    // The scope pass produces no code, so names seen there are not entered and the returned 0 is
    // only a placeholder.
    if (common->pass == PV_PASS_SCOPE) {
        return 0;
    }
    pv_map_elem_t *elem = pv_map_lookup(&common->qstr_map, PV_OBJ_NEW_QSTR(qst), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value == PV_OBJ_NULL) {
        // The lookup has already counted the new entry, so the index is used - 1: the first name
        // after the source file makes used 2 and gets index 1. This numbering depends on entries
        // never being removed.
        elem->value = PV_OBJ_NEW_SMALL_INT((pv_int_t)common->qstr_map.used - 1);
    }
    return (size_t)PV_OBJ_SMALL_INT_VALUE(elem->value);
}

size_t pv_emit_common_qstr_count(const pv_emit_common_t *common) {
    return common->qstr_map.used;
}

void pv_emit_common_fill_qstr_table(const pv_emit_common_t *common, qstr_short_t *table) {
    const pv_map_t *map = &common->qstr_map;
    for (size_t i = 0; i < map->alloc; i++) {
        if (pv_map_slot_is_filled(map, i)) {
            // Map slots are not in index order, so each name is placed by its stored index. The
            // array needs room for pv_emit_common_qstr_count entries.
            table[PV_OBJ_SMALL_INT_VALUE(map->table[i].value)] = (qstr_short_t)PV_OBJ_QSTR_VALUE(map->table[i].key);
        }
    }
}

// Bit patterns of a complex number's parts, so that 0.0 and -0.0 stay apart.
static bool complex_bits_equal(pv_obj_t a, pv_obj_t b) {
    const pv_obj_complex_t *ca = (const pv_obj_complex_t *)PV_OBJ_TO_PTR(a);
    const pv_obj_complex_t *cb = (const pv_obj_complex_t *)PV_OBJ_TO_PTR(b);
    return memcmp(&ca->real, &cb->real, sizeof(ca->real)) == 0 && memcmp(&ca->imag, &cb->imag, sizeof(ca->imag)) == 0;
}

bool pv_emit_const_obj_strictly_equal(pv_obj_t a, pv_obj_t b) {
    if (a == b) {
        return true;
    }
    // Distinct immediate words (small ints, qstrs, floats, None/False/True) are distinct
    // constants; a float zero and its negative differ in the word.
    if (!pv_obj_is_obj(a) || !pv_obj_is_obj(b)) {
        return false;
    }
    const pv_obj_type_t *type = pv_obj_get_type(a);
    // Python's own equality is too loose for merging: 1 == True holds, yet replacing one by the
    // other would change what the program prints. The type has to match before values are
    // compared.
    if (type != pv_obj_get_type(b)) {
        return false;
    }
    if (type == &pv_type_tuple) {
        const pv_obj_tuple_t *ta = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(a);
        const pv_obj_tuple_t *tb = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(b);
        if (ta->len != tb->len) {
            return false;
        }
        for (size_t i = 0; i < ta->len; i++) {
            // Elements go through the same strict test, so (1,) and (True,) remain two constants
            // although Python calls them equal.
            if (!pv_emit_const_obj_strictly_equal(ta->items[i], tb->items[i])) {
                return false;
            }
        }
        return true;
    }
    if (type == &pv_type_complex) {
        return complex_bits_equal(a, b);
    }
    return pv_obj_equal(a, b);
}

size_t pv_emit_common_use_const_obj(pv_emit_common_t *common, pv_obj_t obj) {
    if (common->pass == PV_PASS_SCOPE) {
        return 0;
    }
    pv_emit_const_list_t *list = &common->const_obj_list;
    // The search makes repeated passes find the entry made earlier, so an operand keeps its index,
    // and thereby its encoded length, from pass to pass. The list is shared by all scopes of the
    // module.
    for (size_t i = 0; i < list->len; i++) {
        if (pv_emit_const_obj_strictly_equal(list->items[i], obj)) {
            return i;
        }
    }
    if (list->len == list->alloc) {
        // Capacity runs 4, 8, 16 and so on; alloc changes only after m_renew has returned, so it
        // describes the block that items points to.
        size_t alloc = list->alloc ? list->alloc * 2 : 4;
        list->items = m_renew(pv_obj_t, list->items, alloc);
        list->alloc = alloc;
    }
    list->items[list->len] = obj;
    return list->len++;
}

// ---- emitter life cycle ----------------------------------------------------------------

emit_t *pv_emit_bc_new(pv_emit_common_t *common) {
    // The zeroed record gives null arrays with zero counts, which the later resize and free calls
    // take as their starting state. The common tables are borrowed from the compiler and are not
    // freed with the emitter.
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = common;
    emit->record_lines = true;
    return emit;
}

// Replaces the label array without keeping its contents. The entries are first filled when the
// stack-size pass starts, so the call belongs before that pass, with a count above the highest
// label number the scope uses.
void pv_emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    m_del(size_t, emit->label_offsets, emit->max_num_labels);
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = max_num_labels ? m_new_data(size_t, max_num_labels) : nullptr;
}

void pv_emit_bc_free(emit_t *emit) {
    m_del(size_t, emit->label_offsets, emit->max_num_labels);
    m_del(uint8_t, emit->jump_short, emit->jump_bits_alloc);
    m_del(emit_t, emit, 1);
}

void pv_emit_bc_set_record_lines(emit_t *emit, bool record) {
    emit->record_lines = record;
}

// ---- write cursors ---------------------------------------------------------------------
// The sizing passes only count; the emit pass writes into code_base: the code info,
// then the bytecode after code_info_size bytes.

static uint8_t *emit_get_cur_to_write_code_info(emit_t *emit, size_t n) {
    PV_ASSERT(n <= SCRATCH_BYTES);
    // The position is taken before the offset moves on, so the caller writes its n bytes at the
    // old end.
    size_t at = emit->code_info_offset;
    emit->code_info_offset += n;
    if (emit->pass < PV_PASS_EMIT) {
        return emit->scratch;
    }
    // A write beyond the measured size goes to the scratch bytes instead of past the section, and
    // the flag makes end_pass refuse the result.
    if (emit->code_info_offset > emit->code_info_size) {
        emit->size_exceeded = true;
        return emit->scratch;
    }
    return emit->code_base + at;
}

static uint8_t *emit_get_cur_to_write_bytecode(emit_t *emit, size_t n) {
    PV_ASSERT(n <= SCRATCH_BYTES);
    // Suppressed instructions still get a place to write, but the offset stays where it is, so
    // they take no room in the code.
    if (emit->suppress) {
        return emit->scratch;
    }
    size_t at = emit->bytecode_offset;
    emit->bytecode_offset += n;
    if (emit->pass < PV_PASS_EMIT) {
        return emit->scratch;
    }
    if (emit->bytecode_offset > emit->bytecode_size) {
        emit->size_exceeded = true;
        return emit->scratch;
    }
    // The bytecode is placed behind the code info size of the previous pass. If the code info
    // comes out shorter this time, a gap is left between the two, which is one reason end_pass
    // then asks for another pass.
    return emit->code_base + emit->code_info_size + at;
}

static void emit_write_code_info_uint(emit_t *emit, uint32_t v) {
    pv_encode_uint(emit_get_cur_to_write_code_info(emit, pv_encode_uint_len(v)), v);
}

static void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    emit_write_code_info_uint(emit, (uint32_t)pv_emit_common_use_qstr(emit->emit_common, qst));
}

// Applies an instruction's stack effect and keeps the scope's maximum.
static void emit_bc_pre(emit_t *emit, int stack_adj) {
    if (emit->pass == PV_PASS_SCOPE) {
        return;
    }
    // This runs for suppressed instructions as well, so the depth after unreachable code is what
    // the compiler expects at the next label.
    emit->stack_size += stack_adj;
    PV_ASSERT(emit->stack_size >= 0);
    if (emit->stack_size > emit->scope->stack_size) {
        // The scope keeps its maximum in 16 bits. A depth of 65536 would be stored as 0, so it is
        // flagged instead and end_pass reports the overflow.
        if (emit->stack_size > PV_EMIT_MAX_STATE) {
            emit->too_big = true;
            return;
        }
        emit->scope->stack_size = (uint16_t)emit->stack_size;
    }
}

static void emit_write_op(emit_t *emit, int stack_adj, uint8_t op) {
    emit_bc_pre(emit, stack_adj);
    *emit_get_cur_to_write_bytecode(emit, 1) = op;
}

static void emit_write_op_uint(emit_t *emit, int stack_adj, uint8_t op, uint32_t arg) {
    emit_bc_pre(emit, stack_adj);
    uint8_t *p = emit_get_cur_to_write_bytecode(emit, 1 + pv_encode_uint_len(arg));
    p[0] = op;
    pv_encode_uint(p + 1, arg);
}

static void emit_write_op_qstr(emit_t *emit, int stack_adj, uint8_t op, qstr qst) {
    emit_write_op_uint(emit, stack_adj, op, (uint32_t)pv_emit_common_use_qstr(emit->emit_common, qst));
}

// The fixed stack effect of an opcode, from the opcode table.
static int fixed_stack(uint8_t op) {
    int stack = pv_bc_opcode_get_info(op).stack;
    // Opcodes whose effect depends on their operand have no fixed number in the table; their emit
    // functions work it out and pass it themselves.
    PV_ASSERT(stack != PV_BC_STACK_VAR);
    return stack;
}

static void emit_op(emit_t *emit, uint8_t op) {
    emit_write_op(emit, fixed_stack(op), op);
}

// ---- jumps -------------------------------------------------------------------------------

static bool jump_was_short(const emit_t *emit, size_t index) {
    // Jump 10 is bit 2 of byte 1. An index beyond the known jumps counts as long, which is the
    // case for all of them during the stack-size pass, where n_jumps is 0.
    return index < emit->n_jumps && (emit->jump_short[index >> 3] >> (index & 7)) & 1;
}

static void jump_set_short(emit_t *emit, size_t index) {
    if (index < emit->n_jumps) {
        emit->jump_short[index >> 3] |= (uint8_t)(1 << (index & 7));
    }
}

// Writes op with a jump operand to label (and UNWIND_JUMP's count byte after it).
// The offset is measured from the end of the whole instruction. The stack-size pass
// counts every jump at its long form. Later passes measure the distance: a backward
// label is already placed in this pass, so its distance is exact; a forward label
// still holds its offset from the previous pass, and the distance is taken from the
// end of this jump as long as it was then. Both never underestimate, so a jump that
// fits the one-byte form keeps fitting, and it keeps that form in later passes: the
// code between a jump and its label only ever shrinks.
static void emit_write_jump(emit_t *emit, int stack_adj, uint8_t op, size_t label, int extra_byte) {
    emit_bc_pre(emit, stack_adj);
    // Counted before the suppress test, so a jump keeps its number whether or not it is written,
    // and its bit stays attached to the same jump.
    size_t index = emit->jump_index++;
    if (emit->suppress) {
        return;  // unreachable: nothing is written, and its distance means nothing
    }
    bool is_signed = PV_BC_IS_SIGNED_JUMP(op);
    size_t extra = extra_byte >= 0 ? 1 : 0;
    size_t short_len = 2 + extra, long_len = 3 + extra;
    bool is_short = false;
    int64_t offset = 0;
    if (emit->pass > PV_PASS_STACK_SIZE) {
        PV_ASSERT(label < emit->max_num_labels);
        int64_t target = (int64_t)emit->label_offsets[label];
        int64_t here = (int64_t)emit->bytecode_offset;
        bool was_short = jump_was_short(emit, index);
        // For an unsigned jump at 100 to a label last seen at 230, the long form gives 230 - 103 =
        // 127, which still fits seven bits, so the jump becomes short.
        int64_t estimate = target - (here + (int64_t)(target <= here || was_short ? short_len : long_len));
        bool fits = is_signed ? (estimate >= -PV_BC_JUMP_BIAS_SHORT && estimate < PV_BC_JUMP_BIAS_SHORT)
                              : (estimate >= 0 && estimate <= 0x7F);
        is_short = fits || was_short;
        if (is_short) {
            jump_set_short(emit, index);
        }
        // Measured again with the length chosen. In the example above that is 230 - 102 = 128, one
        // too many for now; once the label has moved down by the saved byte it is 127. A forward
        // offset is therefore final only in a pass where nothing shrank.
        offset = target - (here + (int64_t)(is_short ? short_len : long_len));
    }
    uint8_t *p = emit_get_cur_to_write_bytecode(emit, is_short ? short_len : long_len);
    p[0] = op;
    if (is_short) {
        // Signed offsets are stored with a bias, so the field itself is not negative. The top bit
        // of the first byte stays clear in the short form, which is how a decoder tells the two
        // forms apart.
        int64_t v = is_signed ? offset + PV_BC_JUMP_BIAS_SHORT : offset;
        // This may be set for a jump that has just turned short, as its label still has to move.
        // end_pass looks at the flag only after the sizes have settled.
        if (v < 0 || v > 0x7F) {
            emit->overflow = true;
        }
        p[1] = (uint8_t)(v & 0x7F);
    } else {
        int64_t v = is_signed ? offset + PV_BC_JUMP_BIAS_LONG : offset;
        if (v < 0 || v > PV_BC_JUMP_LONG_MAX) {
            emit->overflow = true;
        }
        // The low seven bits go first with the top bit set, then the next eight. An unsigned
        // offset of 300 is 2 * 128 + 44 and becomes 0xAC, 0x02.
        p[1] = (uint8_t)(0x80 | (v & 0x7F));
        p[2] = (uint8_t)((v >> 7) & 0xFF);
    }
    if (extra) {
        // The count byte follows the offset, so it lands at index 2 or 3 depending on the form.
        p[is_short ? 2 : 3] = (uint8_t)extra_byte;
    }
}

// ---- passes ------------------------------------------------------------------------------

void pv_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    // Both records carry the pass, because the table functions see only the common one and must
    // know when to skip the scope pass.
    emit->pass = pass;
    emit->emit_common->pass = pass;
    emit->emit_common->ct_cur_child = 0;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->overflow = false;
    emit->too_big = false;
    emit->size_exceeded = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->jump_index = 0;
    // The scope pass needs only the reset state; its counts are not ready for a signature.
    if (pass == PV_PASS_SCOPE) {
        return;
    }
    if (pass == PV_PASS_STACK_SIZE) {
        // The marker lets pv_emit_bc_label_assign notice a label that is assigned twice.
        for (size_t i = 0; i < emit->max_num_labels; i++) {
            emit->label_offsets[i] = LABEL_UNKNOWN;
        }
        // With no known jumps, each one is taken as long, which gives the upper bound that later
        // passes shrink from. The block pointer is cleared because its former owner may be the raw
        // code of another scope.
        emit->n_jumps = 0;
        emit->code_base = nullptr;
        emit->code_alloc = 0;
    } else if (pass == PV_PASS_CODE_SIZE && emit->n_jumps > 0) {
        // The bitmap is reused from scope to scope, so bits left by an earlier scope have to go
        // before the first distance is measured.
        memset(emit->jump_short, 0, (emit->n_jumps + 7) / 8);
    }

    // Signature.
    pv_bc_signature_t sig;
    // The stack-size pass writes this before the maximum is known, so its signature may have
    // another length. That does no harm, because the sizes that count are taken from the code-size
    // pass on.
    sig.n_state = (uint32_t)scope->num_locals + scope->stack_size;
    if (sig.n_state == 0) {
        sig.n_state = 1;
    }
    sig.n_exc_stack = scope->exc_stack_size;
    sig.scope_flags = scope->scope_flags & PV_SCOPE_FLAGS_IN_PRELUDE;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    uint8_t sig_buf[PV_BC_SIGNATURE_MAX_BYTES];
    size_t sig_len = pv_bc_encode_signature(sig_buf, &sig);
    memcpy(emit_get_cur_to_write_code_info(emit, sig_len), sig_buf, sig_len);

    // Sizes, known from the previous pass.
    if (pass >= PV_PASS_CODE_SIZE) {
        // These describe the previous pass, so they are correct in the finished code only if the
        // last pass changed nothing. The stack-size pass has no such numbers yet and leaves the
        // field out.
        uint8_t size_buf[PV_BC_SIZES_MAX_BYTES];
        size_t size_len = pv_bc_encode_sizes(size_buf, emit->n_info, emit->n_cell);
        memcpy(emit_get_cur_to_write_code_info(emit, size_len), size_buf, size_len);
    }

    // Source info: the simple name, then one name per parameter slot ("*" for the
    // hidden free-variable arguments).
    emit->source_info_start = emit->code_info_offset;
    emit_write_code_info_qstr(emit, scope->simple_name);
    size_t n_slots = (size_t)scope->num_pos_args + scope->num_kwonly_args;
    for (size_t slot = 0; slot < n_slots; slot++) {
        qstr name = PV_QSTR__star_;
        // The names must come out in slot order, which the identifier list does not promise, so
        // the list is searched once per slot.
        for (size_t i = 0; i < scope->id_info_len; i++) {
            const id_info_t *id = &scope->id_info[i];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == slot) {
                name = id->qst;
                break;
            }
        }
        emit_write_code_info_qstr(emit, name);
    }
}

pv_emit_end_t pv_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == PV_PASS_SCOPE) {
        return PV_EMIT_END_DONE;
    }
    // Each value pushed in the scope has to be popped or otherwise accounted for by its end; a
    // remainder means that some instruction was given the wrong stack effect.
    PV_ASSERT(emit->stack_size == 0);

    // The source info ends with the line table; the closure info follows.
    emit->n_info = (uint32_t)(emit->code_info_offset - emit->source_info_start);
    scope_t *scope = emit->scope;
    emit->n_cell = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        const id_info_t *id = &scope->id_info[i];
        // Only the cells this scope owns are listed, one byte each, which is why their local
        // number may not exceed 255.
        if (id->kind == ID_INFO_KIND_CELL) {
            PV_ASSERT(id->local_num <= 255);
            *emit_get_cur_to_write_code_info(emit, 1) = (uint8_t)id->local_num;
            emit->n_cell++;
        }
    }

    pv_emit_common_t *common = emit->emit_common;
    // Tested in each counting pass and before any allocation, with locals and stack added
    // together, as both share the state words.
    if (emit->too_big || scope->num_locals + scope->stack_size > PV_EMIT_MAX_STATE) {
        return PV_EMIT_END_OVERFLOW;
    }
    if (emit->pass == PV_PASS_STACK_SIZE) {
        // From here on the jump count is fixed and the bitmap can be sized: 9 jumps need (9 + 7) /
        // 8 = 2 bytes. The block only grows, and its contents are cleared when the code-size pass
        // starts.
        emit->n_jumps = emit->jump_index;
        size_t bytes = (emit->n_jumps + 7) / 8;
        if (bytes > emit->jump_bits_alloc) {
            emit->jump_short = m_renew(uint8_t, emit->jump_short, bytes);
            emit->jump_bits_alloc = bytes;
        }
        return PV_EMIT_END_DONE;
    }
    if (emit->pass == PV_PASS_CODE_SIZE) {
        // These sizes become the limits of the first emit pass. Later passes can only need less,
        // so this one allocation serves them all.
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        emit->code_alloc = emit->code_info_size + emit->bytecode_size;
        emit->code_base = m_new_data(uint8_t, emit->code_alloc ? emit->code_alloc : 1);
        // One slot for each child counted in this pass; the emit pass fills them in.
        common->children = common->ct_cur_child ? m_new0(pv_raw_code_t *, common->ct_cur_child) : nullptr;
        return PV_EMIT_END_DONE;
    }

    // Emit pass.
    PV_ASSERT(!emit->size_exceeded);
    // Some bytes went to scratch in this case, so the block is incomplete and must not be handed
    // on.
    if (emit->size_exceeded) {
        return PV_EMIT_END_OVERFLOW;
    }
    // After any shrinkage the block cannot be used yet: the bytecode sits behind the old code info
    // size, and forward jumps aim at old label offsets. The smaller sizes are kept and the same
    // block is written again. As sizes only go down, the repetition comes to an end.
    if (emit->code_info_offset < emit->code_info_size || emit->bytecode_offset < emit->bytecode_size) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        return PV_EMIT_END_AGAIN;
    }
    // Looked at only now, when the label offsets agree with the previous pass and an offset out of
    // range is a real one.
    if (emit->overflow) {
        return PV_EMIT_END_OVERFLOW;
    }
    size_t len = emit->code_info_size + emit->bytecode_size;
    uint8_t *code = emit->code_base;
    // Shrinking is optional: if the allocator returns null, the original block is used with its
    // unused tail.
    if (len < emit->code_alloc && len > 0) {
        // Give the tail back; the block is not moved.
        uint8_t *shrunk = m_renew_maybe(uint8_t, code, len, false);
        if (shrunk != nullptr) {
            code = shrunk;
        }
    }
    pv_emit_glue_assign_bytecode(scope->raw_code, code, len, common->children, common->ct_cur_child,
                                 scope->scope_flags);
    // The raw code now holds both blocks, so the emitter lets go of them and the next scope
    // allocates its own.
    emit->code_base = nullptr;
    common->children = nullptr;
    return PV_EMIT_END_DONE;
}

// Changes the depth count only and writes no bytes, for places where control flow alters the depth
// without an instruction of its own.
void pv_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    emit_bc_pre(emit, delta);
}

void pv_emit_bc_set_source_line(emit_t *emit, size_t line) {
    // The recorded line only rises. Code that returns to a smaller line, such as the end of a loop
    // whose test stands above its body, stays under the last recorded line.
    if (emit->pass == PV_PASS_SCOPE || !emit->record_lines || line <= emit->last_source_line) {
        return;
    }
    uint32_t bytes = (uint32_t)(emit->bytecode_offset - emit->last_source_line_offset);
    uint32_t lines = (uint32_t)(line - emit->last_source_line);
    // One step holds a limited distance, so the encoder takes off what it could store from both
    // counters and the loop goes on until both are used up.
    while (bytes > 0 || lines > 0) {
        uint8_t step[PV_BC_LINE_STEP_MAX_BYTES];
        size_t n = pv_bc_encode_line_step(step, &bytes, &lines);
        memcpy(emit_get_cur_to_write_code_info(emit, n), step, n);
    }
    emit->last_source_line = line;
    emit->last_source_line_offset = emit->bytecode_offset;
}

void pv_emit_bc_label_assign(emit_t *emit, size_t label) {
    if (emit->pass == PV_PASS_SCOPE) {
        return;
    }
    // A label may be reached by a jump, so code after it counts as reachable again, whatever ended
    // the code before it.
    emit->suppress = false;
    PV_ASSERT(label < emit->max_num_labels);
    if (emit->pass == PV_PASS_STACK_SIZE) {
        PV_ASSERT(emit->label_offsets[label] == LABEL_UNKNOWN);
    } else {
        // Labels may only move down between passes.
        PV_ASSERT(emit->bytecode_offset <= emit->label_offsets[label]);
    }
    // Jumps emitted later in this pass see the new offset and are therefore exact, while those
    // already emitted used the old one.
    emit->label_offsets[label] = emit->bytecode_offset;
}

// ---- constants and names ---------------------------------------------------------------

void pv_emit_bc_load_const_tok(emit_t *emit, int tok) {
    switch (tok) {
        case PV_TOKEN_KW_FALSE:
            emit_op(emit, PV_BC_LOAD_CONST_FALSE);
            break;
        case PV_TOKEN_KW_NONE:
            emit_op(emit, PV_BC_LOAD_CONST_NONE);
            break;
        case PV_TOKEN_KW_TRUE:
            emit_op(emit, PV_BC_LOAD_CONST_TRUE);
            break;
        default:
            PV_ASSERT(tok == PV_TOKEN_ELLIPSIS);
            // There is no opcode for the ellipsis, so it takes an entry in the constant table.
            pv_emit_bc_load_const_obj(emit, pv_const_ellipsis);
            break;
    }
}

void pv_emit_bc_load_const_small_int(emit_t *emit, pv_int_t v) {
    // The common small values are folded into the opcode and take one byte. The sum stays inside
    // the opcode group only because of this range test.
    if (v >= PV_BC_SMALL_INT_MULTI_MIN && v <= PV_BC_SMALL_INT_MULTI_MAX) {
        emit_write_op(emit, 1, (uint8_t)(PV_BC_LOAD_CONST_SMALL_INT_MULTI + PV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + v));
        return;
    }
    emit_bc_pre(emit, 1);
    // Signed operands have their own encoding and length function, so this instruction cannot go
    // through emit_write_op_uint.
    uint8_t *p = emit_get_cur_to_write_bytecode(emit, 1 + pv_encode_sint_len((int32_t)v));
    p[0] = PV_BC_LOAD_CONST_SMALL_INT;
    pv_encode_sint(p + 1, (int32_t)v);
}

void pv_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_write_op_qstr(emit, 1, PV_BC_LOAD_CONST_STRING, qst);
}

void pv_emit_bc_load_const_obj(emit_t *emit, pv_obj_t obj) {
    emit_write_op_uint(emit, 1, PV_BC_LOAD_CONST_OBJ, (uint32_t)pv_emit_common_use_const_obj(emit->emit_common, obj));
}

void pv_emit_bc_load_null(emit_t *emit) {
    emit_op(emit, PV_BC_LOAD_NULL);
}

// Fast slots 0-15 have one-byte forms.
#define FAST_MULTI_SLOTS 16

void pv_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    // Slot 15 still takes one byte, while slot 16 needs the opcode and an operand. Access through
    // a cell has no short form, so it uses the operand form for any slot.
    if (kind == PV_EMIT_IDOP_LOCAL_FAST && local_num < FAST_MULTI_SLOTS) {
        emit_write_op(emit, 1, (uint8_t)(PV_BC_LOAD_FAST_MULTI + local_num));
    } else {
        uint8_t op = kind == PV_EMIT_IDOP_LOCAL_FAST ? PV_BC_LOAD_FAST_N : PV_BC_LOAD_DEREF;
        emit_write_op_uint(emit, 1, op, (uint32_t)local_num);
    }
}

void pv_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == PV_EMIT_IDOP_LOCAL_FAST && local_num < FAST_MULTI_SLOTS) {
        emit_write_op(emit, -1, (uint8_t)(PV_BC_STORE_FAST_MULTI + local_num));
    } else {
        uint8_t op = kind == PV_EMIT_IDOP_LOCAL_FAST ? PV_BC_STORE_FAST_N : PV_BC_STORE_DEREF;
        emit_write_op_uint(emit, -1, op, (uint32_t)local_num);
    }
}

void pv_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    // Deleting has no one-byte form, and as no value is involved the stack depth stays the same.
    uint8_t op = kind == PV_EMIT_IDOP_LOCAL_FAST ? PV_BC_DELETE_FAST : PV_BC_DELETE_DEREF;
    emit_write_op_uint(emit, 0, op, (uint32_t)local_num);
}

void pv_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    uint8_t op = kind == PV_EMIT_IDOP_GLOBAL_NAME ? PV_BC_LOAD_NAME : PV_BC_LOAD_GLOBAL;
    emit_write_op_qstr(emit, fixed_stack(op), op, qst);
}

void pv_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    uint8_t op = kind == PV_EMIT_IDOP_GLOBAL_NAME ? PV_BC_STORE_NAME : PV_BC_STORE_GLOBAL;
    emit_write_op_qstr(emit, fixed_stack(op), op, qst);
}

void pv_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    uint8_t op = kind == PV_EMIT_IDOP_GLOBAL_NAME ? PV_BC_DELETE_NAME : PV_BC_DELETE_GLOBAL;
    emit_write_op_qstr(emit, fixed_stack(op), op, qst);
}

void pv_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    uint8_t op = is_super ? PV_BC_LOAD_SUPER_METHOD : PV_BC_LOAD_METHOD;
    emit_write_op_qstr(emit, fixed_stack(op), op, qst);
}

void pv_emit_bc_load_build_class(emit_t *emit) {
    emit_op(emit, PV_BC_LOAD_BUILD_CLASS);
}

// Deleting an item or attribute stores a null into it.
void pv_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == PV_EMIT_SUBSCR_LOAD) {
        emit_op(emit, PV_BC_LOAD_SUBSCR);
        return;
    }
    // The stack holds base and index. Pushing the null gives base, index, null, and the rotation
    // turns this into null, base, index, the order in which a store finds its value.
    if (kind == PV_EMIT_SUBSCR_DELETE) {
        emit_op(emit, PV_BC_LOAD_NULL);
        emit_op(emit, PV_BC_ROT_THREE);
    }
    emit_op(emit, PV_BC_STORE_SUBSCR);
}

void pv_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == PV_EMIT_ATTR_LOAD) {
        emit_write_op_qstr(emit, 0, PV_BC_LOAD_ATTR, qst);
        return;
    }
    // Same idea with one operand less: base, null becomes null, base, and the store then takes
    // both words.
    if (kind == PV_EMIT_ATTR_DELETE) {
        emit_op(emit, PV_BC_LOAD_NULL);
        emit_op(emit, PV_BC_ROT_TWO);
    }
    emit_write_op_qstr(emit, -2, PV_BC_STORE_ATTR, qst);
}

// ---- stack shuffles ----------------------------------------------------------------------

void pv_emit_bc_dup_top(emit_t *emit) {
    emit_op(emit, PV_BC_DUP_TOP);
}

void pv_emit_bc_dup_top_two(emit_t *emit) {
    emit_op(emit, PV_BC_DUP_TOP_TWO);
}

void pv_emit_bc_pop_top(emit_t *emit) {
    emit_op(emit, PV_BC_POP_TOP);
}

void pv_emit_bc_rot_two(emit_t *emit) {
    emit_op(emit, PV_BC_ROT_TWO);
}

void pv_emit_bc_rot_three(emit_t *emit) {
    emit_op(emit, PV_BC_ROT_THREE);
}

// ---- control flow ------------------------------------------------------------------------

void pv_emit_bc_jump(emit_t *emit, size_t label) {
    // The jump has to be written before suppression starts, or it would be dropped itself.
    emit_write_jump(emit, 0, PV_BC_JUMP, label, -1);
    emit->suppress = true;
}

void pv_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    emit_write_jump(emit, -1, cond ? PV_BC_POP_JUMP_IF_TRUE : PV_BC_POP_JUMP_IF_FALSE, label, -1);
}

void pv_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    // The count of -1 describes falling through, where the value is popped. The taken jump keeps
    // the value, so the code in between has to push one word again for the depths to agree at the
    // label.
    emit_write_jump(emit, -1, cond ? PV_BC_JUMP_IF_TRUE_OR_POP : PV_BC_JUMP_IF_FALSE_OR_POP, label, -1);
}

// A break out of a for loop with no handler to leave drops the iterator's four slots
// with plain pops (not counted: the code that follows still sees the loop's stack).
void pv_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    bool from_for = (label & PV_EMIT_BREAK_FROM_FOR) != 0;
    // The flag shares the number with the label, so it is stripped before the label is used as an
    // index.
    label &= PV_EMIT_LABEL_MASK;
    if (except_depth == 0) {
        if (from_for) {
            for (int i = 0; i < 4; i++) {
                emit_write_op(emit, 0, PV_BC_POP_TOP);
            }
        }
        pv_emit_bc_jump(emit, label);
        return;
    }
    // The depth shares its byte with the for flag, so only the mask's range is available. Leaving
    // two handlers and a for loop gives a count byte of 2 with the flag bit set.
    PV_ASSERT(except_depth <= PV_BC_UNWIND_DEPTH_MASK);
    emit_write_jump(emit, 0, PV_BC_UNWIND_JUMP, label,
                    (int)((except_depth & PV_BC_UNWIND_DEPTH_MASK) | (from_for ? PV_BC_UNWIND_FOR_FLAG : 0)));
    emit->suppress = true;
}

void pv_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    uint8_t op = kind == PV_EMIT_SETUP_BLOCK_WITH     ? PV_BC_SETUP_WITH
                 : kind == PV_EMIT_SETUP_BLOCK_EXCEPT ? PV_BC_SETUP_EXCEPT
                                                      : PV_BC_SETUP_FINALLY;
    emit_write_jump(emit, fixed_stack(op), op, label, -1);
}

// The handler is entered with __exit__ and self below the None or exception; the
// call to __exit__ needs two words more for a moment.
void pv_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    emit_bc_pre(emit, 2);
    pv_emit_bc_label_assign(emit, label);
    emit_op(emit, PV_BC_WITH_CLEANUP);
}

void pv_emit_bc_end_finally(emit_t *emit) {
    emit_op(emit, PV_BC_END_FINALLY);
}

void pv_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    // With use_stack the iterator is kept in stack slots, the same four that an exhausted loop or
    // a break has to drop.
    emit_op(emit, use_stack ? PV_BC_GET_ITER_STACK : PV_BC_GET_ITER);
}

void pv_emit_bc_for_iter(emit_t *emit, size_t label) {
    // The +1 is the next item, present only when the loop goes on. Starting from depth 0 with four
    // iterator slots, the depth is 5 here, 4 once the item is stored, and 0 after
    // pv_emit_bc_for_iter_end.
    emit_write_jump(emit, 1, PV_BC_FOR_ITER, label, -1);
}

// An exhausted iterator leaves with its four slots popped.
void pv_emit_bc_for_iter_end(emit_t *emit) {
    emit_bc_pre(emit, -4);
}

void pv_emit_bc_pop_except_jump(emit_t *emit, size_t label) {
    emit_write_jump(emit, 0, PV_BC_POP_EXCEPT_JUMP, label, -1);
    emit->suppress = true;
}

// ---- operators and builders ----------------------------------------------------------------

void pv_emit_bc_unary_op(emit_t *emit, pv_unary_op_t op) {
    PV_ASSERT((int)op < (int)PV_BC_UNARY_OP_MULTI_NUM);
    // The operator number is added straight to the first opcode of the group, so the order of the
    // enum and of the opcodes must stay the same.
    emit_write_op(emit, 0, (uint8_t)(PV_BC_UNARY_OP_MULTI + (int)op));
}

// `not in` and `is not` are the positive test followed by `not`.
void pv_emit_bc_binary_op(emit_t *emit, pv_binary_op_t op) {
    bool invert = false;
    if (op == PV_BINARY_OP_NOT_IN) {
        op = PV_BINARY_OP_IN;
        invert = true;
    } else if (op == PV_BINARY_OP_IS_NOT) {
        op = PV_BINARY_OP_IS;
        invert = true;
    }
    // Checked after the rewriting above, since what matters is that the operator actually encoded
    // lies inside the opcode group.
    PV_ASSERT((int)op < (int)PV_BC_BINARY_OP_MULTI_NUM);
    emit_write_op(emit, -1, (uint8_t)(PV_BC_BINARY_OP_MULTI + (int)op));
    if (invert) {
        pv_emit_bc_unary_op(emit, PV_UNARY_OP_NOT);
    }
}

void pv_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    // Indexed by the PV_EMIT_BUILD_ constants, so the order here must follow their values from 0
    // to 4.
    static constexpr uint8_t ops[] = {PV_BC_BUILD_TUPLE, PV_BC_BUILD_LIST, PV_BC_BUILD_MAP, PV_BC_BUILD_SET,
                                      PV_BC_BUILD_SLICE};
    // A map takes nothing from the stack when it is created, as its pairs are added afterwards by
    // STORE_MAP, so it just pushes one word. The others replace their arguments by the result:
    // three items give 1 - 3 = -2.
    int stack_adj = kind == PV_EMIT_BUILD_MAP ? 1 : 1 - (int)n_args;
    emit_write_op_uint(emit, stack_adj, ops[kind], (uint32_t)n_args);
}

void pv_emit_bc_store_map(emit_t *emit) {
    emit_op(emit, PV_BC_STORE_MAP);
}

void pv_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index) {
    uint32_t t;
    int n;
    if (kind == SCOPE_LIST_COMP) {
        t = PV_BC_STORE_COMP_LIST;
        n = 0;
    } else if (kind == SCOPE_DICT_COMP) {
        t = PV_BC_STORE_COMP_DICT;
        n = 1;
    } else {
        PV_ASSERT(kind == SCOPE_SET_COMP);
        t = PV_BC_STORE_COMP_SET;
        n = 0;
    }
    // The collection type fills the low two bits and the stack distance the rest. A dict has a key
    // and a value above the collection, so it lies one word deeper and two words are popped: a
    // given index of 5 is encoded as 6 << 2 plus the type.
    emit_write_op_uint(emit, -1 - n, PV_BC_STORE_COMP, (uint32_t)(((collection_stack_index + n) << 2) | t));
}

void pv_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    // The sequence is replaced by its items, so unpacking into three targets adds two words.
    emit_write_op_uint(emit, -1 + (int)n_args, PV_BC_UNPACK_SEQUENCE, (uint32_t)n_args);
}

void pv_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    PV_ASSERT(n_left <= PV_EMIT_MAX_UNPACK_SIDE && n_right <= PV_EMIT_MAX_UNPACK_SIDE);
    // For a, *b, c there is one target on each side: the operand is 1 + (1 << 8) = 257, and the
    // single sequence becomes three words, a change of +2. The starred list makes up for the
    // sequence that is popped.
    emit_write_op_uint(emit, (int)(n_left + n_right), PV_BC_UNPACK_EX, (uint32_t)(n_left | (n_right << 8)));
}

// ---- functions and calls -------------------------------------------------------------------

// The next child index of the current scope; the emit pass records the child there.
static uint32_t emit_use_child(emit_t *emit, scope_t *child) {
    pv_emit_common_t *common = emit->emit_common;
    // Stops before the 16-bit counter could wrap round to 0 and give two children the same index.
    // The flag turns the pass into an overflow.
    if (common->ct_cur_child == PV_EMIT_MAX_CHILDREN) {
        emit->too_big = true;
        return 0;
    }
    uint32_t index = common->ct_cur_child++;
    if (emit->pass == PV_PASS_EMIT && common->children != nullptr) {
        // The child's raw_code must already exist when the parent is emitted. Indices follow the
        // order of the calls and restart in each pass, so a child has the same index each time.
        common->children[index] = child->raw_code;
    }
    return index;
}

void pv_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    bool defargs = n_pos_defaults != 0 || n_kw_defaults != 0;
    uint8_t op = defargs ? PV_BC_MAKE_FUNCTION_DEFARGS : PV_BC_MAKE_FUNCTION;
    emit_write_op_uint(emit, fixed_stack(op), op, emit_use_child(emit, scope));
}

void pv_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults) {
    PV_ASSERT(n_closed_over <= PV_EMIT_MAX_CLOSED_OVER);
    bool defargs = n_pos_defaults != 0 || n_kw_defaults != 0;
    // Closing over two variables gives 1 - 2 = -1: two cells go and the function comes. With
    // defaults two words more are taken, also when just one kind of default is present.
    int stack_adj = defargs ? -1 - (int)n_closed_over : 1 - (int)n_closed_over;
    uint8_t op = defargs ? PV_BC_MAKE_CLOSURE_DEFARGS : PV_BC_MAKE_CLOSURE;
    // Fetched before space is reserved, because the length of the instruction depends on the size
    // of this index.
    uint32_t child = emit_use_child(emit, scope);
    emit_bc_pre(emit, stack_adj);
    uint8_t *p = emit_get_cur_to_write_bytecode(emit, 2 + pv_encode_uint_len(child));
    p[0] = op;
    size_t n = pv_encode_uint(p + 1, child);
    p[1 + n] = (uint8_t)n_closed_over;
}

static void emit_call(emit_t *emit, int base_adj, uint8_t op, size_t n_positional, size_t n_keyword) {
    PV_ASSERT(n_positional <= PV_EMIT_MAX_CALL_ARGS && n_keyword <= PV_EMIT_MAX_CALL_ARGS);
    // A keyword argument occupies two words, its name and its value. For f(a, b, k=c) the change
    // is -2 - 2 = -4, which turns five words into the result, and the operand is 2 + (1 << 8) =
    // 258.
    int stack_adj = base_adj - (int)n_positional - 2 * (int)n_keyword;
    emit_write_op_uint(emit, stack_adj, op, (uint32_t)(n_positional | (n_keyword << 8)));
}

void pv_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, bool var_kw) {
    // The star bitmap is one more word that the call takes off.
    emit_call(emit, var_kw ? -1 : 0, var_kw ? PV_BC_CALL_FUNCTION_VAR_KW : PV_BC_CALL_FUNCTION, n_positional,
              n_keyword);
}

void pv_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, bool var_kw) {
    // One word lower than a plain call, because a loaded method occupies two words where a
    // function takes one.
    emit_call(emit, var_kw ? -2 : -1, var_kw ? PV_BC_CALL_METHOD_VAR_KW : PV_BC_CALL_METHOD, n_positional, n_keyword);
}

void pv_emit_bc_return_value(emit_t *emit) {
    emit_op(emit, PV_BC_RETURN_VALUE);
    emit->suppress = true;
}

void pv_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    PV_ASSERT(n_args <= 2);
    // Indexed by the number of arguments: none raises the current exception again, one raises an
    // object, and two raise an object from a cause.
    static constexpr uint8_t ops[] = {PV_BC_RAISE_LAST, PV_BC_RAISE_OBJ, PV_BC_RAISE_FROM};
    emit_op(emit, ops[n_args]);
    emit->suppress = true;
}

void pv_emit_bc_yield(emit_t *emit, int kind) {
    emit_op(emit, kind == PV_EMIT_YIELD_VALUE ? PV_BC_YIELD_VALUE : PV_BC_YIELD_FROM);
    // The signature is written when a pass starts, before its instructions, so the flag reaches
    // the prelude through the passes that follow this one.
    emit->scope->scope_flags |= PV_SCOPE_IS_GENERATOR;
}

// The handler starts with the exception on the stack, plus room for the destination
// and count of an unwind jump that runs through it.
void pv_emit_bc_start_except_handler(emit_t *emit) {
    emit_bc_pre(emit, 4);
}

void pv_emit_bc_end_except_handler(emit_t *emit) {
    // Takes back three of the four words counted by pv_emit_bc_start_except_handler. The fourth
    // has to be taken off in between for the scope to end at depth 0.
    emit_bc_pre(emit, -3);
}

void pv_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    // The star form carries no name, so qst is ignored and nothing is added to the qstr table.
    if (kind == PV_EMIT_IMPORT_STAR) {
        emit_op(emit, PV_BC_IMPORT_STAR);
        return;
    }
    uint8_t op = kind == PV_EMIT_IMPORT_NAME ? PV_BC_IMPORT_NAME : PV_BC_IMPORT_FROM;
    emit_write_op_qstr(emit, fixed_stack(op), op, qst);
}

// ---- identifier access -------------------------------------------------------------------

id_info_t *pv_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    // A new entry and one that was only read have the same kind here, so both are decided by this
    // assignment: x = 1 makes x a local in a function and an assigned global in a module. Names
    // with any other kind, such as those declared global, keep it.
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = scope_is_func_like(scope) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

void pv_emit_common_id_op(emit_t *emit, const id_info_t *id, int op) {
    switch (id->kind) {
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
        // A name left undecided is looked up by name, just like an implicit global.
        case ID_INFO_KIND_UNDECIDED: {
            int kind = id->kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? PV_EMIT_IDOP_GLOBAL_GLOBAL : PV_EMIT_IDOP_GLOBAL_NAME;
            if (op == PV_EMIT_ID_LOAD) {
                pv_emit_bc_load_global(emit, id->qst, kind);
            } else if (op == PV_EMIT_ID_STORE) {
                pv_emit_bc_store_global(emit, id->qst, kind);
            } else {
                pv_emit_bc_delete_global(emit, id->qst, kind);
            }
            break;
        }
        default: {
            // The remaining kinds live in numbered slots. A plain local is accessed directly, and
            // the others go through the cell that their slot refers to.
            int kind = id->kind == ID_INFO_KIND_LOCAL ? PV_EMIT_IDOP_LOCAL_FAST : PV_EMIT_IDOP_LOCAL_DEREF;
            if (op == PV_EMIT_ID_LOAD) {
                pv_emit_bc_load_local(emit, id->qst, id->local_num, kind);
            } else if (op == PV_EMIT_ID_STORE) {
                pv_emit_bc_store_local(emit, id->qst, id->local_num, kind);
            } else {
                pv_emit_bc_delete_local(emit, id->qst, id->local_num, kind);
            }
            break;
        }
    }
}
