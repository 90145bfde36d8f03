// The structural check of compiled code (see bytecode_check.h). It reads a padded copy
// of each function's code, so a fault in the code shows up as a finding here rather
// than as a read past the end of the heap block.
#include "tests/unit/compiler_back/bytecode_check.h"

#include <string.h>

#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/scope.h"

namespace compile_check {
namespace {

// Zero bytes after the copy: every decoder stops within them.
constexpr size_t PADDING = 32;

// Exclusive upper limits for the table indexes that operands carry, worked out once per module and
// shared by every function in the tree.
struct Tables {
    size_t n_qstr;
    size_t n_obj_max;  // the constant table's size is not recorded: its block's bound
};

// Offsets in findings count from the function's first opcode, not from the start of its prelude.
std::string at(const char *what, size_t offset) {
    return std::string(what) + " at " + std::to_string(offset);
}

// Opcodes after which execution never reaches the next instruction.
bool ends_flow(uint8_t op) {
    // Conditional jumps fall to the default because execution can continue behind them, so one of
    // them as the last instruction is a finding.
    switch (op) {
        case PV_BC_RETURN_VALUE:
        case PV_BC_JUMP:
        case PV_BC_UNWIND_JUMP:
        case PV_BC_POP_EXCEPT_JUMP:
        case PV_BC_RAISE_LAST:
        case PV_BC_RAISE_OBJ:
        case PV_BC_RAISE_FROM:
            return true;
        default:
            return false;
    }
}

// Adds up the bytecode bytes that the line steps claim to cover. A set top bit marks a two-byte
// step with its count in the low four bits, otherwise the low five bits hold it: 0x83 followed by
// any byte adds 3, and 0x45 adds 5.
std::string check_line_table(const pv_bc_prelude_t &p, size_t bc_len) {
    size_t bytes = 0;
    for (const uint8_t *ip = p.line_info; ip < p.line_info_top;) {
        if (*ip & 0x80) {
            if (ip + 2 > p.line_info_top) {
                return "two-byte line step cut off by the end of the table";
            }
            bytes += *ip & 0x0F;
            ip += 2;
        } else {
            bytes += *ip & 0x1F;
            ip += 1;
        }
    }
    // Covering less than the code is accepted; only a table that claims more bytes than exist is a
    // fault.
    if (bytes > bc_len) {
        return "line table covers " + std::to_string(bytes) + " bytes of " + std::to_string(bc_len);
    }
    return "";
}

// Checks one function and then its children, returning the first fault found or an empty string.
// The order matters: later steps index with values that earlier ones have bounded, and the prelude
// has to fit before anything is read through its pointers.
std::string check_one(const pv_raw_code_t *rc, const Tables &tables, int depth) {
    // Bounds the recursion, so a tree that loops back on itself ends in a finding instead of
    // exhausting the native stack.
    if (depth > 10000) {
        return "raw code tree nested implausibly deep";
    }
    if (rc == nullptr) {
        return "null raw code";
    }
    if (rc->kind != PV_CODE_BYTECODE) {
        return "raw code of kind " + std::to_string(rc->kind);
    }
    if (rc->fun_data == nullptr || rc->fun_data_len == 0) {
        return "raw code without code";
    }
    std::vector<uint8_t> code(rc->fun_data, rc->fun_data + rc->fun_data_len);
    code.resize(rc->fun_data_len + PADDING, 0);
    // Taken after the resize, which may move the vector's storage. The end excludes the padding,
    // so zeros read from there never count as code.
    const uint8_t *base = code.data();
    const uint8_t *end = base + rc->fun_data_len;

    pv_bc_prelude_t p;
    pv_bc_prelude_decode(base, &p);
    // The sections must lie in order: line table, then one byte per cell, then the opcodes
    // starting exactly where the cell bytes stop.
    if (p.opcodes > end || p.line_info_top > p.closure_info || p.line_info > p.line_info_top ||
        p.closure_info + p.n_cell != p.opcodes) {
        return "prelude does not fit the code";
    }
    const pv_bc_signature_t &sig = p.sig;
    // Each parameter needs a state slot, and *args and **kwargs take one each: two positional, one
    // keyword-only and *args make 4, so n_state must be at least 4.
    size_t n_params = sig.n_pos_args + sig.n_kwonly_args + ((sig.scope_flags & PV_SCOPE_HAS_VARARGS) ? 1 : 0) +
                      ((sig.scope_flags & PV_SCOPE_HAS_VARKW) ? 1 : 0);
    if (sig.n_state < 1 || sig.n_state > 0xFFFF || sig.n_state < n_params || sig.n_def_pos_args > sig.n_pos_args) {
        return "signature out of range: n_state " + std::to_string(sig.n_state);
    }
    // Each flag is reduced to a bool first, since the two masks need not use the same bit.
    if (((rc->flags & PV_RAW_CODE_FLAG_GENERATOR) != 0) != ((sig.scope_flags & PV_SCOPE_IS_GENERATOR) != 0)) {
        return "generator flag of the record and the prelude differ";
    }
    if (p.qstr_block_name_idx >= tables.n_qstr) {
        return "block name outside the qstr table";
    }
    const uint8_t *names = p.arg_names;
    for (size_t i = 0; i < sig.n_pos_args + sig.n_kwonly_args; i++) {
        // The position is tested before decoding. A name whose encoding runs over into the line
        // table passes here and is caught by the equality test after the loop.
        if (names >= p.line_info || pv_decode_uint(&names) >= tables.n_qstr) {
            return "parameter name outside the qstr table";
        }
    }
    if (names != p.line_info) {
        return "parameter names do not end where the line table starts";
    }
    for (size_t i = 0; i < p.n_cell; i++) {
        if (p.closure_info[i] >= sig.n_state) {
            return "cell slot beyond n_state";
        }
    }
    size_t bc_len = (size_t)(end - p.opcodes);
    if (bc_len == 0) {
        return "no instructions";
    }
    std::string line_fault = check_line_table(p, bc_len);
    if (!line_fault.empty()) {
        return line_fault;
    }

    // Instruction starts, then the operands against them and the tables.
    std::vector<bool> starts(bc_len, false);
    // Set by the loop below, which runs at least once because an empty body has already been
    // refused.
    const uint8_t *last = nullptr;
    for (const uint8_t *ip = p.opcodes; ip < end; ip += pv_bc_opcode_len(ip)) {
        starts[(size_t)(ip - p.opcodes)] = true;
        last = ip;
    }
    // Finds where the last instruction ends. With bc_len 5 and a three-byte instruction starting
    // at 4, walked becomes 7 and the mismatch is reported.
    size_t walked = 0;
    for (const uint8_t *ip = p.opcodes; ip < end; ip += pv_bc_opcode_len(ip)) {
        walked = (size_t)(ip - p.opcodes) + pv_bc_opcode_len(ip);
    }
    if (walked != bc_len) {
        return "last instruction runs past the end";
    }
    if (!ends_flow(*last)) {
        return at("code falls off its end after the instruction", (size_t)(last - p.opcodes));
    }
    // The start map is complete by now, so forward jumps can be checked as well as backward ones.
    // The step uses the opcode length, not how far the operand decoder moved arg.
    for (const uint8_t *ip = p.opcodes; ip < end;) {
        size_t offset = (size_t)(ip - p.opcodes);
        uint8_t op = *ip;
        const pv_bc_opcode_info_t &info = pv_bc_opcode_get_info(op);
        const uint8_t *arg = ip + 1;
        switch (info.operand) {
            case PV_BC_OPERAND_UNUSED:
                return at("unused opcode", offset);
            case PV_BC_OPERAND_QSTR:
                if (pv_decode_uint(&arg) >= tables.n_qstr) {
                    return at("qstr operand outside the table", offset);
                }
                break;
            case PV_BC_OPERAND_OBJ:
                if (pv_decode_uint(&arg) >= tables.n_obj_max) {
                    return at("constant operand outside the table", offset);
                }
                break;
            case PV_BC_OPERAND_CHILD:
            case PV_BC_OPERAND_CHILD_N:
                if (pv_decode_uint(&arg) >= rc->n_children) {
                    return at("child operand outside the children", offset);
                }
                break;
            case PV_BC_OPERAND_LOCAL:
                if (pv_decode_uint(&arg) >= sig.n_state) {
                    return at("local slot beyond n_state", offset);
                }
                break;
            case PV_BC_OPERAND_IN_OPCODE:
                // These families hold the slot in the opcode itself: base + 3 means slot 3 and
                // needs n_state of at least 4. Other opcodes with built-in operands get no check
                // here.
                if ((info.base == PV_BC_LOAD_FAST_MULTI || info.base == PV_BC_STORE_FAST_MULTI) &&
                    (size_t)(op - info.base) >= sig.n_state) {
                    return at("local slot beyond n_state", offset);
                }
                break;
            case PV_BC_OPERAND_JUMP_SIGNED:
            case PV_BC_OPERAND_JUMP:
            case PV_BC_OPERAND_UNWIND: {
                int32_t jump = pv_decode_jump(&arg, info.operand != PV_BC_OPERAND_JUMP);
                if (info.operand == PV_BC_OPERAND_UNWIND) {
                    arg++;  // the count byte: the offset counts from after it
                }
                // Jumps are relative to the end of the operand, where decoding left arg: ending at
                // offset 12 with a jump of -5 gives 7. The range tests come first because they
                // guard the index into starts.
                int64_t target = (int64_t)(arg - p.opcodes) + jump;
                if (target < 0 || target >= (int64_t)bc_len || !starts[(size_t)target]) {
                    return at("jump to no instruction", offset);
                }
                break;
            }
            default:
                break;
        }
        ip += pv_bc_opcode_len(ip);
    }
    // Children use the same module tables. Each level adds its prefix, so a nested fault reads as
    // a path such as "child 0: child 2: ...".
    for (size_t i = 0; i < rc->n_children; i++) {
        std::string fault = check_one(rc->children[i], tables, depth + 1);
        if (!fault.empty()) {
            return "child " + std::to_string(i) + ": " + fault;
        }
    }
    return "";
}

}  // namespace

// Derives the table limits from the block's layout, then checks the tree from its root. The qstr
// count is the distance between the two pointers, so the order of the tables is tested before
// subtracting.
std::string check_raw_code_tree(const pv_raw_code_t *module_rc, const pv_module_context_t *context) {
    // The compiler allocates both tables in one block, the qstrs first.
    const uint8_t *qstrs = (const uint8_t *)context->constants.qstr_table;
    const uint8_t *objs = (const uint8_t *)context->constants.obj_table;
    if (qstrs == nullptr || objs < qstrs) {
        return "module tables missing";
    }
    Tables tables;
    tables.n_qstr = (size_t)(objs - qstrs) / sizeof(qstr_short_t);
    size_t block = gc_nbytes(qstrs);
    // Unused room at the end of the block counts too: 48 bytes left with four-byte objects allow
    // 12 constants even if fewer were stored. The comparison keeps the unsigned subtraction from
    // wrapping.
    tables.n_obj_max = block > (size_t)(objs - qstrs) ? (block - (size_t)(objs - qstrs)) / sizeof(pv_obj_t) : 0;
    return check_one(module_rc, tables, 0);
}

namespace {

// Gives the type name, plus the first argument when that is a string.
std::string describe(pv_obj_t exc) {
    std::string out = qstr_str(pv_obj_get_type_name(exc));
    pv_obj_exception_t *e = pv_obj_exception_get_native(exc);
    if (e->args != nullptr && e->args->len > 0 && pv_obj_is_str(e->args->items[0])) {
        size_t len;
        const char *s = pv_obj_str_get_data(e->args->items[0], &len);
        out += ": " + std::string(s, len);
    }
    return out;
}

std::string check_exception(pv_obj_t exc) {
    // Running out of memory is an accepted outcome at any point, so it skips the traceback rule
    // below.
    if (pv_obj_exception_match(exc, &pv_type_MemoryError)) {
        return "";
    }
    // NotImplementedError: the one unsupported construct, a \N{...} escape.
    if (!pv_obj_exception_match(exc, &pv_type_SyntaxError) && !pv_obj_exception_match(exc, &pv_type_RuntimeError) &&
        !pv_obj_exception_match(exc, &pv_type_NotImplementedError)) {
        return "raised " + describe(exc);
    }
    size_t n, *tb;
    pv_obj_exception_get_traceback(exc, &n, &tb);
    // One entry takes three values, the second being the line. The count is tested first, so tb[1]
    // is read only when it exists.
    if (n != 3 || tb[1] == 0) {
        return describe(exc) + " without exactly one traceback entry with a line";
    }
    return "";
}

}  // namespace

// Returns an empty string when the source compiles to sound code or is refused in an accepted way.
// A raise in the lexer, parser or compiler returns control to nlr_push with a nonzero result, and
// the else branch then judges the exception.
std::string compile_and_check(const uint8_t *src, size_t len, pv_parse_input_kind_t kind, bool is_repl) {
    std::string verdict;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr file = qstr_from_str("fuzz.py");
        pv_lexer_t *lex = pv_lexer_new_from_str_len(file, (const char *)src, len, 0);
        pv_parse_tree_t tree = pv_parse(lex, kind);
        pv_module_context_t context = {};
        pv_raw_code_t *rc = pv_compile_to_raw_code(&tree, file, is_repl, &context);
        // The check runs inside the protected region, while context still holds the tables it
        // reads.
        verdict = check_raw_code_tree(rc, &context);
        nlr_pop();
    } else {
        verdict = check_exception(PV_OBJ_FROM_PTR(nlr.ret_val));
    }
    return verdict;
}

}  // namespace compile_check
