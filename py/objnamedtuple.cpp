// collections.namedtuple: builds a tuple type at run time whose items can also be read
// by field name. Instances are plain tuple records with the new type as their base,
// so subscription, comparison, hashing and iteration are the tuple's.
#include <string.h>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Building a named tuple type and building its instances are two separate paths. The namedtuple
// function turns its field argument into an array of names, allocates a type record with those
// names at its end and fills the slots, largely with the tuple's own functions. Calling that type
// then makes a tuple whose items stand in field order. Attribute reads and printing go from an
// instance to its type record for the names, so item i and fields[i] must stay paired.
ptrdiff_t pv_obj_namedtuple_find_field(const pv_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; i++) {
        if (type->fields[i] == name) {
            return (ptrdiff_t)i;
        }
    }
    return -1;
}

static const pv_obj_namedtuple_type_t *namedtuple_type_of(pv_obj_t self_in) {
    return (const pv_obj_namedtuple_type_t *)pv_obj_get_type(self_in);
}

static void namedtuple_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    const pv_obj_namedtuple_type_t *type = namedtuple_type_of(self_in);
    pv_printf(print, "%q", (qstr)type->base.name);
    pv_obj_attrtuple_print_helper(print, type->fields, (pv_obj_tuple_t *)PV_OBJ_TO_PTR(self_in));
}

// A null dest[0] on entry asks for a load. A name that is no field leaves it null, so nothing
// counts as found here; any other request falls through to the raise, which keeps the fields
// read-only.
static void namedtuple_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    if (dest[0] == PV_OBJ_NULL) {
        ptrdiff_t i = pv_obj_namedtuple_find_field(namedtuple_type_of(self_in), attr);
        if (i >= 0) {
            dest[0] = ((pv_obj_tuple_t *)PV_OBJ_TO_PTR(self_in))->items[i];
        }
        return;
    }
    pv_raise_AttributeError(PV_ERROR_TEXT("can't set attribute"));
}

static pv_obj_t namedtuple_make_new(const pv_obj_type_t *type_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    const pv_obj_namedtuple_type_t *type = (const pv_obj_namedtuple_type_t *)type_in;
    size_t n_fields = type->n_fields;
    // This check also bounds the positional copy below: n_args cannot exceed n_fields, the number
    // of items allocated.
    if (n_args + n_kw != n_fields) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
            (int)n_fields, (int)(n_args + n_kw));
    }
    pv_obj_tuple_t *tuple = (pv_obj_tuple_t *)pv_obj_malloc_helper(
        pv_seq_words_bytes(sizeof(pv_obj_tuple_t), n_fields), type_in);
    tuple->len = n_fields;
    // Null marks a field that has no value yet; the keyword loop needs this to notice a field
    // given twice.
    memset(tuple->items, 0, n_fields * sizeof(pv_obj_t));
    memcpy(tuple->items, args, n_args * sizeof(pv_obj_t));
    // Keywords follow the positionals as name and value pairs. With fields x and y, the call (1,
    // y=2) has args {1, 'y', 2}, n_args 1 and n_kw 1, so the name is args[1] and its value
    // args[2], stored at index 1. Because the total matches and unknown or repeated names raise,
    // no item is still null after the loop.
    for (size_t i = 0; i < n_kw; i++) {
        qstr name = pv_obj_str_get_qstr(args[n_args + 2 * i]);
        ptrdiff_t field = pv_obj_namedtuple_find_field(type, name);
        if (field < 0) {
            pv_raise_TypeError_varg(PV_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
        if (tuple->items[field] != PV_OBJ_NULL) {
            pv_raise_TypeError_varg(PV_ERROR_TEXT("function got multiple values for argument '%q'"), name);
        }
        tuple->items[field] = args[n_args + 2 * i + 1];
    }
    return PV_OBJ_FROM_PTR(tuple);
}

pv_obj_namedtuple_type_t *pv_obj_new_namedtuple_base(size_t n_fields, pv_obj_t *fields) {
    pv_obj_namedtuple_type_t *o =
        (pv_obj_namedtuple_type_t *)m_malloc0(sizeof(pv_obj_namedtuple_type_t) + n_fields * sizeof(qstr));
    memset(o, 0, sizeof(pv_obj_namedtuple_type_t));
    o->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; i++) {
        o->fields[i] = pv_obj_str_get_qstr(fields[i]);
    }
    return o;
}

// The slots of every named tuple type, in this order.
static pv_obj_t namedtuple_new_type(qstr name, size_t n_fields, pv_obj_t *fields) {
    pv_obj_namedtuple_type_t *o = pv_obj_new_namedtuple_base(n_fields, fields);
    pv_obj_type_t *type = (pv_obj_type_t *)&o->base;
    type->base.type = &pv_type_type;
    type->flags = PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE;
    type->name = (uint16_t)name;
    // The last argument is the slot's place in the record's array, counted from 1. The array has
    // eight places and all are used, so another slot needs a larger array.
    PV_OBJ_TYPE_SET_SLOT(type, make_new, namedtuple_make_new, 1);
    PV_OBJ_TYPE_SET_SLOT(type, print, namedtuple_print, 2);
    PV_OBJ_TYPE_SET_SLOT(type, unary_op, pv_obj_tuple_unary_op, 3);
    PV_OBJ_TYPE_SET_SLOT(type, binary_op, pv_obj_tuple_binary_op, 4);
    PV_OBJ_TYPE_SET_SLOT(type, attr, namedtuple_attr, 5);
    PV_OBJ_TYPE_SET_SLOT(type, subscr, pv_obj_tuple_subscr, 6);
    PV_OBJ_TYPE_SET_SLOT(type, iter, pv_obj_tuple_getiter, 7);
    PV_OBJ_TYPE_SET_SLOT(type, parent, &pv_type_tuple, 8);
    return PV_OBJ_FROM_PTR(type);
}

// namedtuple(name, fields): fields is a whitespace-separated string of names or a list
// or tuple of names.
static pv_obj_t new_namedtuple_type(pv_obj_t name_in, pv_obj_t fields_in) {
    qstr name = pv_obj_str_get_qstr(name_in);
    size_t n_fields;
    pv_obj_t *fields;
    if (pv_obj_is_str(fields_in)) {
        pv_obj_t dest[2];
        // The string's own split, called without arguments, does the parsing: "x y" becomes ['x',
        // 'y'] and then goes the same way as a list passed in.
        pv_load_method(fields_in, PV_QSTR_split, dest);
        fields_in = pv_call_method_n_kw(0, 0, dest);
    }
    // Anything but a list or tuple (after the split) raises TypeError here.
    pv_obj_get_array(fields_in, &n_fields, &fields);
    return namedtuple_new_type(name, n_fields, fields);
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_namedtuple_obj, new_namedtuple_type);
