// The .pvy loader: reads the header, the qstr and constant tables and the raw-code tree
// from a byte reader. Every code block is checked before it becomes a raw code: the
// prelude must fit inside it, and each instruction must be known, end inside the code,
// index only existing qstrs, constants, children and local slots, and jump only to the
// start of an instruction. Anything else is "incompatible .pvy file", so the
// interpreter never reads past the tables or the code of a damaged file.
#include "py/persistentcode.h"

#include <string.h>

#include "py/bc.h"
#include "py/malloc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/scope.h"
#include "py/unicode.h"

namespace {

// Counts a file may give. They keep every size computed from them inside 32 bits and
// are far above what the compiler produces for one module.
constexpr uint32_t MAX_TABLE_ENTRIES = 0x10000;  // qstrs, constants
constexpr uint32_t MAX_TUPLE_ITEMS = 0x10000;
constexpr uint32_t MAX_CHILDREN = 0xFFFF;        // pv_raw_code_t.n_children is 16 bits
constexpr uint32_t MAX_STATE = 0x10000;          // state words of one activation
constexpr uint32_t MAX_EXC_STACK = 0x1000;
// The signature decoder shifts every field into 32 bits; past this many bytes the
// state count's bits would be shifted out.
constexpr size_t MAX_SIGNATURE_BYTES = 15;

[[noreturn]] void raise_incompatible() {
    pv_raise_ValueError(PV_ERROR_TEXT("incompatible .pvy file"));
}

// ---- reading the file --------------------------------------------------------------------

struct loader_t {
    pv_reader_t *reader;
    uint32_t n_qstr;
    uint32_t n_obj;
};

// Closes the reader when an exception leaves the loader (and on the normal path).
struct reader_closer_t {
    nlr_jump_callback_node_t node;
    pv_reader_t *reader;
};

void close_reader(nlr_jump_callback_node_t *node) {
    pv_reader_t *reader = ((reader_closer_t *)node)->reader;
    reader->close(reader->data);
}

// End of input inside a file is a malformed file: it never reads as data.
uint8_t read_byte(loader_t *ld) {
    pv_uint_t b = ld->reader->readbyte(ld->reader->data);
    if (b == PV_READER_EOF) {
        raise_incompatible();
    }
    return (uint8_t)b;
}

void read_bytes(loader_t *ld, uint8_t *buf, size_t len) {
    while (len-- > 0) {
        *buf++ = read_byte(ld);
    }
}

uint32_t read_uint(loader_t *ld) {
    uint32_t v = 0;
    for (unsigned i = 0; i < PV_ENCODE_UINT_MAX_BYTES; i++) {
        uint8_t b = read_byte(ld);
        if (v >> (32 - 7)) {
            raise_incompatible();  // more than 32 bits
        }
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            return v;
        }
    }
    raise_incompatible();
}

// len bytes into a new pointer-free block (with a NUL after them); the caller frees it.
char *read_text(loader_t *ld, size_t len) {
    char *text = m_new_data(char, len + 1);
    read_bytes(ld, (uint8_t *)text, len);
    text[len] = '\0';
    return text;
}

qstr load_qstr(loader_t *ld) {
    uint32_t v = read_uint(ld);
    if (v & 1) {
        // A fixed qstr: its number is the same in every build.
        uint32_t q = v >> 1;
        if (q == PV_QSTRnull || q >= PV_QSTRnumber_of_static) {
            raise_incompatible();
        }
        return (qstr)q;
    }
    size_t len = v >> 1;
    if (len > QSTR_MAX_LEN) {
        raise_incompatible();
    }
    char *text = read_text(ld, len);
    read_byte(ld);  // terminator
    if (!utf8_check((const uint8_t *)text, len)) {
        raise_incompatible();
    }
    qstr q = qstr_from_strn(text, len);
    m_del(char, text, len + 1);
    return q;
}

pv_obj_t load_obj(loader_t *ld, unsigned depth) {
    uint8_t kind = read_byte(ld);
    switch (kind) {
        case PV_PERSISTENT_OBJ_NONE:
            return pv_const_none;
        case PV_PERSISTENT_OBJ_FALSE:
            return pv_const_false;
        case PV_PERSISTENT_OBJ_TRUE:
            return pv_const_true;
        case PV_PERSISTENT_OBJ_ELLIPSIS:
            return pv_const_ellipsis;
        case PV_PERSISTENT_OBJ_TUPLE: {
            uint32_t n = read_uint(ld);
            if (n > MAX_TUPLE_ITEMS || depth >= PV_PERSISTENT_MAX_NESTING) {
                raise_incompatible();
            }
            pv_obj_t tuple = pv_obj_new_tuple(n, nullptr);
            pv_obj_tuple_t *t = (pv_obj_tuple_t *)PV_OBJ_TO_PTR(tuple);
            for (uint32_t i = 0; i < n; i++) {
                t->items[i] = load_obj(ld, depth + 1);
            }
            return tuple;
        }
        case PV_PERSISTENT_OBJ_STR:
        case PV_PERSISTENT_OBJ_BYTES:
        case PV_PERSISTENT_OBJ_INT:
        case PV_PERSISTENT_OBJ_FLOAT:
        case PV_PERSISTENT_OBJ_COMPLEX:
            break;
        default:
            raise_incompatible();
    }
    size_t len = read_uint(ld);
    char *text = read_text(ld, len);
    pv_obj_t obj;
    if (kind == PV_PERSISTENT_OBJ_STR || kind == PV_PERSISTENT_OBJ_BYTES) {
        read_byte(ld);  // terminator
        if (kind == PV_PERSISTENT_OBJ_BYTES) {
            obj = len == 0 ? pv_const_empty_bytes : pv_obj_new_bytes((const uint8_t *)text, len);
        } else {
            if (!utf8_check((const uint8_t *)text, len)) {
                raise_incompatible();
            }
            obj = pv_obj_new_str_copy(&pv_type_str, (const uint8_t *)text, len);
        }
    } else if (kind == PV_PERSISTENT_OBJ_INT) {
        obj = pv_parse_num_integer(text, len, 10, nullptr);
    } else {
        obj = pv_parse_num_decimal(text, len, kind == PV_PERSISTENT_OBJ_COMPLEX, kind == PV_PERSISTENT_OBJ_COMPLEX,
                                   nullptr);
    }
    m_del(char, text, len + 1);
    return obj;
}

// ---- checking a code block ---------------------------------------------------------------

// A bounded view of a code block: every read past `end` refuses the file.
struct code_cursor_t {
    const uint8_t *p;
    const uint8_t *end;
};

uint8_t code_byte(code_cursor_t *c) {
    if (c->p >= c->end) {
        raise_incompatible();
    }
    return *c->p++;
}

// Skips a run of at most max_bytes bytes whose last one has bit 7 clear (the shape of
// var-ints and of the prelude's packed fields); returns where it starts.
const uint8_t *code_skip_packed(code_cursor_t *c, size_t max_bytes) {
    const uint8_t *start = c->p;
    for (size_t n = 0;; n++) {
        if (n == max_bytes) {
            raise_incompatible();
        }
        if (!(code_byte(c) & 0x80)) {
            return start;
        }
    }
}

uint32_t code_uint(code_cursor_t *c) {
    const uint8_t *p = code_skip_packed(c, PV_ENCODE_UINT_MAX_BYTES);
    return pv_decode_uint(&p);
}

void code_index(code_cursor_t *c, uint32_t limit) {
    if (code_uint(c) >= limit) {
        raise_incompatible();
    }
}

// A jump operand: one byte, or two when the first has bit 7 set.
int32_t code_jump(code_cursor_t *c, bool is_signed) {
    const uint8_t *p = c->p;
    if (code_byte(c) & 0x80) {
        code_byte(c);
    }
    return pv_decode_jump(&p, is_signed);
}

// Whether control never passes from the opcode to the next instruction: the last
// instruction of a code block must be one of these.
bool ends_flow(uint8_t op) {
    return op == PV_BC_RETURN_VALUE || op == PV_BC_JUMP || op == PV_BC_UNWIND_JUMP || op == PV_BC_POP_EXCEPT_JUMP ||
           op == PV_BC_RAISE_LAST || op == PV_BC_RAISE_OBJ || op == PV_BC_RAISE_FROM;
}

// A function made without defaults must not ask for any: argument binding would read
// default values that were never given.
void check_child_without_defaults(const pv_raw_code_t *child) {
    const uint8_t *ip = child->fun_data;
    pv_bc_signature_t sig;
    pv_bc_decode_signature(&ip, &sig);
    if (sig.n_def_pos_args != 0 || (sig.scope_flags & PV_SCOPE_HAS_KW_DEFAULTS)) {
        raise_incompatible();
    }
}

// The counts of the building, unpacking and call instructions: what they take from or
// put on the value stack must fit in the state. (The stack depth itself is not
// followed through the code; these bounds only refuse counts no code could have.)
void check_count(uint8_t op, uint32_t n, const pv_bc_signature_t *sig) {
    uint32_t words;
    switch (op) {
        case PV_BC_BUILD_SLICE:
            words = n == 2 || n == 3 ? n : UINT32_MAX;
            break;
        case PV_BC_STORE_COMP:
            words = (n & 3) > PV_BC_STORE_COMP_SET ? UINT32_MAX : n >> 2;
            break;
        case PV_BC_UNPACK_EX:
            words = n > 0xFFFF ? UINT32_MAX : (n & 0xFF) + (n >> 8) + 1;
            break;
        case PV_BC_CALL_FUNCTION:
        case PV_BC_CALL_FUNCTION_VAR_KW:
        case PV_BC_CALL_METHOD:
        case PV_BC_CALL_METHOD_VAR_KW:
            words = n > 0xFFFF ? UINT32_MAX : (n & 0xFF) + 2 * (n >> 8);
            break;
        case PV_BC_BUILD_MAP:
            return;  // a size hint only
        default:
            words = n;  // BUILD_TUPLE, BUILD_LIST, BUILD_SET, UNPACK_SEQUENCE
            break;
    }
    if (words > sig->n_state) {
        raise_incompatible();
    }
}

// Checks one instruction's operands (c past the opcode) and leaves c after them.
void check_operands(const loader_t *ld, code_cursor_t *c, uint8_t op, const pv_bc_signature_t *sig,
                    pv_raw_code_t *const *children, size_t n_children) {
    const pv_bc_opcode_info_t &info = pv_bc_opcode_get_info(op);
    switch (info.operand) {
        case PV_BC_OPERAND_NONE:
            break;
        case PV_BC_OPERAND_QSTR:
            code_index(c, ld->n_qstr);
            break;
        case PV_BC_OPERAND_OBJ:
            code_index(c, ld->n_obj);
            break;
        case PV_BC_OPERAND_CHILD:
        case PV_BC_OPERAND_CHILD_N: {
            uint32_t child = code_uint(c);
            if (child >= n_children) {
                raise_incompatible();
            }
            if (op == PV_BC_MAKE_FUNCTION || op == PV_BC_MAKE_CLOSURE) {
                check_child_without_defaults(children[child]);
            }
            if (info.operand == PV_BC_OPERAND_CHILD_N && code_byte(c) > sig->n_state) {
                raise_incompatible();  // more closed-over values than the stack can hold
            }
            break;
        }
        case PV_BC_OPERAND_LOCAL:
            code_index(c, sig->n_state);
            break;
        case PV_BC_OPERAND_UINT:
            check_count(op, code_uint(c), sig);
            break;
        case PV_BC_OPERAND_SINT: {
            const uint8_t *p = code_skip_packed(c, PV_ENCODE_UINT_MAX_BYTES);
            int32_t v = pv_decode_sint(&p);
            // Must be a small int of this system.
            if (v < -(int32_t)(1 << (PV_PERSISTENT_SMALL_INT_BITS - 1)) ||
                v >= (int32_t)(1 << (PV_PERSISTENT_SMALL_INT_BITS - 1))) {
                raise_incompatible();
            }
            break;
        }
        case PV_BC_OPERAND_JUMP_SIGNED:
        case PV_BC_OPERAND_JUMP:
            code_jump(c, info.operand == PV_BC_OPERAND_JUMP_SIGNED);
            // A block needs a slot of the exception stack.
            if (op >= PV_BC_SETUP_WITH && op <= PV_BC_SETUP_FINALLY && sig->n_exc_stack == 0) {
                raise_incompatible();
            }
            break;
        case PV_BC_OPERAND_UNWIND:
            code_jump(c, true);
            if ((code_byte(c) & PV_BC_UNWIND_DEPTH_MASK) > sig->n_exc_stack) {
                raise_incompatible();
            }
            break;
        case PV_BC_OPERAND_IN_OPCODE:
            if ((info.base == PV_BC_LOAD_FAST_MULTI || info.base == PV_BC_STORE_FAST_MULTI) &&
                (uint32_t)(op - info.base) >= sig->n_state) {
                raise_incompatible();
            }
            break;
        case PV_BC_OPERAND_UNUSED:
            raise_incompatible();
    }
}

// Checks fun_data (len bytes) against the module's tables and the raw code's children;
// returns its signature.
void check_code(const loader_t *ld, const uint8_t *code, size_t len, pv_raw_code_t *const *children,
                size_t n_children, pv_bc_signature_t *sig) {
    code_cursor_t c = {code, code + len};

    // Prelude: signature and sizes, decoded once their extent is known.
    const uint8_t *ip = code_skip_packed(&c, MAX_SIGNATURE_BYTES);
    pv_bc_decode_signature(&ip, sig);
    ip = code_skip_packed(&c, PV_BC_SIZES_MAX_BYTES);
    uint32_t n_info, n_cell;
    pv_bc_decode_sizes(&ip, &n_info, &n_cell);
    uint32_t n_params = sig->n_pos_args + sig->n_kwonly_args;
    uint32_t n_star = ((sig->scope_flags & PV_SCOPE_HAS_VARARGS) ? 1 : 0) +
                      ((sig->scope_flags & PV_SCOPE_HAS_VARKW) ? 1 : 0);
    if (sig->n_state > MAX_STATE || sig->n_exc_stack > MAX_EXC_STACK || sig->n_def_pos_args > sig->n_pos_args ||
        n_params + n_star > sig->n_state) {
        raise_incompatible();
    }
    size_t left = (size_t)(c.end - c.p);
    // The bytecode follows the source info and the cells and is never empty.
    if (n_info >= left || n_cell >= left - n_info) {
        raise_incompatible();
    }

    // Source info: the simple name and the parameter names (the line table is free-form).
    code_cursor_t info = {c.p, c.p + n_info};
    code_index(&info, ld->n_qstr);
    for (uint32_t i = 0; i < n_params; i++) {
        code_index(&info, ld->n_qstr);
    }
    c.p += n_info;
    for (uint32_t i = 0; i < n_cell; i++) {
        if (code_byte(&c) >= sig->n_state) {
            raise_incompatible();
        }
    }

    // First walk: operands, and where instructions start.
    const uint8_t *opcodes = c.p;
    size_t code_len = (size_t)(c.end - opcodes);
    uint8_t *starts = m_new_data(uint8_t, (code_len + 7) / 8);
    memset(starts, 0, (code_len + 7) / 8);
    uint8_t op = 0;
    while (c.p < c.end) {
        size_t at = (size_t)(c.p - opcodes);
        starts[at / 8] |= (uint8_t)(1 << (at % 8));
        op = code_byte(&c);
        check_operands(ld, &c, op, sig, children, n_children);
    }
    if (!ends_flow(op)) {
        raise_incompatible();
    }

    // Second walk: every jump lands on an instruction.
    for (const uint8_t *p = opcodes; p < c.end; p += pv_bc_opcode_len(p)) {
        pv_bc_operand_kind_t kind = pv_bc_opcode_get_info(*p).operand;
        if (kind != PV_BC_OPERAND_JUMP && kind != PV_BC_OPERAND_JUMP_SIGNED && kind != PV_BC_OPERAND_UNWIND) {
            continue;
        }
        const uint8_t *operand = p + 1;
        int32_t offset = pv_decode_jump(&operand, kind != PV_BC_OPERAND_JUMP);
        if (kind == PV_BC_OPERAND_UNWIND) {
            operand++;
        }
        int64_t target = (int64_t)(operand - opcodes) + offset;
        if (target < 0 || target >= (int64_t)code_len || !(starts[target / 8] & (1 << (target % 8)))) {
            raise_incompatible();
        }
    }
    m_del(uint8_t, starts, (code_len + 7) / 8);
}

pv_raw_code_t *load_raw_code(loader_t *ld, unsigned depth) {
    if (depth >= PV_PERSISTENT_MAX_NESTING) {
        raise_incompatible();
    }
    uint32_t kind_len = read_uint(ld);
    if ((kind_len & 3) != PV_PERSISTENT_KIND_BYTECODE) {
        raise_incompatible();
    }
    size_t len = kind_len >> 3;
    uint8_t *fun_data = (uint8_t *)read_text(ld, len);
    pv_raw_code_t **children = nullptr;
    size_t n_children = 0;
    if (kind_len & 4) {
        n_children = read_uint(ld);
        if (n_children > MAX_CHILDREN) {
            raise_incompatible();
        }
        if (n_children > 0) {
            children = m_new0(pv_raw_code_t *, n_children);
        }
        for (size_t i = 0; i < n_children; i++) {
            children[i] = load_raw_code(ld, depth + 1);
        }
    }
    pv_bc_signature_t sig;
    check_code(ld, fun_data, len, children, n_children, &sig);
    pv_raw_code_t *rc = pv_emit_glue_new_raw_code();
    pv_emit_glue_assign_bytecode(rc, fun_data, len, children, n_children, (uint16_t)sig.scope_flags);
    return rc;
}

void check_header(const uint8_t *header) {
    if (header[0] == PV_PERSISTENT_MAGIC_PLOVI) {
        pv_raise_ValueError(PV_ERROR_TEXT("Plovi .pvy file; use Tessaly pvy-cross"));
    }
    uint8_t arch = (header[2] >> PV_PERSISTENT_FEATURE_ARCH_SHIFT) & 0x2F;
    if (header[0] != PV_PERSISTENT_MAGIC || header[1] != PV_PERSISTENT_VERSION ||
        (arch != 0 && (header[2] & 3) != 3) || header[3] > PV_PERSISTENT_SMALL_INT_BITS) {
        raise_incompatible();
    }
    if (arch != 0) {
        pv_raise_ValueError(PV_ERROR_TEXT("native code in .pvy unsupported"));
    }
    if (header[2] & 0x40) {
        raise_incompatible();
    }
}

}  // namespace

void pv_raw_code_load(pv_reader_t *reader, pv_compiled_module_t *cm) {
    reader_closer_t closer;
    closer.reader = reader;
    nlr_push_jump_callback(&closer.node, close_reader);

    loader_t ld = {reader, 0, 0};
    uint8_t header[4];
    read_bytes(&ld, header, sizeof(header));
    check_header(header);

    ld.n_qstr = read_uint(&ld);
    ld.n_obj = read_uint(&ld);
    // Entry 0 names the source file in tracebacks: there is always one.
    if (ld.n_qstr == 0 || ld.n_qstr > MAX_TABLE_ENTRIES || ld.n_obj > MAX_TABLE_ENTRIES) {
        raise_incompatible();
    }
    // Both tables in one block, as the compiler makes them: qstrs (rounded up to whole
    // words), then objects.
    size_t qstr_bytes = PV_ALIGN_UP(ld.n_qstr * sizeof(qstr_short_t), sizeof(pv_obj_t));
    uint8_t *block = (uint8_t *)m_malloc(qstr_bytes + ld.n_obj * sizeof(pv_obj_t));
    pv_module_constants_t *constants = &cm->context->constants;
    constants->qstr_table = (qstr_short_t *)block;
    constants->obj_table = (pv_obj_t *)(block + qstr_bytes);
    for (uint32_t i = 0; i < ld.n_qstr; i++) {
        constants->qstr_table[i] = (qstr_short_t)load_qstr(&ld);
    }
    for (uint32_t i = 0; i < ld.n_obj; i++) {
        constants->obj_table[i] = load_obj(&ld, 0);
    }
    cm->rc = load_raw_code(&ld, 0);

    nlr_pop_jump_callback(true);
}

void pv_raw_code_load_file(qstr filename, pv_compiled_module_t *cm) {
    pv_reader_t reader;
    pv_reader_new_file(&reader, filename);
    pv_raw_code_load(&reader, cm);
}
