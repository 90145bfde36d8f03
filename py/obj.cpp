// The generic operations of the object layer: type lookup, allocation of objects,
// the printing entry, truth, equality, hashing, number extraction, sequence access,
// subscription, buffers, identity and protocols.
#include "py/obj.h"

#include <string.h>

#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/scheduler.h"
#include "py/stackctrl.h"
#include "supervisor/shared/background_callback.h"

// ---- Shared constants -----------------------------------------------------------------

const pv_obj_tuple_t pv_const_empty_tuple_obj = {{&pv_type_tuple}, 0, {}};
const pv_obj_dict_t pv_const_empty_dict_obj = {{&pv_type_dict}, {1, 1, 1, 0, 0, nullptr}};

// ---- Types ------------------------------------------------------------------------------

// qstrs and immediates, indexed by bits 3 and 4 of the word.
static const pv_obj_type_t *const immediate_types[4] = {
    &pv_type_str, &pv_type_NoneType, &pv_type_str, &pv_type_bool,
};

// Meant for words whose low two bits are not 00; a pointer passed here would fall through to
// float. Bit 0 settles small ints. The mask 0xFF800007 leaves out bit 3, so one comparison accepts
// both qstrs (low bits 0110) and constants (1110). The rest is float by elimination, so the order
// of the tests matters.
const pv_obj_type_t *pv_obj_get_immediate_type(pv_obj_t o) {
    if (pv_obj_is_small_int(o)) {
        return &pv_type_int;
    }
    if ((o & 0xFF800007) == 6) {
        // Traced: None is 0x0E, index 1; False 0x1E and True 0x3E both give index 3. A qstr has
        // bit 3 clear and its own lowest bit in bit 4, so it gives 0 or 2, which is why str stands
        // in the table twice.
        return immediate_types[(o >> 3) & 3];
    }
    return &pv_type_float;
}

qstr pv_obj_get_type_name(pv_obj_t o) {
    return pv_obj_get_type(o)->name;
}

const char *pv_obj_get_type_str(pv_obj_t o) {
    return qstr_str(pv_obj_get_type_name(o));
}

// The slot function is compared rather than the type's address, so one test covers every type that
// shares the string operation. The word must not be null, since a null word passes the pointer
// test and its type would then be read.
bool pv_obj_is_str_or_bytes(pv_obj_t o) {
    return pv_obj_is_qstr(o) ||
           (pv_obj_is_obj(o) && PV_OBJ_TYPE_GET_SLOT_OR_NULL(pv_obj_get_type(o), binary_op) == pv_obj_str_binary_op);
}

bool pv_obj_is_str(pv_obj_t o) {
    return pv_obj_is_qstr(o) || pv_obj_is_type(o, &pv_type_str);
}

// Text, length and hash (0 when not computed yet) of a qstr or a str/bytes object.
static const uint8_t *str_data(pv_obj_t o, size_t *len, size_t *hash) {
    if (pv_obj_is_qstr(o)) {
        *hash = qstr_hash(PV_OBJ_QSTR_VALUE(o));
        return qstr_data(PV_OBJ_QSTR_VALUE(o), len);
    }
    // The kind of object is not checked here: both operands have passed pv_obj_is_str in
    // pv_obj_equal_not_equal before they arrive.
    const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(o);
    *len = s->len;
    *hash = s->hash;
    return s->data;
}

// Strings with different known hashes differ; otherwise the bytes decide.
static bool str_texts_equal(pv_obj_t a, pv_obj_t b) {
    size_t len_a, len_b, hash_a, hash_b;
    const uint8_t *da = str_data(a, &len_a, &hash_a);
    const uint8_t *db = str_data(b, &len_b, &hash_b);
    // A hash of 0 is unknown, not a value, so it must not count as a difference. Equal hashes
    // prove nothing and still go on to the bytes.
    if (hash_a != 0 && hash_b != 0 && hash_a != hash_b) {
        return false;
    }
    // The lengths are compared first, so memcmp never reads past the end of the shorter text.
    return len_a == len_b && memcmp(da, db, len_a) == 0;
}

// ---- Allocation ---------------------------------------------------------------------------

void *pv_obj_malloc_helper(size_t num_bytes, const pv_obj_type_t *type) {
    // With M_MALLOC_RAISE_ERROR a failed allocation does not return, so the result is used without
    // a null test. Only the type word is written here; the caller fills in the remaining fields.
    pv_obj_base_t *base = (pv_obj_base_t *)m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
    base->type = type;
    return base;
}

void *pv_obj_malloc_with_finaliser_helper(size_t num_bytes, const pv_obj_type_t *type) {
    pv_obj_base_t *base = (pv_obj_base_t *)m_malloc_helper(
        num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
    base->type = type;
    return base;
}

// ---- Printing ---------------------------------------------------------------------------

void pv_obj_print_helper(const pv_print_t *print, pv_obj_t o, pv_print_kind_t kind) {
    // Printing recurses through containers: guard the native stack, keep background
    // work going, and write nothing once an interrupt is pending.
    pv_cstack_check();
    PV_RUN_BACKGROUND_TASKS();
    // The return is silent: the caller sees a normal end with the output cut short, and must not
    // take it as proof that the object was written.
    if (pv_hal_is_interrupted()) {
        return;
    }
    // Null has to be caught before the type lookup, which would treat it as a pointer and read a
    // type from address 0.
    if (o == PV_OBJ_NULL) {
        pv_print_str(print, "(nil)");
        return;
    }
    const pv_obj_type_t *type = pv_obj_get_type(o);
    // JSON output is opt-in by type flag. The test precedes the print slot, so a refused object
    // writes nothing of its own.
    if (kind == PRINT_JSON && !(type->flags & PV_TYPE_FLAG_PRINT_JSON)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("can't convert %q to %q"), (qstr)type->name, (qstr)PV_QSTR_json);
    }
    if (PV_OBJ_TYPE_HAS_SLOT(type, print)) {
        PV_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        pv_cprintf(print, PV_ERROR_TEXT("<%q>"), (qstr)type->name);
    }
}

void pv_obj_print(pv_obj_t o, pv_print_kind_t kind) {
    pv_obj_print_helper(&pv_sys_stdout_print, o, kind);
}

// ---- Truth and callability ----------------------------------------------------------------

bool pv_obj_is_true(pv_obj_t o) {
    if (o == pv_const_false || o == pv_const_none) {
        return false;
    }
    if (o == pv_const_true) {
        return true;
    }
    if (pv_obj_is_small_int(o)) {
        return PV_OBJ_SMALL_INT_VALUE(o) != 0;
    }
    // From here the object's type is asked in two steps, truth and then length. A null answer
    // means the operation is not supported and leads to the next step.
    const pv_obj_type_t *type = pv_obj_get_type(o);
    if (PV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        pv_obj_t result = PV_OBJ_TYPE_GET_SLOT(type, unary_op)(PV_UNARY_OP_BOOL, o);
        if (result != PV_OBJ_NULL) {
            // Only the True word counts. A slot that answered with the small int 1 would be read
            // as false, so PV_UNARY_OP_BOOL must return one of the two boolean constants.
            return result == pv_const_true;
        }
    }
    pv_obj_t len = pv_obj_len_maybe(o);
    if (len != PV_OBJ_NULL) {
        // Whole words are compared, with no decoding: a length of 0 is the word 1. This depends on
        // lengths being small ints.
        return len != PV_OBJ_NEW_SMALL_INT(0);
    }
    // An object with neither a truth value nor a length is true.
    return true;
}

bool pv_obj_is_callable(pv_obj_t o) {
    const pv_obj_type_t *type = pv_obj_get_type(o);
    if (!PV_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // Instances of run-time classes are callable only with a __call__ somewhere.
    if (PV_OBJ_TYPE_GET_SLOT(type, call) == pv_obj_instance_call) {
        return pv_obj_instance_is_callable(o);
    }
    return true;
}

// ---- Equality ---------------------------------------------------------------------------

pv_obj_t pv_obj_equal_not_equal(pv_binary_op_t op, pv_obj_t o1, pv_obj_t o2) {
    // For != the two results trade places, so the code below can reason in terms of equality
    // alone. With 3 != 3, the identity test returns t, which is then False.
    pv_obj_t t = op == PV_BINARY_OP_EQUAL ? pv_const_true : pv_const_false;
    pv_obj_t f = op == PV_BINARY_OP_EQUAL ? pv_const_false : pv_const_true;

    // The same word means equal without asking the type, unless the type is flagged as having
    // values that differ from themselves. Small ints are tested first, which saves them the type
    // lookup.
    if (o1 == o2 && (pv_obj_is_small_int(o1) || !(pv_obj_get_type(o1)->flags & PV_TYPE_FLAG_EQ_NOT_REFLEXIVE))) {
        return t;
    }

    // Strings and small ints compare among themselves directly; against anything else
    // only the other operand's type is asked.
    int first_pass = 0;
    if (pv_obj_is_str(o1)) {
        if (pv_obj_is_str(o2)) {
            return str_texts_equal(o1, o2) ? t : f;
        }
        // Pass 0 would ask the str type about something that is not a str, so it is skipped. The
        // other operand may still know how to compare itself with a string.
        first_pass = 1;
    } else if (pv_obj_is_small_int(o1)) {
        if (pv_obj_is_small_int(o2)) {
            // Equal small ints have identical words and have already returned above, so two that
            // get here differ.
            return f;
        }
        first_pass = 1;
    }

    // Pass 0 asks the left operand's type, pass 1 the right operand's with the operands swapped.
    // The operation itself needs no mirroring, because == and != are symmetric.
    for (int pass = first_pass; pass < 2; pass++) {
        pv_obj_t lhs = pass == 0 ? o1 : o2;
        pv_obj_t rhs = pass == 0 ? o2 : o1;
        const pv_obj_type_t *type = pv_obj_get_type(lhs);
        if (!PV_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            continue;
        }
        // Without the flag, a type's slot is called only when both operands have exactly that
        // type, so it may read the right operand with its own layout. Types that set the flag must
        // check the right operand themselves.
        if (!(type->flags & PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE) && pv_obj_get_type(rhs) != type) {
            continue;
        }
        pv_binary_op_fun_t binary_op = PV_OBJ_TYPE_GET_SLOT(type, binary_op);
        // A type with its own != test is asked directly. If it declines, or has no such test, the
        // answer is derived from == below.
        if (op == PV_BINARY_OP_NOT_EQUAL && (type->flags & PV_TYPE_FLAG_EQ_HAS_NEQ_TEST)) {
            pv_obj_t r = binary_op(PV_BINARY_OP_NOT_EQUAL, lhs, rhs);
            if (r != PV_OBJ_NULL) {
                return r;
            }
        }
        pv_obj_t r = binary_op(PV_BINARY_OP_EQUAL, lhs, rhs);
        if (r != PV_OBJ_NULL) {
            if (op == PV_BINARY_OP_EQUAL) {
                // Passed on as it came, so the result of == need not be a boolean.
                return r;
            }
            // Inverts through the swapped pair: for !=, an equality answer of True selects t,
            // which is False.
            return pv_obj_is_true(r) ? t : f;
        }
    }
    // Nobody answered, so identity decides. The operands can still be the same word here when
    // their type is flagged as not reflexive and its slot declined.
    return o1 == o2 ? t : f;
}

bool pv_obj_equal(pv_obj_t o1, pv_obj_t o2) {
    // The comparison may yield any object, so its truth is taken instead of comparing it with the
    // True word.
    return pv_obj_is_true(pv_obj_equal_not_equal(PV_BINARY_OP_EQUAL, o1, o2));
}

// ---- Hashing ------------------------------------------------------------------------------

pv_obj_t pv_obj_hash(pv_obj_t o) {
    if (pv_obj_is_small_int(o)) {
        // A small int is its own hash, so no work is needed.
        return o;
    }
    if (pv_obj_is_qstr(o)) {
        // A qstr and a str object with the same text compare equal, so they have to hash equally
        // too. Both paths drop the top bit of the hash in the same way when it becomes a small
        // int.
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)qstr_hash(PV_OBJ_QSTR_VALUE(o)));
    }
    if (pv_obj_is_str_or_bytes(o)) {
        // The hash is cached in the object; 0 means not computed yet.
        pv_obj_str_t *s = (pv_obj_str_t *)PV_OBJ_TO_PTR(o);
        size_t h = s->hash;
        if (h == 0) {
            h = qstr_compute_hash(s->data, s->len);
            // This writes into the object, so a record kept in read-only memory must already carry
            // a nonzero hash.
            s->hash = h;
        }
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)h);
    }
    const pv_obj_type_t *type = pv_obj_get_type(o);
    if (!PV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // Identity hash.
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)o);
    }
    pv_obj_t h = PV_OBJ_TYPE_GET_SLOT(type, unary_op)(PV_UNARY_OP_HASH, o);
    // A type that has the slot but declines is unhashable. It does not fall back to the identity
    // hash, unlike a type without the slot.
    if (h == PV_OBJ_NULL) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("unsupported type for %q: '%s'"), (qstr)PV_QSTR___hash__,
                                pv_obj_get_type_str(o));
    }
    return h;
}

// ---- Numbers ------------------------------------------------------------------------------

// Integers that are already ints (or booleans); false for anything else.
static bool int_value_of(pv_obj_t o, pv_int_t *value) {
    if (o == pv_const_false) {
        *value = 0;
    } else if (o == pv_const_true) {
        *value = 1;
    } else if (pv_obj_is_small_int(o)) {
        *value = PV_OBJ_SMALL_INT_VALUE(o);
    } else if (pv_obj_is_type(o, &pv_type_int)) {
        *value = pv_obj_int_get_checked(o);
    } else {
        // *value is left untouched on this path.
        return false;
    }
    return true;
}

// Tries the direct forms, then asks the type with PV_UNARY_OP_INT_MAYBE. The answer goes through
// int_value_of and not back through this function, so a slot that returns another convertible
// object fails instead of starting a chain of conversions.
bool pv_obj_get_int_maybe(pv_obj_t o, pv_int_t *value) {
    if (int_value_of(o, value)) {
        return true;
    }
    const pv_obj_type_t *type = pv_obj_get_type(o);
    if (!PV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return false;
    }
    pv_obj_t r = PV_OBJ_TYPE_GET_SLOT(type, unary_op)(PV_UNARY_OP_INT_MAYBE, o);
    return r != PV_OBJ_NULL && int_value_of(r, value);
}

pv_int_t pv_obj_get_int(pv_obj_t o) {
    pv_int_t value;
    if (!pv_obj_get_int_maybe(o, &value)) {
        pv_raise_TypeError_int_conversion(o);
    }
    return value;
}

// Only int objects take the truncating path. Everything else, small ints included, goes through
// pv_obj_get_int and keeps its TypeError.
pv_int_t pv_obj_get_int_truncated(pv_obj_t o) {
    if (pv_obj_is_type(o, &pv_type_int)) {
        return pv_obj_int_get_truncated(o);
    }
    return pv_obj_get_int(o);
}

bool pv_obj_get_float_maybe(pv_obj_t o, pv_float_t *value) {
    // The tests are disjoint; the float word, most often asked for, comes first.
    if (pv_obj_is_float(o)) {
        *value = pv_obj_float_get(o);
    } else if (pv_obj_is_small_int(o)) {
        *value = (pv_float_t)PV_OBJ_SMALL_INT_VALUE(o);
    } else if (o == pv_const_false) {
        *value = 0;
    } else if (o == pv_const_true) {
        *value = 1;
    } else if (pv_obj_is_type(o, &pv_type_int)) {
        *value = pv_obj_int_as_float_impl(o);
    } else {
        const pv_obj_type_t *type = pv_obj_get_type(o);
        if (!PV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        pv_obj_t r = PV_OBJ_TYPE_GET_SLOT(type, unary_op)(PV_UNARY_OP_FLOAT_MAYBE, o);
        // The answer must be a float word; an int returned for PV_UNARY_OP_FLOAT_MAYBE is refused,
        // not converted.
        if (r == PV_OBJ_NULL || !pv_obj_is_float(r)) {
            return false;
        }
        *value = pv_obj_float_get(r);
    }
    return true;
}

pv_float_t pv_obj_get_float(pv_obj_t o) {
    pv_float_t value;
    if (!pv_obj_get_float_maybe(o, &value)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("can't convert %s to float"), pv_obj_get_type_str(o));
    }
    return value;
}

bool pv_obj_get_complex_maybe(pv_obj_t o, pv_float_t *real, pv_float_t *imag) {
    // This runs before the complex test, so a complex object is also asked for a float first. Its
    // type has to decline that, or the imaginary part would be replaced by 0.
    if (pv_obj_get_float_maybe(o, real)) {
        *imag = 0;
        return true;
    }
    if (!pv_obj_is_type(o, &pv_type_complex)) {
        const pv_obj_type_t *type = pv_obj_get_type(o);
        if (!PV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        // The word is replaced by the type's answer, so the code below reads the parts from either
        // the original complex or the converted one. On failure neither output has been written.
        o = PV_OBJ_TYPE_GET_SLOT(type, unary_op)(PV_UNARY_OP_COMPLEX_MAYBE, o);
        if (o == PV_OBJ_NULL || !pv_obj_is_type(o, &pv_type_complex)) {
            return false;
        }
    }
    const pv_obj_complex_t *c = (const pv_obj_complex_t *)PV_OBJ_TO_PTR(o);
    *real = c->real;
    *imag = c->imag;
    return true;
}

void pv_obj_get_complex(pv_obj_t o, pv_float_t *real, pv_float_t *imag) {
    if (!pv_obj_get_complex_maybe(o, real, imag)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("can't convert %s to complex"), pv_obj_get_type_str(o));
    }
}

// ---- Sequences ----------------------------------------------------------------------------

void pv_obj_get_array(pv_obj_t o, size_t *len, pv_obj_t **items) {
    const pv_obj_type_t *type = pv_obj_get_type(o);
    // Any type that iterates with the tuple's getiter is accepted, not just tuple itself. The
    // flags are tested first because they say which union member the iter slot holds; with either
    // bit set it is not a getiter function.
    bool is_tuple_like = pv_obj_is_obj(o) && !(type->flags & (PV_TYPE_FLAG_ITER_IS_ITERNEXT | PV_TYPE_FLAG_ITER_IS_CUSTOM)) &&
                         PV_OBJ_TYPE_GET_SLOT_OR_NULL(type, iter) == pv_obj_tuple_getiter;
    if (is_tuple_like) {
        pv_obj_tuple_t *t = (pv_obj_tuple_t *)PV_OBJ_TO_PTR(o);
        *len = t->len;
        *items = t->items;
    } else if (type == &pv_type_list) {
        // No items are copied in either branch: the caller gets the object's own storage. For a
        // list this is a separate array, so the pointer should not be kept across anything that
        // may resize the list.
        pv_obj_list_t *l = (pv_obj_list_t *)PV_OBJ_TO_PTR(o);
        *len = l->len;
        *items = l->items;
    } else {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("object '%s' isn't a tuple or list"), pv_obj_get_type_str(o));
    }
}

void pv_obj_get_array_fixed_n(pv_obj_t o, size_t len, pv_obj_t **items) {
    size_t actual;
    // An object of the wrong type raises here. On a wrong length, *items has already been set when
    // the ValueError is raised.
    pv_obj_get_array(o, &actual, items);
    if (actual != len) {
        pv_raise_ValueError_varg(PV_ERROR_TEXT("requested length %d but object has length %d"), (int)len,
                                 (int)actual);
    }
}

// Turns a Python index into an offset. With len 5, -2 becomes 3. As slice bounds, -7 becomes -2
// and is clamped to 0, and 9 is clamped to 5; as plain indices both raise IndexError. With len 0
// every plain index raises, while a slice bound gives 0.
size_t pv_get_index(const pv_obj_type_t *type, size_t len, pv_obj_t index, bool is_slice) {
    pv_int_t i;
    if (pv_obj_is_small_int(index)) {
        i = PV_OBJ_SMALL_INT_VALUE(index);
    } else if (!pv_obj_get_int_maybe(index, &i)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("%q indices must be integers, not %s"), (qstr)type->name,
                                pv_obj_get_type_str(index));
    }
    // Work in 64 bits: len + a negative index, and a large len, must not wrap.
    int64_t pos = i;
    if (pos < 0) {
        pos += (int64_t)len;
    }
    // A slice bound may equal len, one past the last item, but a plain index may not.
    if (is_slice) {
        if (pos < 0) {
            pos = 0;
        } else if (pos > (int64_t)len) {
            pos = (int64_t)len;
        }
    } else if (pos < 0 || pos >= (int64_t)len) {
        pv_raise_IndexError_varg(PV_ERROR_TEXT("%q out of range"), (qstr)PV_QSTR_index);
    }
    return (size_t)pos;
}

// Returns null instead of raising when there is no length, which lets pv_obj_is_true use it as a
// probe. Bytes objects skip the slot call and read the field directly.
pv_obj_t pv_obj_len_maybe(pv_obj_t o) {
    if (pv_obj_is_type(o, &pv_type_bytes)) {
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)((const pv_obj_str_t *)PV_OBJ_TO_PTR(o))->len);
    }
    const pv_obj_type_t *type = pv_obj_get_type(o);
    if (!PV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return PV_OBJ_NULL;
    }
    return PV_OBJ_TYPE_GET_SLOT(type, unary_op)(PV_UNARY_OP_LEN, o);
}

pv_obj_t pv_obj_len(pv_obj_t o) {
    pv_obj_t len = pv_obj_len_maybe(o);
    if (len == PV_OBJ_NULL) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("object of type '%s' has no len()"), pv_obj_get_type_str(o));
    }
    return len;
}

// The value argument selects the operation: PV_OBJ_SENTINEL loads, PV_OBJ_NULL deletes, and any
// other word is stored.
pv_obj_t pv_obj_subscr(pv_obj_t o, pv_obj_t index, pv_obj_t value) {
    return pv_obj_subscr_inline(o, index, value);
}

// Reads value by the same convention as pv_obj_subscr to name the operation that failed. Each
// branch raises, as the noreturn declaration requires.
void pv_obj_subscr_unsupported(pv_obj_t o, pv_obj_t value) {
    if (value == PV_OBJ_SENTINEL) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("'%s' object isn't subscriptable"), pv_obj_get_type_str(o));
    } else if (value == PV_OBJ_NULL) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("'%s' object doesn't support item deletion"), pv_obj_get_type_str(o));
    } else {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("'%s' object doesn't support item assignment"),
                                pv_obj_get_type_str(o));
    }
}

// The iterator built in the caller's buffer: {iternext, the object, position}.
struct generic_subscript_iter_t {
    pv_obj_base_t base;
    // Has to stay directly after base, the place where pv_obj_polymorph_iter_t keeps its iternext.
    pv_iternext_fun_t iternext;
    pv_obj_t obj;
    size_t cur;
};
// The four fields take 16 bytes, exactly the size of the buffer, so there is no room for another
// one.
static_assert(sizeof(generic_subscript_iter_t) <= sizeof(pv_obj_iter_buf_t), "fits the iteration buffer");

static pv_obj_t generic_subscript_iternext(pv_obj_t self_in) {
    generic_subscript_iter_t *self = (generic_subscript_iter_t *)PV_OBJ_TO_PTR(self_in);
    // The length is asked again at every step: the object may change while iterated.
    const pv_obj_type_t *type = pv_obj_get_type(self->obj);
    // Neither slot is tested for presence, and the length is decoded as a small int. A type that
    // uses this iterator must therefore have both unary_op and subscr, and answer PV_UNARY_OP_LEN.
    pv_obj_t len = PV_OBJ_TYPE_GET_SLOT(type, unary_op)(PV_UNARY_OP_LEN, self->obj);
    if ((pv_int_t)self->cur >= PV_OBJ_SMALL_INT_VALUE(len)) {
        return PV_OBJ_STOP_ITERATION;
    }
    pv_obj_t item = PV_OBJ_TYPE_GET_SLOT(type, subscr)(self->obj, PV_OBJ_NEW_SMALL_INT((pv_int_t)self->cur),
                                                       PV_OBJ_SENTINEL);
    // Advanced only after the load has returned, so a subscript that raises leaves the position
    // where it was.
    self->cur++;
    return item;
}

// Nothing is allocated: the returned word points into iter_buf, which must live as long as the
// iterator is in use.
pv_obj_t pv_obj_generic_subscript_getiter(pv_obj_t o, pv_obj_iter_buf_t *iter_buf) {
    generic_subscript_iter_t *it = (generic_subscript_iter_t *)iter_buf;
    it->base.type = &pv_type_polymorph_iter;
    it->iternext = generic_subscript_iternext;
    it->obj = o;
    it->cur = 0;
    return PV_OBJ_FROM_PTR(it);
}

// ---- Buffers ------------------------------------------------------------------------------

bool pv_get_buffer(pv_obj_t o, pv_buffer_info_t *bufinfo, pv_uint_t flags) {
    const pv_obj_type_t *type = pv_obj_get_type(o);
    // The mask hands the slot only the access bits: READ with the raise flag is 5, and the slot
    // sees 1. The slot reports success with 0.
    if (PV_OBJ_TYPE_HAS_SLOT(type, buffer) &&
        PV_OBJ_TYPE_GET_SLOT(type, buffer)(o, bufinfo, flags & PV_BUFFER_RW) == 0) {
        return true;
    }
    // A type without the slot and a slot that refused the access end up here alike, and raise the
    // same error when the caller asked for one.
    if (flags & PV_BUFFER_RAISE_IF_UNSUPPORTED) {
        pv_raise_TypeError(PV_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void pv_get_buffer_raise(pv_obj_t o, pv_buffer_info_t *bufinfo, pv_uint_t flags) {
    // The result can be ignored, because failure raises instead of returning false.
    pv_get_buffer(o, bufinfo, flags | PV_BUFFER_RAISE_IF_UNSUPPORTED);
}

// ---- Identity and protocols -------------------------------------------------------------

pv_obj_t pv_obj_id(pv_obj_t o) {
    // The word's value as an unsigned number: a small int when it fits, which on the
    // board covers every heap and flash address.
    return pv_obj_new_int_from_uint(o);
}

pv_obj_t pv_identity(pv_obj_t o) {
    return o;
}

// For types whose objects are their own iterator, so the buffer stays unused.
pv_obj_t pv_identity_getiter(pv_obj_t o, pv_obj_iter_buf_t *iter_buf) {
    (void)iter_buf;
    return o;
}

// A type has a single protocol slot, so it can offer one protocol record at most. A record under
// another name is reported just like a missing slot, with null.
const void *pv_proto_get(qstr name, pv_obj_t o) {
    const pv_obj_type_t *type = pv_obj_get_type(o);
    if (!PV_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const void *proto = PV_OBJ_TYPE_GET_SLOT(type, protocol);
    // Every protocol record starts with the 16-bit qstr that names it.
    if (*(const uint16_t *)proto != name) {
        return nullptr;
    }
    return proto;
}

// Both reasons for null, no slot and a different protocol, become the same TypeError, so callers
// can use the result without a null test.
const void *pv_proto_get_or_throw(qstr name, pv_obj_t o) {
    const void *proto = pv_proto_get(name, o);
    if (proto == nullptr) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("'%q' object does not support '%q'"), pv_obj_get_type_name(o), name);
    }
    return proto;
}
