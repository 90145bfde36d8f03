// Writes a compiled module as a .pvy file: header, qstr table (fixed qstrs by number,
// others as text), constant table, then the raw-code tree with each code block copied
// byte for byte.
#include "tools/pvy-cross/pvy_writer.h"

#include <algorithm>

#include "py/bc.h"
#include "py/obj.h"
#include "py/objcomplex.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/persistentcode.h"
#include "py/print.h"
#include "py/qstr.h"

namespace pvy {
namespace {

// Appends v in the variable-length form of pv_encode_uint, which returns how many bytes of buf it
// filled; only those are copied.
void put_uint(std::string &out, uint32_t v) {
    uint8_t buf[PV_ENCODE_UINT_MAX_BYTES];
    size_t n = pv_encode_uint(buf, v);
    out.append(reinterpret_cast<const char *>(buf), n);
}

// The length goes first, so data may contain zero bytes and needs no terminator. Callers that want
// a trailing zero add it themselves, outside the counted length.
void put_text(std::string &out, const void *data, size_t len) {
    put_uint(out, static_cast<uint32_t>(len));
    out.append(static_cast<const char *>(data), len);
}

// Print callback for printed(): data is the std::string being built, and each piece of output is
// added to its end.
void append_printed(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

std::string printed(pv_obj_t o, pv_print_kind_t kind) {
    std::string text;
    pv_print_t print = {&text, append_printed};
    pv_obj_print_helper(&print, o, kind);
    return text;
}

// The highest qstr and constant index the code uses, over the whole tree.
struct table_use_t {
    uint32_t n_qstr = 1;  // entry 0, the source file name, is always there
    uint32_t n_obj = 0;
};

// Turns an index into a table size: index 4 needs entries 0 to 4, so n_qstr becomes at least 5.
// The maximum never shrinks, so the order of visits doesn't matter.
void note_qstr(table_use_t &use, uint32_t index) {
    use.n_qstr = std::max(use.n_qstr, index + 1);
}

// Collects qstr indices from the block name, the argument names and the opcode operands, and
// constant indices from the operands, then recurses into the children. One use is shared by the
// whole tree because all its raw codes index the same two tables.
void scan_code(const pv_raw_code_t *rc, table_use_t &use) {
    pv_bc_prelude_t prelude;
    pv_bc_prelude_decode(rc->fun_data, &prelude);
    note_qstr(use, prelude.qstr_block_name_idx);
    const uint8_t *names = prelude.arg_names;
    for (uint32_t i = 0; i < prelude.sig.n_pos_args + prelude.sig.n_kwonly_args; i++) {
        note_qstr(use, pv_decode_uint(&names));
    }
    const uint8_t *end = rc->fun_data + rc->fun_data_len;
    // The step comes from the opcode's own length. Operands are decoded through a separate
    // pointer, so reading one doesn't move ip.
    for (const uint8_t *ip = prelude.opcodes; ip < end; ip += pv_bc_opcode_len(ip)) {
        pv_bc_operand_kind_t kind = pv_bc_opcode_get_info(*ip).operand;
        const uint8_t *operand = ip + 1;
        if (kind == PV_BC_OPERAND_QSTR) {
            note_qstr(use, pv_decode_uint(&operand));
        } else if (kind == PV_BC_OPERAND_OBJ) {
            use.n_obj = std::max(use.n_obj, pv_decode_uint(&operand) + 1);
        }
    }
    for (size_t i = 0; i < rc->n_children; i++) {
        scan_code(rc->children[i], use);
    }
}

// The low bit of the first number tells the two forms apart. Fixed qstr 5 is written as 11, with
// nothing after it; a five-byte text is written as 10, then its bytes and a zero that the length
// leaves out.
void put_qstr(std::string &out, qstr q) {
    if (q < PV_QSTRnumber_of_static) {
        put_uint(out, (static_cast<uint32_t>(q) << 1) | 1);
        return;
    }
    size_t len;
    const uint8_t *data = qstr_data(q, &len);
    put_uint(out, static_cast<uint32_t>(len) << 1);
    out.append(reinterpret_cast<const char *>(data), len);
    out.push_back('\0');
}

// Writes a type tag, then any payload; the four singletons are matched by identity and are just
// the tag. Tuples recurse, so an unsupported item at any depth throws.
void put_obj(std::string &out, pv_obj_t o) {
    if (o == pv_const_none) {
        out.push_back(PV_PERSISTENT_OBJ_NONE);
    } else if (o == pv_const_false) {
        out.push_back(PV_PERSISTENT_OBJ_FALSE);
    } else if (o == pv_const_true) {
        out.push_back(PV_PERSISTENT_OBJ_TRUE);
    } else if (o == pv_const_ellipsis) {
        out.push_back(PV_PERSISTENT_OBJ_ELLIPSIS);
    } else if (pv_obj_is_str(o) || pv_obj_is_type(o, &pv_type_bytes)) {
        size_t len;
        const char *data = pv_obj_str_get_data(o, &len);
        out.push_back(pv_obj_is_str(o) ? PV_PERSISTENT_OBJ_STR : PV_PERSISTENT_OBJ_BYTES);
        put_text(out, data, len);
        out.push_back('\0');
    } else if (pv_obj_is_small_int(o) || pv_obj_is_type(o, &pv_type_int)) {
        out.push_back(PV_PERSISTENT_OBJ_INT);
        std::string text = printed(o, PRINT_STR);
        put_text(out, text.data(), text.size());
    } else if (pv_obj_is_float(o)) {
        out.push_back(PV_PERSISTENT_OBJ_FLOAT);
        std::string text = printed(o, PRINT_REPR);
        put_text(out, text.data(), text.size());
    } else if (pv_obj_is_type(o, &pv_type_complex)) {
        pv_float_t real, imag;
        pv_obj_complex_get(o, &real, &imag);
        // Only the imaginary part is written, so the real part must be exactly +0.0. The sign test
        // is needed because -0.0 compares equal to 0 and would otherwise lose its sign.
        if (real != 0 || __builtin_signbit(real)) {
            throw write_error("complex constant with a real part");
        }
        out.push_back(PV_PERSISTENT_OBJ_COMPLEX);
        std::string text = printed(pv_obj_new_float(imag), PRINT_REPR) + "j";
        put_text(out, text.data(), text.size());
    } else if (pv_obj_is_type(o, &pv_type_tuple)) {
        size_t n;
        pv_obj_t *items;
        pv_obj_tuple_get(o, &n, &items);
        out.push_back(PV_PERSISTENT_OBJ_TUPLE);
        put_uint(out, static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; i++) {
            put_obj(out, items[i]);
        }
    } else {
        throw write_error("constant of type " + printed(PV_OBJ_FROM_PTR(pv_obj_get_type(o)), PRINT_STR) +
                          " cannot be saved");
    }
}

// Writes a parent before its children, depth first, in the order of the children array.
void put_raw_code(std::string &out, const pv_raw_code_t *rc) {
    if (rc->kind != PV_CODE_BYTECODE) {
        throw write_error("raw code without bytecode");
    }
    // The length sits above three low bits: bit 2 says that children follow, and the kind is below
    // it. With 20 bytes of code and children this is 160 + 4 = 164, before the kind is added.
    uint32_t kind_len = (rc->fun_data_len << 3) | (rc->n_children > 0 ? 4 : 0) | PV_PERSISTENT_KIND_BYTECODE;
    put_uint(out, kind_len);
    out.append(reinterpret_cast<const char *>(rc->fun_data), rc->fun_data_len);
    // The child count is written only when bit 2 was set above; the two conditions must stay the
    // same.
    if (rc->n_children > 0) {
        put_uint(out, rc->n_children);
        for (size_t i = 0; i < rc->n_children; i++) {
            put_raw_code(out, rc->children[i]);
        }
    }
}

}  // namespace

// The scan runs first because both table sizes precede the tables. Entries are written from 0
// without gaps, even ones no code uses, since the copied bytecode keeps its original indices. If a
// write_error is thrown, the partial output is dropped with the local string.
std::string write_module(const pv_module_context_t *context, const pv_raw_code_t *rc) {
    table_use_t use;
    scan_code(rc, use);
    std::string out;
    out.push_back(static_cast<char>(PV_PERSISTENT_MAGIC));
    out.push_back(PV_PERSISTENT_VERSION);
    out.push_back(0);  // no native code
    out.push_back(PV_PERSISTENT_SMALL_INT_BITS);
    put_uint(out, use.n_qstr);
    put_uint(out, use.n_obj);
    for (uint32_t i = 0; i < use.n_qstr; i++) {
        put_qstr(out, context->constants.qstr_table[i]);
    }
    for (uint32_t i = 0; i < use.n_obj; i++) {
        put_obj(out, context->constants.obj_table[i]);
    }
    put_raw_code(out, rc);
    return out;
}

}  // namespace pvy
