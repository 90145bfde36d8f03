// The bytecode interpreter.
//
// One call runs one activation: it loads ip, sp and the exception-stack top from the
// code state, installs a single non-local-return handler and dispatches instructions
// until the code returns or yields. Every exception raised inside (by the runtime, by
// a callee, or by the interpreter itself) arrives at that handler, which finds the
// innermost try/with block able to take it, resets the value stack to that block's
// level and continues there, or ends the activation with the exception.
//
// Dispatch goes through a table of 256 handler addresses where the compiler supports
// label addresses, and through a switch otherwise; both are generated from the opcode
// table of py/bc0.h, so no opcode number is written here.
//
// Frames of finally and with blocks run as co-routines of the instruction that leaves
// them: a return or an unwind jump (break, continue) pushes a small int describing
// itself and jumps into the handler; the handler's END_FINALLY resumes it from there.
//   pending value of a finally handler (above the block's val_sp):
//     None               the body completed normally
//     an exception       the body raised it; END_FINALLY raises it again
//     dest, count >= 0   an unwind jump to dest with count handlers still to leave
//     value, -1          a return of value
#include "py/vm.h"


#include "py/bc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objgenerator.h"
#include "py/objtype.h"
#include "py/pvstate.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "supervisor/shared/background_callback.h"

#if defined(__GNUC__) && !defined(PV_VM_DISPATCH_SWITCH)
// Labels as values: one indirect jump per instruction.
#define PV_VM_COMPUTED_GOTO 1
#else
#define PV_VM_COMPUTED_GOTO 0
#endif

static_assert(sizeof(pv_obj_iter_buf_t) == PV_VM_ITER_SLOTS * sizeof(pv_obj_t), "a for loop's iterator slots");

namespace {

// ---- the handler table, generated from the opcode table -------------------------------

// One handler per opcode name (a range of opcodes shares one), plus the handler of
// byte values that are no opcode.
#define PV_VM_HANDLER_X_(name, value, kind, stack) H_##name,
#define PV_VM_HANDLER_R_(name, first, count, stack) H_##name,
enum handler_t : uint8_t {
    H_UNUSED,
    PV_BC_OPCODE_TABLE(PV_VM_HANDLER_X_, PV_VM_HANDLER_R_) H_COUNT
};
#undef PV_VM_HANDLER_X_
#undef PV_VM_HANDLER_R_

struct handler_table_t {
    uint8_t of[256];
};
constexpr handler_table_t make_handler_table() {
    handler_table_t t{};
#define PV_VM_HANDLER_X_(name, value, kind, stack) t.of[value] = H_##name;
#define PV_VM_HANDLER_R_(name, first, count, stack) \
    for (int i = (first); i < (first) + (count); i++) { \
        t.of[i] = H_##name; \
    }
    PV_BC_OPCODE_TABLE(PV_VM_HANDLER_X_, PV_VM_HANDLER_R_)
#undef PV_VM_HANDLER_X_
#undef PV_VM_HANDLER_R_
    return t;
}
// The handler of every byte value.
constexpr handler_table_t handler_of = make_handler_table();
static_assert(handler_of.of[0x00] == H_UNUSED && handler_of.of[0xFF] == H_UNUSED, "unused values");

// ---- operand decoding -----------------------------------------------------------------
// Integers use the inline decoders of py/bc.h; the jump forms are decoded here by
// kind, inlined so that ip stays in a register.

// Forward jumps: one byte 0-127, or two bytes holding 15 bits.
inline uint32_t decode_ujump(const uint8_t *&ip) {
    uint32_t v = *ip++;
    if (v & 0x80) {
        v = (v & 0x7F) | ((uint32_t)*ip++ << 7);
    }
    return v;
}

// Signed jumps store the offset biased by half the range of their form.
inline int32_t decode_sjump(const uint8_t *&ip) {
    uint32_t v = *ip++;
    if (v & 0x80) {
        v = (v & 0x7F) | ((uint32_t)*ip++ << 7);
        return (int32_t)v - PV_BC_JUMP_BIAS_LONG;
    }
    return (int32_t)v - PV_BC_JUMP_BIAS_SHORT;
}

// ---- exception-stack helpers ------------------------------------------------------------

inline bool is_finally_block(const pv_exc_stack_t *e) {
    return ((uintptr_t)e->val_sp & PV_EXC_STACK_FINALLY_BIT) != 0;
}
inline pv_obj_t *block_val_sp(const pv_exc_stack_t *e) {
    return (pv_obj_t *)((uintptr_t)e->val_sp & ~PV_EXC_STACK_FINALLY_BIT);
}

// The exception the innermost running handler handles, or null.
pv_obj_t handled_exception(const pv_exc_stack_t *bottom, const pv_exc_stack_t *top) {
    while (top > bottom) {
        --top;
        if (top->prev_exc != nullptr) {
            return PV_OBJ_FROM_PTR(top->prev_exc);
        }
    }
    return PV_OBJ_NULL;
}

// An exception raised while another is handled remembers it as its context.
void chain_context(pv_obj_t exc, pv_obj_t handled) {
    if (handled != PV_OBJ_NULL && handled != exc && pv_obj_is_exception_instance(exc)) {
        pv_obj_exception_get_native(exc)->context = handled;
    }
}

// ---- tracebacks -------------------------------------------------------------------------

// Records the frame of code_state, at the instruction at ip, in the exception's
// traceback: file (qstr table entry 0), line (from the line table) and function name.
void add_traceback_entry(const pv_code_state_t *code_state, const uint8_t *ip, pv_obj_t exc) {
    if (!pv_obj_is_exception_instance(exc)) {
        return;
    }
    const pv_obj_fun_bc_t *fun = code_state->fun_bc;
    pv_bc_prelude_t prelude;
    pv_bc_prelude_decode(fun->bytecode, &prelude);
    const qstr_short_t *qstrs = fun->context->constants.qstr_table;
    size_t line = pv_bc_get_line(prelude.line_info, prelude.line_info_top, (size_t)(ip - prelude.opcodes));
    pv_obj_exception_add_traceback(exc, qstrs[0], line, qstrs[prelude.qstr_block_name_idx]);
}

[[noreturn]] void raise_unbound_local(void) {
    pv_raise_msg(&pv_type_NameError, PV_ERROR_TEXT("local variable referenced before assignment"));
}

// Both operands float words: arithmetic and ordering as the float type computes them.
// Null for everything else (equality, power, division by zero).
inline pv_obj_t float_binary_op(uint8_t op, pv_obj_t lhs, pv_obj_t rhs) {
    pv_float_t a = pv_obj_float_get(lhs);
    pv_float_t b = pv_obj_float_get(rhs);
    switch (op) {
        case PV_BINARY_OP_ADD:
        case PV_BINARY_OP_INPLACE_ADD:
            return pv_obj_new_float(a + b);
        case PV_BINARY_OP_SUBTRACT:
        case PV_BINARY_OP_INPLACE_SUBTRACT:
            return pv_obj_new_float(a - b);
        case PV_BINARY_OP_MULTIPLY:
        case PV_BINARY_OP_INPLACE_MULTIPLY:
            return pv_obj_new_float(a * b);
        case PV_BINARY_OP_TRUE_DIVIDE:
        case PV_BINARY_OP_INPLACE_TRUE_DIVIDE:
            return b == 0 ? PV_OBJ_NULL : pv_obj_new_float(a / b);
        case PV_BINARY_OP_MODULO:
        case PV_BINARY_OP_INPLACE_MODULO:
            return b == 0 ? PV_OBJ_NULL : pv_obj_new_float(pv_float_floor_mod(a, b));
        case PV_BINARY_OP_FLOOR_DIVIDE:
        case PV_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            if (b == 0) {
                return PV_OBJ_NULL;
            }
            pv_obj_float_divmod(&a, &b);  // a becomes the quotient
            return pv_obj_new_float(a);
        case PV_BINARY_OP_LESS:
            return PV_OBJ_NEW_BOOL(a < b);
        case PV_BINARY_OP_MORE:
            return PV_OBJ_NEW_BOOL(a > b);
        case PV_BINARY_OP_LESS_EQUAL:
            return PV_OBJ_NEW_BOOL(a <= b);
        case PV_BINARY_OP_MORE_EQUAL:
            return PV_OBJ_NEW_BOOL(a >= b);
        default:
            return PV_OBJ_NULL;
    }
}

inline bool truth(pv_obj_t o) {
    if (o == pv_const_true) {
        return true;
    }
    if (o == pv_const_false || o == pv_const_none) {
        return false;
    }
    return pv_obj_is_true(o);
}

}  // namespace

#if PV_VM_COMPUTED_GOTO && !defined(__OPTIMIZE_SIZE__) && !defined(__clang__)
// Every handler keeps its own dispatch jump: merged into one shared jump, the
// next-instruction branch would be a single, badly predicted one.
#define PV_VM_KEEP_DISPATCH_COPIES __attribute__((optimize("no-crossjumping")))
#else
#define PV_VM_KEEP_DISPATCH_COPIES
#endif

PV_VM_KEEP_DISPATCH_COPIES
pv_vm_return_kind_t pv_execute_bytecode(pv_code_state_t *code_state, pv_obj_t inject_exc_in) {
    // Cleared once raised; read again when an exception brings control back here.
    volatile pv_obj_t inject_exc = inject_exc_in;
    // Local i is fastn[-i].
    pv_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    pv_exc_stack_t *const exc_stack = pv_code_state_exc_stack(code_state);
    const pv_module_context_t *const context = code_state->fun_bc->context;
    const qstr_short_t *const qstr_table = context->constants.qstr_table;
    pv_obj_t *const obj_table = context->constants.obj_table;
    pv_raw_code_t *const *const child_table = code_state->fun_bc->child_table;

#if PV_VM_COMPUTED_GOTO
#define PV_VM_LABEL_X_(name, value, kind, stack) &&entry_##name,
#define PV_VM_LABEL_R_(name, first, count, stack) &&entry_##name,
    static const void *const handler_labels[H_COUNT] = {
        &&entry_UNUSED, PV_BC_OPCODE_TABLE(PV_VM_LABEL_X_, PV_VM_LABEL_R_)};
#undef PV_VM_LABEL_X_
#undef PV_VM_LABEL_R_
    // The 256-entry table indexed by the opcode byte. The commonest binary operations
    // have handlers of their own for two small ints (anything else goes on to the
    // generic BINARY_OP_MULTI handler, which reads the operation from the opcode).
#define PV_VM_BINOP_(i, op) ((i) == (int)PV_BC_BINARY_OP_MULTI + (int)PV_BINARY_OP_##op)
#define PV_VM_D1_(i) \
    (PV_VM_BINOP_(i, ADD) || PV_VM_BINOP_(i, INPLACE_ADD)                 ? &&entry_BINARY_ADD \
     : PV_VM_BINOP_(i, SUBTRACT) || PV_VM_BINOP_(i, INPLACE_SUBTRACT) ? &&entry_BINARY_SUBTRACT \
     : PV_VM_BINOP_(i, LESS)                                          ? &&entry_BINARY_LESS \
     : PV_VM_BINOP_(i, MORE)                                          ? &&entry_BINARY_MORE \
     : PV_VM_BINOP_(i, LESS_EQUAL)                                    ? &&entry_BINARY_LESS_EQUAL \
     : PV_VM_BINOP_(i, MORE_EQUAL)                                    ? &&entry_BINARY_MORE_EQUAL \
     : PV_VM_BINOP_(i, EQUAL)                                         ? &&entry_BINARY_EQUAL \
     : PV_VM_BINOP_(i, NOT_EQUAL)                                     ? &&entry_BINARY_NOT_EQUAL \
                                                                      : handler_labels[handler_of.of[i]])
#define PV_VM_D16_(i) \
    PV_VM_D1_(i + 0), PV_VM_D1_(i + 1), PV_VM_D1_(i + 2), PV_VM_D1_(i + 3), PV_VM_D1_(i + 4), PV_VM_D1_(i + 5), \
    PV_VM_D1_(i + 6), PV_VM_D1_(i + 7), PV_VM_D1_(i + 8), PV_VM_D1_(i + 9), PV_VM_D1_(i + 10), \
    PV_VM_D1_(i + 11), PV_VM_D1_(i + 12), PV_VM_D1_(i + 13), PV_VM_D1_(i + 14), PV_VM_D1_(i + 15)
    static const void *const dispatch_table[256] = {
        PV_VM_D16_(0x00), PV_VM_D16_(0x10), PV_VM_D16_(0x20), PV_VM_D16_(0x30),
        PV_VM_D16_(0x40), PV_VM_D16_(0x50), PV_VM_D16_(0x60), PV_VM_D16_(0x70),
        PV_VM_D16_(0x80), PV_VM_D16_(0x90), PV_VM_D16_(0xA0), PV_VM_D16_(0xB0),
        PV_VM_D16_(0xC0), PV_VM_D16_(0xD0), PV_VM_D16_(0xE0), PV_VM_D16_(0xF0)};
#undef PV_VM_D1_
#undef PV_VM_D16_
#undef PV_VM_BINOP_
    // The instruction's start is kept for a raise (see insn_start).
#define DISPATCH() \
    do { \
        insn_start = ip; \
        goto *dispatch_table[*ip++]; \
    } while (0)
#else
#define DISPATCH() goto dispatch_loop
#endif

#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define SYNC_EXC_SP() (code_state->exc_sp_idx = (uint16_t)(exc_top - exc_stack))
#define PUSH_EXC_BLOCK(handler_ip, flags) \
    do { \
        exc_top->handler = (handler_ip); \
        exc_top->val_sp = (pv_obj_t *)((uintptr_t)sp | (flags)); \
        exc_top->prev_exc = nullptr; \
        ++exc_top; \
        SYNC_EXC_SP(); \
    } while (0)
    // The check point: background work, then a pending exception (Ctrl-C, reload)
    // raised here, where a try of this function can catch it.
#define CHECK_POINT() \
    do { \
        background_callback_run_all(); \
        if (PV_STATE_THREAD(pv_pending_exception) != PV_OBJ_NULL) { \
            pv_handle_pending_internal(PV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); \
        } \
    } while (0)

    // The start of the running instruction: exceptions are dispatched, and their
    // traceback lines found, from there. A local the raise path reads back (volatile:
    // it changes after the push), stored into the code state when the activation
    // stops or an exception arrives.
    const uint8_t *volatile insn_start;
    nlr_buf_t nlr;
run_code_state:
    insn_start = code_state->ip;
    if (nlr_push(&nlr) == 0) {
        const uint8_t *ip = code_state->ip;
        pv_obj_t *sp = code_state->sp;
        pv_exc_stack_t *exc_top = exc_stack + code_state->exc_sp_idx;
        // The exception a throw() passes to the iterator of a YIELD_FROM; null for a send.
        pv_obj_t yield_from_exc = PV_OBJ_NULL;
        uint32_t unwind_count;

        if (inject_exc != PV_OBJ_NULL) {
            pv_obj_t exc = inject_exc;
            inject_exc = PV_OBJ_NULL;
            if (*ip == PV_BC_YIELD_FROM) {
                insn_start = ip++;
                yield_from_exc = exc;
                goto yield_from;
            }
            insn_start = ip;
            pv_raise_obj(pv_make_raise_obj(exc));
        }

#if PV_VM_COMPUTED_GOTO
        DISPATCH();
#else
    dispatch_loop:
        insn_start = ip;
        switch (handler_of.of[*ip++]) {
#define PV_VM_CASE_X_(name, value, kind, stack) \
    case H_##name: \
        goto entry_##name;
#define PV_VM_CASE_R_(name, first, count, stack) PV_VM_CASE_X_(name, first, count, stack)
            PV_BC_OPCODE_TABLE(PV_VM_CASE_X_, PV_VM_CASE_R_)
#undef PV_VM_CASE_X_
#undef PV_VM_CASE_R_
            default:
                goto entry_UNUSED;
        }
#endif

        // ---- constants ------------------------------------------------------------
    entry_LOAD_CONST_FALSE:
        PUSH(pv_const_false);
        DISPATCH();
    entry_LOAD_CONST_NONE:
        PUSH(pv_const_none);
        DISPATCH();
    entry_LOAD_CONST_TRUE:
        PUSH(pv_const_true);
        DISPATCH();
    entry_LOAD_CONST_SMALL_INT:
        PUSH(PV_OBJ_NEW_SMALL_INT(pv_decode_sint(&ip)));
        DISPATCH();
    entry_LOAD_CONST_SMALL_INT_MULTI:
        PUSH(PV_OBJ_NEW_SMALL_INT((pv_int_t)ip[-1] - PV_BC_LOAD_CONST_SMALL_INT_MULTI -
                                  PV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS));
        DISPATCH();
    entry_LOAD_CONST_STRING:
        PUSH(PV_OBJ_NEW_QSTR(qstr_table[pv_decode_uint(&ip)]));
        DISPATCH();
    entry_LOAD_CONST_OBJ:
        PUSH(obj_table[pv_decode_uint(&ip)]);
        DISPATCH();
    entry_LOAD_NULL:
        PUSH(PV_OBJ_NULL);
        DISPATCH();

        // ---- locals and cells ---------------------------------------------------------
    entry_LOAD_FAST_N: {
        pv_obj_t v = fastn[-(ptrdiff_t)pv_decode_uint(&ip)];
        if (v == PV_OBJ_NULL) {
            raise_unbound_local();
        }
        PUSH(v);
        DISPATCH();
    }
    entry_LOAD_FAST_MULTI: {
        pv_obj_t v = fastn[-(ptrdiff_t)(ip[-1] - PV_BC_LOAD_FAST_MULTI)];
        if (v == PV_OBJ_NULL) {
            raise_unbound_local();
        }
        PUSH(v);
        DISPATCH();
    }
    entry_STORE_FAST_N:
        fastn[-(ptrdiff_t)pv_decode_uint(&ip)] = POP();
        DISPATCH();
    entry_STORE_FAST_MULTI:
        fastn[-(ptrdiff_t)(ip[-1] - PV_BC_STORE_FAST_MULTI)] = POP();
        DISPATCH();
    entry_DELETE_FAST: {
        pv_obj_t *local = &fastn[-(ptrdiff_t)pv_decode_uint(&ip)];
        if (*local == PV_OBJ_NULL) {
            raise_unbound_local();
        }
        *local = PV_OBJ_NULL;
        DISPATCH();
    }
    entry_LOAD_DEREF: {
        pv_obj_t v = pv_obj_cell_get(fastn[-(ptrdiff_t)pv_decode_uint(&ip)]);
        if (v == PV_OBJ_NULL) {
            raise_unbound_local();
        }
        PUSH(v);
        DISPATCH();
    }
    entry_STORE_DEREF:
        pv_obj_cell_set(fastn[-(ptrdiff_t)pv_decode_uint(&ip)], POP());
        DISPATCH();
    entry_DELETE_DEREF: {
        pv_obj_t cell = fastn[-(ptrdiff_t)pv_decode_uint(&ip)];
        if (pv_obj_cell_get(cell) == PV_OBJ_NULL) {
            raise_unbound_local();
        }
        pv_obj_cell_set(cell, PV_OBJ_NULL);
        DISPATCH();
    }

        // ---- names, attributes, subscripts ------------------------------------------------
    entry_LOAD_NAME:
        PUSH(pv_load_name(qstr_table[pv_decode_uint(&ip)]));
        DISPATCH();
    entry_LOAD_GLOBAL:
        PUSH(pv_load_global(qstr_table[pv_decode_uint(&ip)]));
        DISPATCH();
    entry_STORE_NAME: {
        qstr q = qstr_table[pv_decode_uint(&ip)];
        pv_store_name(q, POP());
        DISPATCH();
    }
    entry_STORE_GLOBAL: {
        qstr q = qstr_table[pv_decode_uint(&ip)];
        pv_store_global(q, POP());
        DISPATCH();
    }
    entry_DELETE_NAME:
        pv_delete_name(qstr_table[pv_decode_uint(&ip)]);
        DISPATCH();
    entry_DELETE_GLOBAL:
        pv_delete_global(qstr_table[pv_decode_uint(&ip)]);
        DISPATCH();
    entry_LOAD_BUILD_CLASS:
        PUSH(pv_load_build_class());
        DISPATCH();
    entry_LOAD_ATTR: {
        qstr q = qstr_table[pv_decode_uint(&ip)];
        // An instance's own attribute without a call; pv_load_attr looks there first too.
        pv_map_elem_t *member = pv_obj_instance_member(TOP(), q);
        SET_TOP(member != nullptr ? member->value : pv_load_attr(TOP(), q));
        DISPATCH();
    }
    entry_LOAD_METHOD: {
        // The object becomes the method and self (or the attribute and null).
        qstr q = qstr_table[pv_decode_uint(&ip)];
        // A remembered native method without a call.
        pv_load_method_inline(TOP(), q, sp);
        sp += 1;
        DISPATCH();
    }
    entry_LOAD_SUPER_METHOD: {
        // super, class and self become the method and self, looked up through a
        // temporary super object.
        qstr q = qstr_table[pv_decode_uint(&ip)];
        sp -= 2;
        if (sp[0] == PV_OBJ_FROM_PTR(&pv_type_super)) {
            // The built-in super: the same checks and lookup through a record on the
            // C stack, as nothing keeps the super object.
            pv_load_super_method(q, sp);
        } else {
            pv_obj_t super_obj = pv_call_function_n_kw(sp[0], 2, 0, sp + 1);
            pv_load_method(super_obj, q, sp);
        }
        sp += 1;
        DISPATCH();
    }
    entry_STORE_ATTR: {
        qstr q = qstr_table[pv_decode_uint(&ip)];
        pv_store_attr(sp[0], q, sp[-1]);
        sp -= 2;
        DISPATCH();
    }
    entry_LOAD_SUBSCR: {
        pv_obj_t index = POP();
        SET_TOP(pv_obj_subscr_inline(TOP(), index, PV_OBJ_SENTINEL));
        DISPATCH();
    }
    entry_STORE_SUBSCR:
        // value, object, index; a null value deletes.
        pv_obj_subscr_inline(sp[-1], sp[0], sp[-2]);
        sp -= 3;
        DISPATCH();

        // ---- building containers ------------------------------------------------------
    entry_BUILD_TUPLE: {
        size_t n = pv_decode_uint(&ip);
        sp = sp + 1 - n;
        SET_TOP(pv_obj_new_tuple(n, sp));
        DISPATCH();
    }
    entry_BUILD_LIST: {
        size_t n = pv_decode_uint(&ip);
        sp = sp + 1 - n;
        SET_TOP(pv_obj_new_list(n, sp));
        DISPATCH();
    }
    entry_BUILD_SET: {
        size_t n = pv_decode_uint(&ip);
        sp = sp + 1 - n;
        SET_TOP(pv_obj_new_set(n, sp));
        DISPATCH();
    }
    entry_BUILD_MAP:
        PUSH(pv_obj_new_dict(pv_decode_uint(&ip)));
        DISPATCH();
    entry_STORE_MAP:
        // dict, value, key
        pv_obj_dict_store(sp[-2], sp[0], sp[-1]);
        sp -= 2;
        DISPATCH();
    entry_STORE_COMP: {
        uint32_t operand = pv_decode_uint(&ip);
        pv_obj_t collection = sp[-(ptrdiff_t)(operand >> 2)];
        switch (operand & 3) {
            case PV_BC_STORE_COMP_LIST:
                pv_obj_list_append(collection, sp[0]);
                sp -= 1;
                break;
            case PV_BC_STORE_COMP_DICT:
                pv_obj_dict_store(collection, sp[0], sp[-1]);
                sp -= 2;
                break;
            default:
                pv_obj_set_store(collection, sp[0]);
                sp -= 1;
                break;
        }
        DISPATCH();
    }
    entry_BUILD_SLICE: {
        size_t n = pv_decode_uint(&ip);
        pv_obj_t step = pv_const_none;
        if (n == 3) {
            step = POP();
        }
        pv_obj_t stop = POP();
        // A slice read at once by a subscript of a type that keeps no reference to it
        // (as its flag says) is built here on the C stack instead of on the heap; the
        // subscript runs as its own instruction would, raising from there.
        if (*ip == PV_BC_LOAD_SUBSCR &&
            (pv_obj_get_type(sp[-1])->flags & PV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE)) {
            pv_obj_slice_t slice = {{&pv_type_slice}, TOP(), stop, step};
            insn_start = ip++;
            sp -= 1;
            SET_TOP(pv_obj_subscr_inline(TOP(), PV_OBJ_FROM_PTR(&slice), PV_OBJ_SENTINEL));
            DISPATCH();
        }
        SET_TOP(pv_obj_new_slice(TOP(), stop, step));
        DISPATCH();
    }
    entry_UNPACK_SEQUENCE: {
        size_t n = pv_decode_uint(&ip);
        pv_unpack_sequence(TOP(), n, sp);
        sp += n - 1;
        DISPATCH();
    }
    entry_UNPACK_EX: {
        size_t counts = pv_decode_uint(&ip);
        pv_unpack_ex(TOP(), counts, sp);
        // the names before the star, the starred list, the names after it
        sp += (counts & 0xFF) + ((counts >> 8) & 0xFF);
        DISPATCH();
    }

        // ---- functions and calls ----------------------------------------------------------
    entry_MAKE_FUNCTION:
        PUSH(pv_make_function_from_raw_code(child_table[pv_decode_uint(&ip)], context, nullptr));
        DISPATCH();
    entry_MAKE_FUNCTION_DEFARGS: {
        // positional defaults, keyword defaults -> the function
        const pv_raw_code_t *rc = child_table[pv_decode_uint(&ip)];
        sp -= 1;
        SET_TOP(pv_make_function_from_raw_code(rc, context, sp));
        DISPATCH();
    }
    entry_MAKE_CLOSURE: {
        const pv_raw_code_t *rc = child_table[pv_decode_uint(&ip)];
        size_t n_closed = *ip++;
        sp = sp + 1 - n_closed;
        pv_obj_t fun = pv_make_function_from_raw_code(rc, context, nullptr);
        SET_TOP(pv_obj_new_closure(fun, n_closed, sp));
        DISPATCH();
    }
    entry_MAKE_CLOSURE_DEFARGS: {
        // positional defaults, keyword defaults, cells -> the closure
        const pv_raw_code_t *rc = child_table[pv_decode_uint(&ip)];
        size_t n_closed = *ip++;
        sp = sp - 1 - n_closed;
        pv_obj_t fun = pv_make_function_from_raw_code(rc, context, sp);
        SET_TOP(pv_obj_new_closure(fun, n_closed, sp + 2));
        DISPATCH();
    }
    entry_CALL_FUNCTION: {
        // function, positional arguments, key/value pairs -> the result
        uint32_t n = pv_decode_uint(&ip);
        size_t n_pos = n & 0xFF;
        size_t n_kw = (n >> 8) & 0xFF;
        sp -= n_pos + 2 * n_kw;
        SET_TOP(pv_call_function_n_kw_fast(*sp, n_pos, n_kw, sp + 1));
        DISPATCH();
    }
    entry_CALL_FUNCTION_VAR_KW: {
        // as CALL_FUNCTION with the star bitmap on top
        uint32_t n = pv_decode_uint(&ip);
        sp -= (n & 0xFF) + 2 * ((n >> 8) & 0xFF) + 1;
        SET_TOP(pv_call_method_n_kw_var(false, n, sp));
        DISPATCH();
    }
    entry_CALL_METHOD: {
        // method, self or null, arguments -> the result
        uint32_t n = pv_decode_uint(&ip);
        size_t n_pos = n & 0xFF;
        size_t n_kw = (n >> 8) & 0xFF;
        sp -= n_pos + 2 * n_kw + 1;
        // Without self (null) the arguments start one word later.
        size_t with_self = sp[1] == PV_OBJ_NULL ? 0 : 1;
        SET_TOP(pv_call_function_n_kw_fast(sp[0], n_pos + with_self, n_kw, sp + 2 - with_self));
        CHECK_POINT();
        DISPATCH();
    }
    entry_CALL_METHOD_VAR_KW: {
        uint32_t n = pv_decode_uint(&ip);
        sp -= (n & 0xFF) + 2 * ((n >> 8) & 0xFF) + 2;
        SET_TOP(pv_call_method_n_kw_var(true, n, sp));
        DISPATCH();
    }

        // ---- stack shuffles -----------------------------------------------------------------
    entry_POP_TOP:
        sp -= 1;
        DISPATCH();
    entry_DUP_TOP: {
        pv_obj_t top = TOP();
        PUSH(top);
        DISPATCH();
    }
    entry_DUP_TOP_TWO:
        sp += 2;
        sp[0] = sp[-2];
        sp[-1] = sp[-3];
        DISPATCH();
    entry_ROT_TWO: {
        pv_obj_t top = sp[0];
        sp[0] = sp[-1];
        sp[-1] = top;
        DISPATCH();
    }
    entry_ROT_THREE: {
        // TOS moves two places down.
        pv_obj_t top = sp[0];
        sp[0] = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = top;
        DISPATCH();
    }

        // ---- operators ----------------------------------------------------------------------
    entry_UNARY_OP_MULTI: {
        pv_unary_op_t op = (pv_unary_op_t)(ip[-1] - PV_BC_UNARY_OP_MULTI);
        if (op == PV_UNARY_OP_NOT) {
            SET_TOP(PV_OBJ_NEW_BOOL(!truth(TOP())));
        } else {
            SET_TOP(pv_unary_op(op, TOP()));
        }
        DISPATCH();
    }
#if PV_VM_COMPUTED_GOTO
    // Two small ints: the result without the operation switch; otherwise (or when a sum
    // or difference leaves the small-int range) the generic handler.
#define BINARY_SMALL_INT(label, result_if_fits) \
    label: { \
        pv_obj_t rhs = sp[0]; \
        pv_obj_t lhs = sp[-1]; \
        if (pv_obj_is_small_int(lhs) && pv_obj_is_small_int(rhs)) { \
            pv_int_t a = PV_OBJ_SMALL_INT_VALUE(lhs); \
            pv_int_t b = PV_OBJ_SMALL_INT_VALUE(rhs); \
            (void)a; \
            (void)b; \
            pv_obj_t result = (result_if_fits); \
            if (result != PV_OBJ_NULL) { \
                sp -= 1; \
                SET_TOP(result); \
                DISPATCH(); \
            } \
        } \
        goto entry_BINARY_OP_MULTI; \
    }
    BINARY_SMALL_INT(entry_BINARY_ADD, PV_SMALL_INT_FITS(a + b) ? PV_OBJ_NEW_SMALL_INT(a + b) : PV_OBJ_NULL)
    BINARY_SMALL_INT(entry_BINARY_SUBTRACT, PV_SMALL_INT_FITS(a - b) ? PV_OBJ_NEW_SMALL_INT(a - b) : PV_OBJ_NULL)
    BINARY_SMALL_INT(entry_BINARY_LESS, PV_OBJ_NEW_BOOL(a < b))
    BINARY_SMALL_INT(entry_BINARY_MORE, PV_OBJ_NEW_BOOL(a > b))
    BINARY_SMALL_INT(entry_BINARY_LESS_EQUAL, PV_OBJ_NEW_BOOL(a <= b))
    BINARY_SMALL_INT(entry_BINARY_MORE_EQUAL, PV_OBJ_NEW_BOOL(a >= b))
    BINARY_SMALL_INT(entry_BINARY_EQUAL, PV_OBJ_NEW_BOOL(a == b))
    BINARY_SMALL_INT(entry_BINARY_NOT_EQUAL, PV_OBJ_NEW_BOOL(a != b))
#undef BINARY_SMALL_INT
#endif
    entry_BINARY_OP_MULTI: {
        uint8_t op = (uint8_t)(ip[-1] - PV_BC_BINARY_OP_MULTI);
        pv_obj_t rhs = POP();
        pv_obj_t lhs = TOP();
        pv_obj_t result = PV_OBJ_NULL;
        if (pv_obj_is_small_int(lhs) && pv_obj_is_small_int(rhs)) {
            result = pv_small_int_binary_op_fast(op, lhs, rhs);
        } else if (pv_obj_is_float(lhs) && pv_obj_is_float(rhs)) {
            result = float_binary_op(op, lhs, rhs);
        }
        if (result == PV_OBJ_NULL) {
            result = pv_binary_op((pv_binary_op_t)op, lhs, rhs);
        }
        SET_TOP(result);
        DISPATCH();
    }

        // ---- jumps --------------------------------------------------------------------------
    entry_JUMP: {
        int32_t offset = decode_sjump(ip);
        ip += offset;
        CHECK_POINT();
        DISPATCH();
    }
    entry_POP_JUMP_IF_TRUE: {
        int32_t offset = decode_sjump(ip);
        if (truth(POP())) {
            ip += offset;
        }
        CHECK_POINT();
        DISPATCH();
    }
    entry_POP_JUMP_IF_FALSE: {
        int32_t offset = decode_sjump(ip);
        if (!truth(POP())) {
            ip += offset;
        }
        CHECK_POINT();
        DISPATCH();
    }
    entry_JUMP_IF_TRUE_OR_POP: {
        uint32_t offset = decode_ujump(ip);
        if (truth(TOP())) {
            ip += offset;
        } else {
            sp -= 1;
        }
        CHECK_POINT();
        DISPATCH();
    }
    entry_JUMP_IF_FALSE_OR_POP: {
        uint32_t offset = decode_ujump(ip);
        if (!truth(TOP())) {
            ip += offset;
        } else {
            sp -= 1;
        }
        CHECK_POINT();
        DISPATCH();
    }

        // ---- iteration ----------------------------------------------------------------------
    entry_GET_ITER:
        SET_TOP(pv_getiter(TOP(), nullptr));
        DISPATCH();
    entry_GET_ITER_STACK: {
        // The object's word and the three above it become the iterator slots.
        pv_obj_t obj = TOP();
        pv_obj_iter_buf_t *buf = (pv_obj_iter_buf_t *)sp;
        sp += PV_VM_ITER_SLOTS - 1;
        pv_obj_t it = pv_getiter(obj, buf);
        if (it != PV_OBJ_FROM_PTR(buf)) {
            sp[-3] = PV_OBJ_NULL;
            sp[-2] = it;
        }
        DISPATCH();
    }
    entry_FOR_ITER: {
        uint32_t offset = decode_ujump(ip);
        // Kept for the end of a Python iterator, which arrives as StopIteration.
        code_state->sp = sp;
        pv_obj_t *slots = sp - (PV_VM_ITER_SLOTS - 1);
        pv_obj_t it = slots[0] == PV_OBJ_NULL ? slots[1] : PV_OBJ_FROM_PTR(slots);
        pv_obj_t value;
        if (pv_obj_is_type(it, &pv_type_polymorph_iter)) {
            // A native iterator (list, tuple, ...): its own next function, as
            // pv_iternext_allow_raise reaches it through the type. (No native stack
            // check needed here: these functions reach Python code or another
            // iterator only through calls that check.)
            PV_STATE_THREAD(stop_iteration_arg) = PV_OBJ_NULL;
            value = ((const pv_obj_polymorph_iter_t *)PV_OBJ_TO_PTR(it))->iternext(it);
        } else {
            value = pv_iternext_allow_raise(it);
        }
        if (value == PV_OBJ_STOP_ITERATION) {
            sp -= PV_VM_ITER_SLOTS;
            ip += offset;
        } else {
            PUSH(value);
        }
        DISPATCH();
    }

        // ---- blocks ---------------------------------------------------------------------------
    entry_SETUP_EXCEPT: {
        uint32_t offset = decode_ujump(ip);
        PUSH_EXC_BLOCK(ip + offset, 0);
        DISPATCH();
    }
    entry_SETUP_FINALLY: {
        uint32_t offset = decode_ujump(ip);
        PUSH_EXC_BLOCK(ip + offset, PV_EXC_STACK_FINALLY_BIT);
        DISPATCH();
    }
    entry_SETUP_WITH: {
        // manager -> __exit__, self, the result of __enter__
        uint32_t offset = decode_ujump(ip);
        pv_obj_t manager = TOP();
        pv_load_method(manager, PV_QSTR___exit__, sp);
        pv_load_method(manager, PV_QSTR___enter__, sp + 2);
        pv_obj_t entered = pv_call_method_n_kw(0, 0, sp + 2);
        sp += 1;
        PUSH_EXC_BLOCK(ip + offset, PV_EXC_STACK_FINALLY_BIT);
        PUSH(entered);
        DISPATCH();
    }
    entry_WITH_CLEANUP: {
        // __exit__ and self lie below the pending value; both go, the pending value
        // (or None when __exit__ suppressed the exception) stays.
        pv_obj_t pending = TOP();
        if (pending == pv_const_none) {
            sp[1] = pv_const_none;
            sp[2] = pv_const_none;
            pv_call_method_n_kw(3, 0, sp - 2);
            sp -= 2;
            SET_TOP(pv_const_none);
        } else if (pv_obj_is_small_int(pending)) {
            // a return or an unwind jump in progress: value or destination, then the marker
            pv_obj_t data = sp[-1];
            sp[-1] = pv_const_none;
            sp[0] = pv_const_none;
            sp[1] = pv_const_none;
            pv_call_method_n_kw(3, 0, sp - 3);
            sp -= 2;
            sp[-1] = data;
            sp[0] = pending;
        } else {
            sp[1] = pending;
            sp[0] = PV_OBJ_FROM_PTR(pv_obj_get_type(pending));
            sp[2] = pv_const_none;
            pv_obj_t suppress = pv_call_method_n_kw(3, 0, sp - 2);
            sp -= 2;
            SET_TOP(truth(suppress) ? pv_const_none : pending);
        }
        DISPATCH();
    }
    entry_END_FINALLY: {
        PV_ASSERT(exc_top > exc_stack);
        --exc_top;
        SYNC_EXC_SP();
        pv_obj_t pending = POP();
        if (pending == pv_const_none) {
            DISPATCH();
        }
        if (pv_obj_is_small_int(pending)) {
            pv_int_t marker = PV_OBJ_SMALL_INT_VALUE(pending);
            if (marker < 0) {
                goto unwind_return;
            }
            unwind_count = (uint32_t)marker;
            goto unwind_jump;
        }
        // The exception the handler ran for; no new traceback entry.
        pv_raise_obj(pending);
    }
    entry_POP_EXCEPT_JUMP: {
        uint32_t offset = decode_ujump(ip);
        PV_ASSERT(exc_top > exc_stack);
        --exc_top;
        SYNC_EXC_SP();
        ip += offset;
        CHECK_POINT();
        DISPATCH();
    }
    entry_UNWIND_JUMP: {
        // The offset counts from the end of the whole instruction, after its count byte.
        int32_t offset = decode_sjump(ip);
        unwind_count = *ip++;
        PUSH((pv_obj_t)(uintptr_t)(ip + offset));
        goto unwind_jump;
    }
    unwind_jump:
        // The destination is on top. Leave unwind_count's low bits worth of blocks:
        // a finally or with block whose body is being left runs its handler first
        // (its END_FINALLY comes back here); one whose handler is running drops the
        // value that handler was going to act on.
        while ((unwind_count & PV_BC_UNWIND_DEPTH_MASK) != 0) {
            unwind_count -= 1;
            PV_ASSERT(exc_top > exc_stack);
            pv_exc_stack_t *block = exc_top - 1;
            if (is_finally_block(block)) {
                if (block->handler >= ip) {
                    PUSH(PV_OBJ_NEW_SMALL_INT((pv_int_t)unwind_count));
                    ip = block->handler;
                    DISPATCH();
                }
                if (pv_obj_is_small_int(sp[-1])) {
                    // a return or unwind of its own: two words
                    sp[-2] = sp[0];
                    sp -= 2;
                } else {
                    // None or an exception
                    sp[-1] = sp[0];
                    sp -= 1;
                }
            }
            --exc_top;
            SYNC_EXC_SP();
        }
        ip = (const uint8_t *)(uintptr_t)POP();
        if (unwind_count & PV_BC_UNWIND_FOR_FLAG) {
            sp -= PV_VM_ITER_SLOTS;
        }
        // A pending exception is raised as if by the instruction at the destination:
        // the blocks left behind are gone already.
        insn_start = ip;
        CHECK_POINT();
        DISPATCH();

        // ---- return, raise, yield -----------------------------------------------------------
    entry_RETURN_VALUE:
    unwind_return:
        // The value is on top. A finally or with block whose body is being left runs
        // its handler first, with the value just above the block's level and the
        // marker -1 above it; its END_FINALLY comes back here. Other blocks, and
        // finally blocks whose handler is running, are dropped (the frame ends).
        while (exc_top > exc_stack) {
            pv_exc_stack_t *block = exc_top - 1;
            if (is_finally_block(block) && block->handler >= ip) {
                pv_obj_t *block_sp = block_val_sp(block);
                block_sp[1] = sp[0];
                sp = block_sp + 1;
                PUSH(PV_OBJ_NEW_SMALL_INT(-1));
                ip = block->handler;
                DISPATCH();
            }
            --exc_top;
        }
        SYNC_EXC_SP();
        code_state->sp = sp;
        nlr_pop();
        background_callback_run_all();
        return PV_VM_RETURN_NORMAL;

    entry_RAISE_LAST: {
        pv_obj_t exc = handled_exception(exc_stack, exc_top);
        if (exc == PV_OBJ_NULL) {
            // A new exception: it gets this frame's line, unlike a re-raise.
            exc = pv_obj_new_exception_msg(&pv_type_RuntimeError, PV_ERROR_TEXT("no active exception to reraise"));
            add_traceback_entry(code_state, insn_start, exc);
        }
        pv_raise_obj(exc);
    }
    entry_RAISE_OBJ: {
        pv_obj_t exc = pv_make_raise_obj(TOP());
        chain_context(exc, handled_exception(exc_stack, exc_top));
        pv_raise_obj(exc);
    }
    entry_RAISE_FROM: {
        pv_obj_t cause = POP();
        pv_obj_t exc = pv_make_raise_obj(TOP());
        chain_context(exc, handled_exception(exc_stack, exc_top));
        if (cause != pv_const_none) {
            // A class is instantiated; anything else but an exception is an error.
            if (!pv_obj_is_exception_type(cause) && !pv_obj_is_exception_instance(cause)) {
                pv_raise_obj(pv_make_raise_obj(cause));
            }
            cause = pv_make_raise_obj(cause);
        }
        if (pv_obj_is_exception_instance(exc)) {
            pv_obj_exception_t *native = pv_obj_exception_get_native(exc);
            native->cause = cause == pv_const_none ? PV_OBJ_NULL : cause;
            native->suppress_context = true;
        }
        pv_raise_obj(exc);
    }
    entry_YIELD_VALUE:
        nlr_pop();
        code_state->ip = ip;
        code_state->sp = sp;
        SYNC_EXC_SP();
        return PV_VM_RETURN_YIELD;
    entry_YIELD_FROM:
        yield_from_exc = PV_OBJ_NULL;
    yield_from: {
        // iterator, value to send. The instruction's start is insn_start.
        code_state->sp = sp;
        pv_obj_t ret = PV_OBJ_NULL;
        pv_obj_t send = yield_from_exc == PV_OBJ_NULL ? sp[0] : PV_OBJ_NULL;
        // A generator is resumed directly (the resume checks the native stack itself).
        pv_vm_return_kind_t kind = pv_obj_is_gen_instance(sp[-1])
                                       ? pv_obj_gen_resume(sp[-1], send, yield_from_exc, &ret)
                                       : pv_resume(sp[-1], send, yield_from_exc, &ret);
        if (kind == PV_VM_RETURN_YIELD) {
            // Suspend on this instruction: the next resume runs it again.
            SET_TOP(ret);
            nlr_pop();
            code_state->ip = insn_start;
            code_state->sp = sp;
            SYNC_EXC_SP();
            return PV_VM_RETURN_YIELD;
        }
        if (kind == PV_VM_RETURN_EXCEPTION) {
            pv_raise_obj(ret);
        }
        if (yield_from_exc != PV_OBJ_NULL && pv_obj_exception_match(yield_from_exc, &pv_type_GeneratorExit)) {
            // The iterator was closed: the GeneratorExit goes on in this frame.
            pv_raise_obj(yield_from_exc);
        }
        sp -= 1;
        SET_TOP(ret);
        DISPATCH();
    }

        // ---- imports ------------------------------------------------------------------------
    entry_IMPORT_NAME: {
        qstr q = qstr_table[pv_decode_uint(&ip)];
        pv_obj_t fromlist = POP();
        SET_TOP(pv_import_name(q, fromlist, TOP()));
        DISPATCH();
    }
    entry_IMPORT_FROM: {
        qstr q = qstr_table[pv_decode_uint(&ip)];
        pv_obj_t value = pv_import_from(TOP(), q);
        PUSH(value);
        DISPATCH();
    }
    entry_IMPORT_STAR:
        pv_import_all(POP());
        DISPATCH();

    entry_UNUSED:
        // No opcode has this value: the activation ends at once, without a traceback line.
        nlr_pop();
        code_state->ip = insn_start;
        code_state->state[0] = pv_obj_new_exception_msg(&pv_type_NotImplementedError, PV_ERROR_TEXT("opcode"));
        return PV_VM_RETURN_EXCEPTION;
    }

    // ---- an exception arrived ----------------------------------------------------------------
    {
        pv_obj_t exc = PV_OBJ_FROM_PTR(nlr.ret_val);
        // The instruction that raised (or the check point that raised for it).
        const uint8_t *ip = insn_start;
        code_state->ip = ip;
        pv_exc_stack_t *exc_top = exc_stack + code_state->exc_sp_idx;

        // The end of a Python iterator in a for loop or a yield from is no error.
        if (pv_obj_is_exception_instance(exc) && pv_obj_exception_match(exc, &pv_type_StopIteration)) {
            if (*ip == PV_BC_FOR_ITER) {
                const uint8_t *after = ip + 1;
                uint32_t offset = decode_ujump(after);
                code_state->ip = after + offset;
                code_state->sp -= PV_VM_ITER_SLOTS;
                goto run_code_state;
            }
            if (*ip == PV_BC_YIELD_FROM) {
                pv_obj_t *sp = code_state->sp;
                sp[-1] = pv_obj_exception_get_value(exc);
                code_state->sp = sp - 1;
                code_state->ip = ip + 1;
                goto run_code_state;
            }
        }

        // A re-raise has its line for this frame already.
        if (*ip != PV_BC_END_FINALLY && *ip != PV_BC_RAISE_LAST) {
            add_traceback_entry(code_state, ip, exc);
        }

        // Handlers that are running themselves cannot take it. When it leaves through
        // one (it came from a function that handler called), what that handler was
        // handling becomes its context, unless it has one from where it was raised.
        if (exc_top > exc_stack && exc_top[-1].handler <= ip && pv_obj_is_exception_instance(exc) &&
            pv_obj_exception_get_native(exc)->context == PV_OBJ_NULL) {
            chain_context(exc, handled_exception(exc_stack, exc_top));
        }
        while (exc_top > exc_stack && exc_top[-1].handler <= ip) {
            --exc_top;
        }
        if (exc_top == exc_stack) {
            code_state->exc_sp_idx = 0;
            code_state->state[0] = exc;
            return PV_VM_RETURN_EXCEPTION;
        }

        pv_exc_stack_t *block = exc_top - 1;
        chain_context(exc, handled_exception(exc_stack, exc_top));
        block->prev_exc = (pv_obj_base_t *)PV_OBJ_TO_PTR(exc);
        pv_obj_t *sp = block_val_sp(block);
        *++sp = exc;
        code_state->ip = block->handler;
        code_state->sp = sp;
        code_state->exc_sp_idx = (uint16_t)(exc_top - exc_stack);
        goto run_code_state;
    }
}
