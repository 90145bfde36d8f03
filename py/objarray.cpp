// array.array, bytearray and memoryview: construction, printing, element and slice
// access, the operators, iteration, the buffer slot, append/extend and
// memoryview.cast; and the array module. See py/objarray.h for the storage rule that
// keeps memoryviews safe across resizes.
#include "py/objarray.h"

#include <string.h>

#include "py/binary.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

namespace {

// Decides how `free` is read throughout this code: in a memoryview it is a byte offset from
// `items` to the first element shown, while in an array or bytearray it counts unused element
// slots after `len`. Code that reads or sets `free` has to know which kind it holds.
bool is_memoryview(const pv_obj_array_t *o) {
    return o->base.type == &pv_type_memoryview;
}

// The element typecode without the memoryview's writable flag.
char elem_typecode(const pv_obj_array_t *o) {
    return (char)(o->typecode & ~PV_OBJ_ARRAY_TYPECODE_FLAG_RW);
}

// Native ('@') sizes are used, so the width of an element follows the platform's C types. The
// writable flag is stripped first because the size lookup expects a plain typecode.
size_t elem_size(const pv_obj_array_t *o) {
    return pv_binary_get_size('@', elem_typecode(o), nullptr);
}

// n elements of size bytes; a count beyond the address space is a memory error, not a
// wrapped (too small) block.
size_t elems_bytes(size_t n, size_t size) {
    // Dividing the limit avoids the overflow it tests for. With a 64-bit size_t and size 4, n =
    // 2^62 exceeds SIZE_MAX / 4 and is refused, where the plain product would wrap to 0. The test
    // for size 0 prevents a division by zero.
    if (size != 0 && n > SIZE_MAX / size) {
        m_malloc_fail(SIZE_MAX);
    }
    return n * size;
}

// memcpy for byte counts that may be 0 with a null block (an empty array has none).
void copy_bytes(void *dest, const void *src, size_t n) {
    if (n != 0) {
        memcpy(dest, src, n);
    }
}

void move_bytes(void *dest, const void *src, size_t n) {
    if (n != 0) {
        memmove(dest, src, n);
    }
}

// Compares before adding, since a wrapped sum would look like a small, valid count.
size_t checked_add(size_t a, size_t b) {
    if (a > SIZE_MAX - b) {
        m_malloc_fail(SIZE_MAX);
    }
    return a + b;
}

// The start of element `index` of the storage (a memoryview's offset not included).
uint8_t *elem_ptr(const pv_obj_array_t *o, size_t index) {
    return (uint8_t *)o->items + index * elem_size(o);
}

// Where an empty array's (absent) elements are said to be, so that buffer users never
// see a null pointer; nothing is ever read or written there.
uint8_t no_items[1];

// The first element a memoryview shows (or an array's first element).
uint8_t *first_elem(const pv_obj_array_t *o) {
    if (o->items == nullptr) {
        return no_items;
    }
    return (uint8_t *)o->items + (is_memoryview(o) ? o->free : 0);
}

// For arrays and bytearrays only: on a memoryview this would overwrite the byte offset.
void set_free(pv_obj_array_t *o, size_t spare) {
    // Spare slots beyond what the field holds are simply forgotten (never used).
    o->free = spare > PV_OBJ_ARRAY_FREE_MAX ? PV_OBJ_ARRAY_FREE_MAX : spare;
}

pv_obj_array_t *array_new(const pv_obj_type_t *type, char typecode, size_t n) {
    if (typecode == 'x') {
        pv_raise_ValueError(PV_ERROR_TEXT("bad typecode"));
    }
    // The byte count is checked before anything is allocated, so an impossible length leaves no
    // half-built object behind.
    size_t bytes = elems_bytes(n, pv_binary_get_size('@', typecode, nullptr));
    pv_obj_array_t *o = pv_obj_malloc(pv_obj_array_t, type);
    o->typecode = (uint8_t)typecode;
    o->free = 0;
    o->len = n;
    // A zero-length array owns no block at all. That is why the copy helpers accept a null pointer
    // with a count of 0 and why first_elem() has a substitute address.
    o->items = bytes == 0 ? nullptr : m_malloc_without_collect(bytes);
    // The zero fill is relied on elsewhere: pv_obj_new_bytearray_of_zeros() does nothing further,
    // and array_construct() may leave the end of the block unwritten when an iterable yields fewer
    // items than its length promised.
    if (bytes != 0) {
        memset(o->items, 0, bytes);
    }
    return o;
}

const pv_obj_type_t *type_for_typecode(char typecode) {
    return typecode == BYTEARRAY_TYPECODE ? &pv_type_bytearray : &pv_type_array;
}

// Makes room for at least `extra` elements after len. The block grows in place when
// it can; otherwise a new block takes the elements and the old one is left to the
// collector (a memoryview may still refer to it). New space is zeroed.
void array_reserve(pv_obj_array_t *o, size_t extra, size_t spare) {
    // Enough spare slots means no work, and `spare` is ignored. `spare` only adds to a block that
    // has to grow anyway; it is not a minimum the caller can count on.
    if (o->free >= extra) {
        return;
    }
    size_t size = elem_size(o);
    // Spare slots count as old content, so the zeroing below starts after them and a moved block
    // carries them along.
    size_t old_bytes = elems_bytes(o->len + o->free, size);
    size_t new_n = checked_add(checked_add(o->len, extra), spare);
    size_t new_bytes = elems_bytes(new_n, size);
    // The false argument forbids moving the block. Were the realloc allowed to move it, the old
    // block could be released while a memoryview still points into it. When in-place growth fails,
    // nothing here frees the old block, so such a view goes on reading the old elements and no
    // longer follows the array.
    void *grown = o->items != nullptr ? m_realloc_maybe(o->items, new_bytes, false) : nullptr;
    if (grown == nullptr) {
        grown = m_malloc_without_collect(new_bytes);
        copy_bytes(grown, o->items, old_bytes);
    }
    memset((uint8_t *)grown + old_bytes, 0, new_bytes - old_bytes);
    o->items = grown;
    set_free(o, new_n - o->len);
}

// Appends n raw elements from src, which may lie inside this array's own storage.
void array_append_raw(pv_obj_array_t *o, const void *src, size_t n) {
    // `src` is raw memory already in this array's element format, and n counts elements, not
    // bytes. Appending an array to itself ends up here with `src` equal to the start of its own
    // block.
    size_t size = elem_size(o);
    size_t bytes = elems_bytes(n, size);
    // A source inside the block survives in-place growth and, after a move, stays
    // valid in the old block; memmove covers overlap with the new tail.
    if (o->free < n) {
        array_reserve(o, n, 0);
    }
    if (bytes != 0) {
        memmove(elem_ptr(o, o->len), src, bytes);
    }
    o->len += n;
    set_free(o, o->free - n);
}

bool is_array_like(pv_obj_t o) {
    return pv_obj_is_type(o, &pv_type_array) || pv_obj_is_type(o, &pv_type_bytearray) ||
           pv_obj_is_type(o, &pv_type_memoryview);
}

// The shared construction: copy a buffer, or fill from an iterable.
pv_obj_t array_construct(char typecode, pv_obj_t initializer) {
    pv_buffer_info_t bufinfo;
    // Raw bytes are copied only for a bytearray target or a bytes/bytearray source. Anything else,
    // another array included, is iterated so that each value is converted: building typecode 'i'
    // from an array of 'h' keeps the numbers rather than pairing up their bytes.
    if ((typecode == BYTEARRAY_TYPECODE || pv_obj_is_type(initializer, &pv_type_bytes) ||
         pv_obj_is_type(initializer, &pv_type_bytearray)) &&
        pv_get_buffer(initializer, &bufinfo, PV_BUFFER_READ)) {
        size_t size = pv_binary_get_size('@', typecode, nullptr);
        // The bytes must divide into whole elements: with 4-byte elements, 8 bytes give 2 elements
        // and 6 bytes raise ValueError.
        if (bufinfo.len % size != 0) {
            pv_raise_ValueError(PV_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        pv_obj_array_t *o = array_new(type_for_typecode(typecode), typecode, bufinfo.len / size);
        copy_bytes(o->items, bufinfo.buf, bufinfo.len);
        return PV_OBJ_FROM_PTR(o);
    }
    pv_obj_t len_in = pv_obj_len_maybe(initializer);
    // The length is only a hint for the first allocation. An iterable without one, such as a
    // generator, starts at 0 and has every item appended.
    size_t n = len_in == PV_OBJ_NULL ? 0 : (size_t)pv_obj_get_int(len_in);
    pv_obj_array_t *o = array_new(type_for_typecode(typecode), typecode, n);
    pv_obj_t self = PV_OBJ_FROM_PTR(o);
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iterable = pv_getiter(initializer, &iter_buf);
    size_t i = 0;
    pv_obj_t item;
    while ((item = pv_iternext(iterable)) != PV_OBJ_STOP_ITERATION) {
        // `i` is compared with the current `len`, which pv_obj_array_append() raises. If 2 items
        // were announced and 4 arrive, the first two fill slots 0 and 1, and the other two are
        // appended.
        if (i < o->len) {
            pv_binary_set_val_array(typecode, o->items, i++, item);
        } else {
            // More items than the length announced: they are appended.
            pv_obj_array_append(self, item);
            // Keeps `i` equal to `len` after an append. Without it the next item would see i < len
            // and overwrite the one just appended.
            i++;
        }
    }
    // If 5 items were announced and 3 came, `len` drops to 3 and 2 slots become spare. The block
    // is not shrunk.
    if (i < o->len) {
        // Fewer items than announced: the rest become spare slots.
        set_free(o, o->free + (o->len - i));
        o->len = i;
    }
    return self;
}

// ---- constructors ------------------------------------------------------------------------

pv_obj_t array_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type;
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(1, 2, false));
    const char *typecode_str = pv_obj_str_get_str(args[0]);
    // Only the first character of the typecode string counts. An empty string gives the
    // terminating 0, which is refused below, as is the internal bytearray code, so this
    // constructor cannot produce an array that passes for a bytearray.
    char typecode = typecode_str[0];
    if (typecode == BYTEARRAY_TYPECODE || typecode == 0) {
        pv_raise_ValueError(PV_ERROR_TEXT("bad typecode"));
    }
    if (n_args == 1) {
        return PV_OBJ_FROM_PTR(array_new(&pv_type_array, typecode, 0));
    }
    return array_construct(typecode, args[1]);
}

pv_obj_t bytearray_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type;
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 3, false));
    if (n_args == 0) {
        return pv_obj_new_bytearray(0, nullptr);
    }
    pv_obj_t first = args[0];
    // Integers are tested first because bytearray(5) means five zero bytes, not a one-element
    // array holding 5.
    if (pv_obj_is_small_int(first) || pv_obj_is_type(first, &pv_type_int)) {
        if (n_args != 1) {
            pv_raise_TypeError(PV_ERROR_TEXT("wrong number of arguments"));
        }
        pv_int_t n = pv_obj_get_int(first);
        if (n < 0) {
            pv_raise_ValueError(PV_ERROR_TEXT("negative count"));
        }
        return pv_obj_new_bytearray_of_zeros((size_t)n);
    }
    // A str needs an encoding argument to be accepted, but the argument's value is not looked at:
    // the bytes the str already stores are copied as they are.
    if (pv_obj_is_str(first)) {
        if (n_args == 1) {
            pv_raise_TypeError(PV_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const char *data = pv_obj_str_get_data(first, &len);
        return pv_obj_new_bytearray(len, data);
    }
    // Other buffers are copied byte for byte and other iterables are read item by item;
    // array_construct() makes that choice.
    return array_construct(BYTEARRAY_TYPECODE, first);
}

pv_obj_t memoryview_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type;
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(1, 1, false));
    pv_obj_t obj = args[0];
    pv_buffer_info_t bufinfo;
    pv_get_buffer_raise(obj, &bufinfo, PV_BUFFER_READ);
    if (pv_obj_is_subclass_fast(PV_OBJ_FROM_PTR(pv_obj_get_type(obj)), PV_OBJ_FROM_PTR(&pv_type_str))) {
        // A str may keep its text inside its own record's block, which the view's bare
        // pointer would not keep alive: view equal immutable bytes instead.
        obj = pv_obj_new_bytes((const uint8_t *)bufinfo.buf, bufinfo.len);
        pv_get_buffer_raise(obj, &bufinfo, PV_BUFFER_READ);
    }
    // This has to precede the general path: pv_obj_new_memoryview() sets the offset to 0 and would
    // take the already offset buffer address as `items`. Copying the record keeps the block's
    // start, the offset and the writable flag together.
    if (pv_obj_is_type(obj, &pv_type_memoryview)) {
        // Share the other view's block and offset, so both address the same elements.
        const pv_obj_array_t *src = (const pv_obj_array_t *)PV_OBJ_TO_PTR(obj);
        pv_obj_array_t *o = pv_obj_malloc(pv_obj_array_t, &pv_type_memoryview);
        *o = *src;
        return PV_OBJ_FROM_PTR(o);
    }
    size_t size = pv_binary_get_size('@', (char)bufinfo.typecode, nullptr);
    // The buffer's length is in bytes and a view's `len` is in elements, hence the division. The
    // view starts out read-only.
    pv_obj_t view = pv_obj_new_memoryview((uint8_t)bufinfo.typecode, bufinfo.len / size, bufinfo.buf);
    pv_buffer_info_t wbuf;
    // Asking the object for a writable buffer is the test for mutability. The result goes unused;
    // only success matters, and it sets the writable flag.
    if (pv_get_buffer(obj, &wbuf, PV_BUFFER_WRITE)) {
        ((pv_obj_array_t *)PV_OBJ_TO_PTR(view))->typecode |= PV_OBJ_ARRAY_TYPECODE_FLAG_RW;
    }
    return view;
}

// ---- printing ----------------------------------------------------------------------

void array_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    const pv_obj_array_t *o = (const pv_obj_array_t *)PV_OBJ_TO_PTR(self_in);
    // Only the array and bytearray types install this function. That is why the loop below can
    // read from `items` without applying a memoryview offset.
    if (elem_typecode(o) == BYTEARRAY_TYPECODE) {
        pv_print_str(print, "bytearray(b");
        pv_str_print_quoted(print, first_elem(o), o->len, true);
        pv_print_str(print, ")");
        return;
    }
    pv_printf(print, "array('%c'", elem_typecode(o));
    if (o->len > 0) {
        pv_print_str(print, ", [");
        for (size_t i = 0; i < o->len; i++) {
            if (i > 0) {
                pv_print_str(print, ", ");
            }
            pv_obj_print_helper(print, pv_binary_get_val_array(elem_typecode(o), o->items, i), PRINT_REPR);
        }
        pv_print_str(print, "]");
    }
    pv_print_str(print, ")");
}

// ---- operators ------------------------------------------------------------------------

pv_obj_t array_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    const pv_obj_array_t *o = (const pv_obj_array_t *)PV_OBJ_TO_PTR(self_in);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(o->len != 0);
        case PV_UNARY_OP_LEN:
            // The length is in elements; array_get_buffer() reports bytes.
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)o->len);
        default:
            return PV_OBJ_NULL;
    }
}

// A comparison typecode: the bytearray code is 'B'; upper case becomes lower case and
// marks the side unsigned.
char normalise_cmp_typecode(int typecode, bool *is_unsigned) {
    // The flag is only ever set here, never cleared, so a caller can pass one variable for both
    // operands. It must start as false, and ends up true if either side had an upper-case code.
    char c = typecode == BYTEARRAY_TYPECODE ? 'B' : (char)typecode;
    if (c >= 'A' && c <= 'Z') {
        *is_unsigned = true;
        c = (char)(c - 'A' + 'a');
    }
    return c;
}

// A repetition count: a small int or an int; negative counts repeat nothing.
bool get_repeat_count(pv_obj_t rhs, size_t *count) {
    // False means the operand is no count, and the caller then reports the operation as
    // unsupported instead of raising here.
    if (!pv_obj_is_small_int(rhs) && !pv_obj_is_type(rhs, &pv_type_int)) {
        return false;
    }
    pv_int_t n = pv_obj_get_int(rhs);
    *count = n < 0 ? 0 : (size_t)n;
    return true;
}

pv_obj_t array_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    pv_obj_array_t *lhs = (pv_obj_array_t *)PV_OBJ_TO_PTR(lhs_in);
    char typecode = elem_typecode(lhs);
    switch (op) {
        case PV_BINARY_OP_ADD: {
            if (is_memoryview(lhs)) {
                return PV_OBJ_NULL;
            }
            pv_buffer_info_t rhs_buf;
            // The right operand must expose a buffer; plain iterables are accepted by += but not
            // by +.
            if (!pv_get_buffer(rhs_in, &rhs_buf, PV_BUFFER_READ)) {
                return PV_OBJ_NULL;
            }
            size_t size = elem_size(lhs);
            // The right side's bytes are taken as elements of the left side's type, with no
            // conversion of values. Only whole elements are copied: with 4-byte elements, a 6-byte
            // operand adds 1 element.
            size_t rhs_n = rhs_buf.len / size;
            // The result's type follows the left operand's typecode, so bytearray + bytes is a
            // bytearray.
            pv_obj_array_t *res = array_new(type_for_typecode(typecode), typecode, checked_add(lhs->len, rhs_n));
            copy_bytes(res->items, lhs->items, lhs->len * size);
            copy_bytes(elem_ptr(res, lhs->len), rhs_buf.buf, rhs_n * size);
            return PV_OBJ_FROM_PTR(res);
        }
        case PV_BINARY_OP_INPLACE_ADD:
            if (is_memoryview(lhs)) {
                return PV_OBJ_NULL;
            }
            // Changes the array itself and returns the same object, so other references to it see
            // the added elements.
            pv_obj_array_extend(lhs_in, rhs_in);
            return lhs_in;
        case PV_BINARY_OP_MULTIPLY:
        case PV_BINARY_OP_REVERSE_MULTIPLY:  // count * array
        case PV_BINARY_OP_INPLACE_MULTIPLY: {
            size_t count;
            if (is_memoryview(lhs) || !get_repeat_count(rhs_in, &count)) {
                return PV_OBJ_NULL;
            }
            size_t size = elem_size(lhs);
            // Both products are checked: a count that overflows is a memory error.
            size_t new_len = elems_bytes(lhs->len, count);
            // Called only for its overflow check; the product is discarded. It covers the in-place
            // path as well, where new_len * size is needed but no new array is created.
            elems_bytes(new_len, size);
            if (op != PV_BINARY_OP_INPLACE_MULTIPLY) {
                pv_obj_array_t *res = array_new(type_for_typecode(typecode), typecode, new_len);
                if (new_len != 0) {
                    pv_seq_multiply(lhs->items, size, lhs->len, count, res->items);
                }
                return PV_OBJ_FROM_PTR(res);
            }
            // Reached when the count is 0 or 1, or when the array is empty. The block stays, and
            // the elements dropped are counted as spare.
            if (new_len <= lhs->len) {
                set_free(lhs, lhs->free + (lhs->len - new_len));
                lhs->len = new_len;
                return lhs_in;
            }
            size_t old_len = lhs->len;
            // The original elements stay at the front and only the extra copies are written after
            // them. For 2 elements times 3, new_len is 6, room for 4 more is reserved, and count -
            // 1 = 2 copies are written from slot 2 on. `items` must be read after this call,
            // because the block may have moved.
            array_reserve(lhs, new_len - old_len, 0);
            pv_seq_multiply(lhs->items, size, old_len, count - 1, elem_ptr(lhs, old_len));
            set_free(lhs, lhs->free - (new_len - old_len));
            lhs->len = new_len;
            return lhs_in;
        }
        case PV_BINARY_OP_CONTAINS: {
            pv_buffer_info_t needle;
            if (pv_get_buffer(rhs_in, &needle, PV_BUFFER_READ)) {
                // A search for a run of bytes is offered for bytearray only. On an array or
                // memoryview, a right operand that exposes a buffer gives False without a search.
                if (!pv_obj_is_type(lhs_in, &pv_type_bytearray)) {
                    return pv_const_false;
                }
                // The string search of bytes (a bytes container with the same data).
                return pv_obj_str_binary_op(PV_BINARY_OP_CONTAINS,
                                            pv_obj_new_bytes((const uint8_t *)lhs->items, lhs->len), rhs_in);
            }
            if (pv_obj_is_small_int(rhs_in) || pv_obj_is_type(rhs_in, &pv_type_int) || pv_obj_is_float(rhs_in)) {
                pv_raise_NotImplementedError(nullptr);
            }
            return pv_const_false;
        }
        case PV_BINARY_OP_EQUAL:
        case PV_BINARY_OP_LESS:
        case PV_BINARY_OP_MORE:
        case PV_BINARY_OP_LESS_EQUAL:
        case PV_BINARY_OP_MORE_EQUAL: {
            pv_buffer_info_t lhs_buf, rhs_buf;
            pv_get_buffer_raise(lhs_in, &lhs_buf, PV_BUFFER_READ);
            if (!pv_get_buffer(rhs_in, &rhs_buf, PV_BUFFER_READ)) {
                return pv_const_false;
            }
            // Starts as false and is shared by the two calls below, which can only turn it on.
            bool unsigned_cmp = false;
            char lt = normalise_cmp_typecode(lhs_buf.typecode, &unsigned_cmp);
            char rt = normalise_cmp_typecode(rhs_buf.typecode, &unsigned_cmp);
            // Only byte-wise comparison is offered, so both sides must fold to the same code.
            // Floats are excluded because equal values can have different bytes, as 0.0 and -0.0
            // do. Ordering is refused when both sides are signed: as a raw byte, -1 is 0xFF and
            // would sort above 1.
            if (lt == rt && lt != 'f' && lt != 'd' && (op == PV_BINARY_OP_EQUAL || unsigned_cmp)) {
                return PV_OBJ_NEW_BOOL(pv_seq_cmp_bytes(op, (const uint8_t *)lhs_buf.buf, lhs_buf.len,
                                                        (const uint8_t *)rhs_buf.buf, rhs_buf.len));
            }
            pv_raise_NotImplementedError(nullptr);
        }
        default:
            return PV_OBJ_NULL;
    }
}

// ---- subscription -------------------------------------------------------------------

// The bytes a slice store copies from, with their element size.
const uint8_t *slice_source(pv_obj_t value, size_t elem_sz, size_t *n_elems) {
    // Only element sizes are compared, not typecodes. Storing 4-byte floats into a slice of 4-byte
    // integers is therefore accepted and copies the bit patterns unchanged.
    if (is_array_like(value)) {
        const pv_obj_array_t *src = (const pv_obj_array_t *)PV_OBJ_TO_PTR(value);
        if (elem_size(src) != elem_sz) {
            pv_raise_ValueError(PV_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        *n_elems = src->len;
        return first_elem(src);
    }
    if (pv_obj_is_type(value, &pv_type_bytes)) {
        if (elem_sz != 1) {
            pv_raise_ValueError(PV_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        // The string's byte length is written straight to n_elems, which is right only because
        // elem_sz was just checked to be 1.
        return (const uint8_t *)pv_obj_str_get_data(value, n_elems);
    }
    pv_raise_NotImplementedError(PV_ERROR_TEXT("array/bytes required on right side"));
}

// The ranges are half-open, so ranges that merely touch do not overlap: [0, 4) and [4, 8) fail the
// second test.
bool overlaps(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len) {
    return a < b + b_len && b < a + a_len;
}

pv_obj_t array_slice_store(pv_obj_array_t *o, const pv_bound_slice_t *slice, pv_obj_t value) {
    size_t size = elem_size(o);
    size_t src_n;
    // The source is checked before the writable test below, so an incompatible value raises even
    // when the target is a read-only view.
    const uint8_t *src = slice_source(value, size, &src_n);
    size_t start = (size_t)slice->start;
    size_t old_n = (size_t)(slice->stop - slice->start);
    size_t src_bytes = src_n * size;
    if (is_memoryview(o)) {
        if ((o->typecode & PV_OBJ_ARRAY_TYPECODE_FLAG_RW) == 0) {
            return PV_OBJ_NULL;
        }
        // A view cannot resize memory it shares, so the replacement must have exactly as many
        // elements as the slice.
        if (src_n != old_n) {
            pv_raise_ValueError(PV_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        // Source and target may be parts of the same block, as in view[1:4] = view[0:3], so the
        // copy has to tolerate overlap.
        move_bytes(first_elem(o) + start * size, src, src_bytes);
        return pv_const_none;
    }
    // A source inside this array's own block would be overwritten by the tail move:
    // take a copy first.
    uint8_t *copy = nullptr;
    // The range tested includes the spare slots, since a growing store moves the tail into them.
    // Skipping empty sources avoids an allocation with nothing to copy.
    if (src_bytes != 0 && overlaps(src, src_bytes, (const uint8_t *)o->items, (o->len + o->free) * size)) {
        copy = (uint8_t *)m_malloc_without_collect(src_bytes);
        memcpy(copy, src, src_bytes);
        src = copy;
    }
    size_t tail_bytes = (o->len - start - old_n) * size;
    // Growing: for [1, 2, 3, 4, 5] with slice 1:3 set to [7, 8, 9], adj is 1. The tail [4, 5]
    // moves from slot 3 to slot 4, then the source fills slots 1 to 3, giving [1, 7, 8, 9, 4, 5].
    // The tail must move first, or the longer source would overwrite its start.
    if (src_n > old_n) {
        size_t adj = src_n - old_n;
        array_reserve(o, adj, 0);
        // Computed only after the reserve, which may have replaced the block.
        uint8_t *at = elem_ptr(o, start);
        move_bytes(at + src_bytes, at + old_n * size, tail_bytes);
        copy_bytes(at, src, src_bytes);
        o->len += adj;
        set_free(o, o->free - adj);
    } else {
        // Shrinking or equal size: for [1, 2, 3, 4, 5] with slice 1:4 set to [9], adj is 2. The 9
        // goes to slot 1, the tail [5] moves from slot 4 to slot 2, and slots 3 and 4 are cleared,
        // leaving [1, 9, 5]. Here the source fits in the old slice, so writing it first cannot
        // damage the tail.
        size_t adj = old_n - src_n;
        uint8_t *at = elem_ptr(o, start);
        move_bytes(at, src, src_bytes);
        move_bytes(at + src_bytes, at + old_n * size, tail_bytes);
        // Freed slots are zeroed, as spare slots always are.
        if (adj != 0) {
            // Uses the old `len`, so this has to run before `len` is reduced.
            memset(elem_ptr(o, o->len - adj), 0, adj * size);
        }
        o->len -= adj;
        set_free(o, o->free + adj);
    }
    if (copy != nullptr) {
        m_free(copy);
    }
    return pv_const_none;
}

// One function serves both reads and writes: the sentinel as `value` asks for a read, and any
// other non-null object is stored.
pv_obj_t array_subscr(pv_obj_t self_in, pv_obj_t index, pv_obj_t value) {
    if (value == PV_OBJ_NULL) {
        return PV_OBJ_NULL;  // deletion is not supported
    }
    pv_obj_array_t *o = (pv_obj_array_t *)PV_OBJ_TO_PTR(self_in);
    if (pv_obj_is_type(index, &pv_type_slice)) {
        pv_bound_slice_t slice;
        if (!pv_seq_get_fast_slice_indexes(o->len, index, &slice)) {
            pv_raise_NotImplementedError(PV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (value != PV_OBJ_SENTINEL) {
            return array_slice_store(o, &slice, value);
        }
        size_t n = (size_t)(slice.stop - slice.start);
        if (is_memoryview(o)) {
            // Slicing a view copies no elements. `items` stays at the block's start and the byte
            // offset accumulates: with 4-byte elements, view[2:5] has offset 8, and [1:] of that
            // has offset 12.
            size_t offset = o->free + (size_t)slice.start * elem_size(o);
            // An offset cannot be clamped the way a spare count is, because a smaller value would
            // show the wrong elements, so an excess raises.
            if (offset > PV_OBJ_ARRAY_FREE_MAX) {
                pv_raise_msg(&pv_type_OverflowError, PV_ERROR_TEXT("memoryview offset too large"));
            }
            pv_obj_array_t *view = pv_obj_malloc(pv_obj_array_t, &pv_type_memoryview);
            *view = *o;
            view->free = offset;
            view->len = n;
            return PV_OBJ_FROM_PTR(view);
        }
        // Slicing an array or bytearray copies, so later changes to either one do not show in the
        // other.
        pv_obj_array_t *res = array_new(o->base.type, elem_typecode(o), n);
        copy_bytes(res->items, elem_ptr(o, (size_t)slice.start), n * elem_size(o));
        return PV_OBJ_FROM_PTR(res);
    }
    size_t i = pv_get_index(o->base.type, o->len, index, false);
    if (value == PV_OBJ_SENTINEL) {
        return pv_binary_get_val_array(elem_typecode(o), first_elem(o), i);
    }
    if (is_memoryview(o) && (o->typecode & PV_OBJ_ARRAY_TYPECODE_FLAG_RW) == 0) {
        return PV_OBJ_NULL;
    }
    pv_binary_set_val_array(elem_typecode(o), first_elem(o), i, value);
    return pv_const_none;
}

// ---- iteration ----------------------------------------------------------------------

pv_obj_t array_it_iternext(pv_obj_t self_in) {
    pv_obj_array_it_t *it = (pv_obj_array_it_t *)PV_OBJ_TO_PTR(self_in);
    // Length and block are read afresh at every step, so the loop copes with an array that is
    // resized or moved while being iterated, and elements appended meanwhile are visited too.
    if (it->cur >= it->array->len) {
        return PV_OBJ_STOP_ITERATION;
    }
    return pv_binary_get_val_array(elem_typecode(it->array), (uint8_t *)it->array->items + it->offset, it->cur++);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_array_it, PV_QSTR_iterator, PV_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         array_it_iternext);

pv_obj_t array_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(pv_obj_array_it_t) <= sizeof(pv_obj_iter_buf_t), "iterator fits the scratch space");
    pv_obj_array_t *o = (pv_obj_array_t *)PV_OBJ_TO_PTR(self_in);
    // The iterator lives in the caller's scratch space instead of being allocated, so it is valid
    // only as long as that space.
    pv_obj_array_it_t *it = (pv_obj_array_it_t *)iter_buf;
    it->base.type = &pv_type_array_it;
    it->array = o;
    // For an array `free` is the spare count and must not be taken as an offset, hence the 0.
    it->offset = is_memoryview(o) ? o->free : 0;
    it->cur = 0;
    return PV_OBJ_FROM_PTR(it);
}

// ---- buffer -------------------------------------------------------------------------

pv_int_t array_get_buffer(pv_obj_t self_in, pv_buffer_info_t *bufinfo, pv_uint_t flags) {
    const pv_obj_array_t *o = (const pv_obj_array_t *)PV_OBJ_TO_PTR(self_in);
    // A nonzero result refuses the request. Only a view without the writable flag refuses, and
    // only when write access is asked for.
    if (is_memoryview(o) && (flags & PV_BUFFER_WRITE) && (o->typecode & PV_OBJ_ARRAY_TYPECODE_FLAG_RW) == 0) {
        return 1;
    }
    // The address is that of the current block. If the array later grows by moving, this pointer
    // still refers to the old block and does not show later changes.
    bufinfo->buf = first_elem(o);
    bufinfo->len = o->len * elem_size(o);
    // Reported without the writable flag, so buffer users can pass the code straight to the size
    // and value functions.
    bufinfo->typecode = elem_typecode(o);
    return 0;
}

// ---- memoryview methods ---------------------------------------------------------------

pv_obj_t memoryview_cast(pv_obj_t self_in, pv_obj_t typecode_in) {
    const pv_obj_array_t *o = (const pv_obj_array_t *)PV_OBJ_TO_PTR(self_in);
    char typecode = pv_obj_str_get_str(typecode_in)[0];
    size_t new_size = pv_binary_get_size('@', typecode, nullptr);
    if (typecode == 'x' || typecode == 0) {
        pv_raise_ValueError(PV_ERROR_TEXT("bad typecode"));
    }
    size_t old_size = elem_size(o);
    size_t bytes = o->len * old_size;
    // Casting 8 one-byte elements to a 4-byte code gives 2 elements; 6 bytes leave a remainder of
    // 2 and raise TypeError.
    if (bytes % new_size != 0) {
        pv_raise_TypeError(PV_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    pv_obj_array_t *view = pv_obj_malloc(pv_obj_array_t, &pv_type_memoryview);
    // The writable flag is carried over, so a cast never turns a read-only view into a writable
    // one.
    view->typecode = (uint8_t)(typecode | (o->typecode & PV_OBJ_ARRAY_TYPECODE_FLAG_RW));
    view->len = bytes / new_size;
    // The byte offset carries over unchanged, whether or not it is a whole number of
    // new elements.
    view->items = o->items;
    view->free = o->free;
    return PV_OBJ_FROM_PTR(view);
}
PV_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

const pv_rom_map_elem_t memoryview_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_cast), PV_ROM_PTR(&memoryview_cast_obj)},
    {PV_ROM_QSTR(PV_QSTR_hex), PV_ROM_PTR(&pv_obj_bytes_hex_as_str_obj)},
};
PV_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

}  // namespace

// ---- append and extend ----------------------------------------------------------------

pv_obj_t pv_obj_array_append(pv_obj_t self_in, pv_obj_t arg) {
    pv_obj_array_t *o = (pv_obj_array_t *)PV_OBJ_TO_PTR(self_in);
    // Grow by 8 elements at a time; the spare slots are kept zeroed.
    array_reserve(o, 1, 7);
    // Writes relative to `items` with no offset, so `self_in` must be an array or bytearray, not a
    // memoryview. `len` goes up only after the store, so a value whose conversion raises is not
    // counted.
    pv_binary_set_val_array(elem_typecode(o), o->items, o->len, arg);
    o->len++;
    set_free(o, o->free - 1);
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_obj_array_append_obj, pv_obj_array_append);

pv_obj_t pv_obj_array_extend(pv_obj_t self_in, pv_obj_t arg) {
    pv_obj_array_t *o = (pv_obj_array_t *)PV_OBJ_TO_PTR(self_in);
    pv_buffer_info_t bufinfo;
    // A buffer is appended as raw bytes read as this array's element type, unlike the iteration
    // below, which converts each value. Extending an 'i' array with an 'h' array therefore joins
    // bytes; bytes short of a whole element are left out.
    if (pv_get_buffer(arg, &bufinfo, PV_BUFFER_READ)) {
        array_append_raw(o, bufinfo.buf, bufinfo.len / elem_size(o));
        return pv_const_none;
    }
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iterable = pv_getiter(arg, &iter_buf);
    pv_obj_t item;
    while ((item = pv_iternext(iterable)) != PV_OBJ_STOP_ITERATION) {
        // Items are added one at a time, so if the iterable raises midway, those already appended
        // remain.
        pv_obj_array_append(self_in, item);
    }
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_obj_array_extend_obj, pv_obj_array_extend);

// ---- constructors for other layers ------------------------------------------------------

pv_obj_t pv_obj_new_bytearray(size_t n, const void *items) {
    pv_obj_array_t *o = array_new(&pv_type_bytearray, BYTEARRAY_TYPECODE, n);
    copy_bytes(o->items, items, n);
    return PV_OBJ_FROM_PTR(o);
}

pv_obj_t pv_obj_new_bytearray_of_zeros(size_t n) {
    return PV_OBJ_FROM_PTR(array_new(&pv_type_bytearray, BYTEARRAY_TYPECODE, n));
}

// Takes the caller's memory without copying it: writes through the bytearray change that memory,
// which has to stay valid for as long as the bytearray or a view of it is used.
pv_obj_t pv_obj_new_bytearray_by_ref(size_t n, void *items) {
    pv_obj_array_t *o = pv_obj_malloc(pv_obj_array_t, &pv_type_bytearray);
    o->typecode = BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = n;
    o->items = items;
    return PV_OBJ_FROM_PTR(o);
}

// `typecode` is stored as given, so the view is read-only unless the caller includes the writable
// flag or sets it afterwards, as memoryview_make_new() does. `items` is the first element shown,
// since the offset starts at 0.
pv_obj_t pv_obj_new_memoryview(uint8_t typecode, size_t nitems, void *items) {
    pv_obj_array_t *o = pv_obj_malloc(pv_obj_array_t, &pv_type_memoryview);
    o->typecode = typecode;
    o->free = 0;
    o->len = nitems;
    o->items = items;
    return PV_OBJ_FROM_PTR(o);
}

// ---- the types ----------------------------------------------------------------------

PV_DEFINE_CONST_OBJ_TYPE(pv_type_array, PV_QSTR_array, PV_TYPE_FLAG_ITER_IS_GETITER, make_new, array_make_new,
                         print, array_print, unary_op, array_unary_op, binary_op, array_binary_op, subscr,
                         array_subscr, iter, array_getiter, buffer, array_get_buffer, locals_dict,
                         &pv_obj_array_locals_dict);

// Apart from the constructor and the methods table, the slots are those of array; the shared
// functions tell the types apart by typecode or base type. Slices built on the stack are
// acceptable because array_subscr() reads the bounds during the call and keeps no pointer to the
// slice.
PV_DEFINE_CONST_OBJ_TYPE(pv_type_bytearray, PV_QSTR_bytearray,
                         PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | PV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE |
                             PV_TYPE_FLAG_ITER_IS_GETITER,
                         make_new, bytearray_make_new, print, array_print, unary_op, array_unary_op, binary_op,
                         array_binary_op, subscr, array_subscr, iter, array_getiter, buffer, array_get_buffer,
                         locals_dict, &pv_obj_bytearray_locals_dict);

// There is no print slot here, as array_print() does not apply a view's offset.
PV_DEFINE_CONST_OBJ_TYPE(pv_type_memoryview, PV_QSTR_memoryview,
                         PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | PV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE |
                             PV_TYPE_FLAG_ITER_IS_GETITER,
                         make_new, memoryview_make_new, unary_op, array_unary_op, binary_op, array_binary_op,
                         subscr, array_subscr, iter, array_getiter, buffer, array_get_buffer, locals_dict,
                         &memoryview_locals_dict);

// ---- the array module ------------------------------------------------------------------

static const pv_rom_map_elem_t array_module_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_array)},
    {PV_ROM_QSTR(PV_QSTR_array), PV_ROM_PTR(&pv_type_array)},
};
static PV_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);

const pv_obj_module_t pv_module_array = {{&pv_type_module}, (pv_obj_dict_t *)&array_module_globals};
