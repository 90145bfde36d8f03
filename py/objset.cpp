// set and frozenset: construction, printing, hashing (frozenset only), the methods,
// the comparison and combination operators, and iteration in slot order.
//
// Walks over a set read its size again at every step (set_next), so element methods
// that change a set while it is walked never reach outside its table.
#include "py/objset.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/runtime.h"

// Both set types use one record and one group of functions; the record's type pointer tells them
// apart where printing, hashing and in-place operators differ. The work comes down to table
// lookups whose kind says whether to test, add, remove or toggle. Methods accept any iterable as
// the other operand, while the combining operators demand a set or frozenset and then run the same
// helpers. Union and the differences change a copy of the left set; intersection gathers matches
// into a new one. A set combined with itself is handled apart, so that no table is changed while
// it is being walked.
static pv_obj_set_t *set_of(pv_obj_t o) {
    return (pv_obj_set_t *)PV_OBJ_TO_PTR(o);
}

bool pv_obj_is_set_or_frozenset(pv_obj_t o) {
    return pv_obj_is_type(o, &pv_type_set) || pv_obj_is_type(o, &pv_type_frozenset);
}

// The element in slot *cur or the next filled one after it, or null; *cur moves past it.
static pv_obj_t set_next(const pv_obj_set_t *self, size_t *cur) {
    for (size_t i = *cur; i < self->set.alloc; i++) {
        // Unfilled slots can lie between elements, so each slot has to be tested; the first one
        // without an element does not end the walk.
        if (pv_set_slot_is_filled(&self->set, i)) {
            *cur = i + 1;
            return self->set.table[i];
        }
    }
    *cur = self->set.alloc;
    // Null can serve as the end mark because a filled slot never holds it. The cursor now stands
    // at the table's size, so a further call returns null again unless the table has grown.
    return PV_OBJ_NULL;
}

// n is the number of elements to make room for, not a count of elements present: the set starts
// empty.
static pv_obj_set_t *new_set(const pv_obj_type_t *type, size_t n) {
    pv_obj_set_t *o = pv_obj_malloc(pv_obj_set_t, type);
    pv_set_init(&o->set, n);
    return o;
}

pv_obj_t pv_obj_new_set(size_t n_args, const pv_obj_t *items) {
    pv_obj_set_t *o = new_set(&pv_type_set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        // Equal items collapse into one, so the set may end up smaller than n_args: the items 1,
        // 1, 2 give a set of two.
        pv_set_lookup(&o->set, items[i], PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return PV_OBJ_FROM_PTR(o);
}

// Adds one item; if an equal element is already present, the set stays as it is.
void pv_obj_set_store(pv_obj_t self_in, pv_obj_t item) {
    pv_set_lookup(&set_of(self_in)->set, item, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// Applies a lookup kind (add, remove, toggle) with every element of an iterable.
static void set_apply_iterable(pv_obj_set_t *self, pv_obj_t iterable, pv_map_lookup_kind_t kind) {
    // The iterator may live in this local buffer, so it must not be used after the function
    // returns.
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(iterable, &iter_buf);
    pv_obj_t item;
    while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        // The iterable must not be self: adding or removing here would change the table under the
        // running iterator. Callers deal with that case before they get here.
        pv_set_lookup(&self->set, item, kind);
    }
}

// set(iterable) and frozenset(iterable): the type is set once the elements are in.
static pv_obj_t set_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 1, false));
    // Starts with no room reserved, since an iterable does not tell its length in advance; the
    // table grows as elements are added.
    pv_obj_set_t *o = new_set(&pv_type_set, 0);
    if (n_args == 1) {
        set_apply_iterable(o, args[0], PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    o->base.type = type;
    return PV_OBJ_FROM_PTR(o);
}

// Duplicates the table slot by slot without hashing or comparing any element. This is valid
// because the copy has the same number of slots, so each element's position still suits its hash.
// The copy keeps the type, so a frozenset yields a frozenset.
static pv_obj_t set_copy(pv_obj_t self_in) {
    const pv_obj_set_t *self = set_of(self_in);
    pv_obj_set_t *copy = pv_obj_malloc(pv_obj_set_t, self->base.type);
    copy->set.alloc = self->set.alloc;
    copy->set.used = self->set.used;
    // Stays null when the source has no slots; otherwise the new table replaces it. The two sets
    // must never share one table, as a change to either would then damage the other.
    copy->set.table = nullptr;
    if (self->set.alloc > 0) {
        copy->set.table = m_new(pv_obj_t, self->set.alloc);
        memcpy(copy->set.table, self->set.table, self->set.alloc * sizeof(pv_obj_t));
    }
    return PV_OBJ_FROM_PTR(copy);
}

// ---- relations -------------------------------------------------------------------------

// Every element of a is in b.
static bool set_is_subset(const pv_obj_set_t *a, pv_obj_set_t *b) {
    // A larger set cannot fit in a smaller one, so three elements against two are rejected without
    // a lookup. Equality and the strict comparisons add their own size tests on top.
    if (a->set.used > b->set.used) {
        return false;
    }
    size_t cur = 0;
    pv_obj_t item;
    // An empty a never enters the loop and so counts as a subset of any set.
    while ((item = set_next(a, &cur)) != PV_OBJ_NULL) {
        if (pv_set_lookup(&b->set, item, PV_MAP_LOOKUP) == PV_OBJ_NULL) {
            return false;
        }
    }
    return true;
}

// issubset / issuperset accept any iterable: anything but a set is first collected
// into a temporary set, cleared afterwards.
static pv_obj_t set_subset_relation(pv_obj_t self_in, pv_obj_t other_in, bool self_is_subset) {
    pv_obj_set_t *self = set_of(self_in);
    pv_obj_set_t *other;
    bool temporary = !pv_obj_is_set_or_frozenset(other_in);
    if (temporary) {
        // The argument count of 1 and the address of other_in stand for a one-element argument
        // array, so this is the same as calling set(other). Something that cannot be iterated
        // raises here, before any comparison.
        other = set_of(set_make_new(&pv_type_set, 1, 0, &other_in));
    } else {
        other = set_of(other_in);
    }
    // One subset test answers both questions; for issuperset the operands simply change places.
    bool result = self_is_subset ? set_is_subset(self, other) : set_is_subset(other, self);
    if (temporary) {
        // Only the temporary set is emptied. When the caller passed a real set, other is that very
        // object and must stay intact.
        pv_set_clear(&other->set);
    }
    return PV_OBJ_NEW_BOOL(result);
}

static pv_obj_t set_issubset(pv_obj_t self_in, pv_obj_t other_in) {
    return set_subset_relation(self_in, other_in, true);
}

static pv_obj_t set_issuperset(pv_obj_t self_in, pv_obj_t other_in) {
    return set_subset_relation(self_in, other_in, false);
}

// Looks up the other operand's items one at a time and stops at the first match, so no temporary
// set is needed and the rest of the iterable is not consumed. With nothing to iterate over the
// answer is true.
static pv_obj_t set_isdisjoint(pv_obj_t self_in, pv_obj_t other_in) {
    pv_obj_set_t *self = set_of(self_in);
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(other_in, &iter_buf);
    pv_obj_t item;
    while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        if (pv_set_lookup(&self->set, item, PV_MAP_LOOKUP) != PV_OBJ_NULL) {
            return pv_const_false;
        }
    }
    return pv_const_true;
}

// ---- combinations ----------------------------------------------------------------------

static void set_update_all(pv_obj_set_t *self, size_t n_others, const pv_obj_t *others) {
    for (size_t i = 0; i < n_others; i++) {
        // A set updated with itself is unchanged.
        if (others[i] != PV_OBJ_FROM_PTR(self)) {
            set_apply_iterable(self, others[i], PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
}

// Takes away the elements of each operand in turn. Items that self does not hold are passed over,
// so the operands may contain anything hashable.
static void set_difference_all(pv_obj_set_t *self, size_t n_others, const pv_obj_t *others) {
    for (size_t i = 0; i < n_others; i++) {
        if (others[i] == PV_OBJ_FROM_PTR(self)) {
            // Taking a set from itself leaves nothing, and clearing gets there without removing
            // elements from a table that is being iterated. Later operands are still processed,
            // against the empty set.
            pv_set_clear(&self->set);
        } else {
            set_apply_iterable(self, others[i], PV_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
    }
}

// Each element of other toggles membership. An iterable that is not a set is made a
// set first, so an element it repeats counts once.
static void set_symmetric_update(pv_obj_set_t *self, pv_obj_t other_in) {
    if (other_in == PV_OBJ_FROM_PTR(self)) {
        // Each element would toggle itself out, so the outcome is the empty set.
        pv_set_clear(&self->set);
        return;
    }
    // Without this step, {1, 2} with [2, 3, 3] would add 3 and then remove it again, leaving {1}.
    // Through the set {2, 3} the result is {1, 3}.
    if (!pv_obj_is_set_or_frozenset(other_in)) {
        other_in = set_make_new(&pv_type_set, 1, 0, &other_in);
    }
    set_apply_iterable(self, other_in, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
}

// A new set (of self's type) of the elements of other that self holds.
static pv_obj_set_t *set_intersect(pv_obj_t self_in, pv_obj_t other_in) {
    // Everything in the set is in itself, so a copy is the answer. It is still a new object, which
    // the in-place variant relies on when it takes the table away.
    if (other_in == self_in) {
        return set_of(set_copy(self_in));
    }
    pv_obj_set_t *self = set_of(self_in);
    pv_obj_set_t *result = new_set(self->base.type, 0);
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(other_in, &iter_buf);
    pv_obj_t item;
    while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        if (pv_set_lookup(&self->set, item, PV_MAP_LOOKUP) != PV_OBJ_NULL) {
            // The element stored is the object that came from other, not the equal one in self.
            // Adding it through a lookup also drops repeats in the iterable.
            pv_set_lookup(&result->set, item, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    return result;
}

// self takes over the table of a new intersection and frees its own.
static void set_intersect_update(pv_obj_t self_in, pv_obj_t other_in) {
    pv_obj_set_t *self = set_of(self_in);
    pv_obj_set_t *result = set_intersect(self_in, other_in);
    // The old table must be freed before the next line overwrites its pointer and size. The
    // intersection is complete by now, so self's elements are no longer needed.
    m_del(pv_obj_t, self->set.table, self->set.alloc);
    self->set = result->set;
    // Leaves the table with a single owner: until here both records point to it, and the temporary
    // one must give it up.
    pv_set_init(&result->set, 0);
}

// args[0] is the set the method was called on and the others follow it. With no others the result
// is a plain copy.
static pv_obj_t set_union(size_t n_args, const pv_obj_t *args) {
    pv_obj_t result = set_copy(args[0]);
    set_update_all(set_of(result), n_args - 1, args + 1);
    return result;
}

static pv_obj_t set_update(size_t n_args, const pv_obj_t *args) {
    set_update_all(set_of(args[0]), n_args - 1, args + 1);
    return pv_const_none;
}

static pv_obj_t set_difference(size_t n_args, const pv_obj_t *args) {
    pv_obj_t result = set_copy(args[0]);
    // "The set itself" is the one the method was called on, not its copy.
    for (size_t i = 1; i < n_args; i++) {
        // Standing in the copy for the original lets the helper recognise the case by identity and
        // clear the result at once.
        pv_obj_t other = args[i] == args[0] ? result : args[i];
        set_difference_all(set_of(result), 1, &other);
    }
    return result;
}

static pv_obj_t set_difference_update(size_t n_args, const pv_obj_t *args) {
    set_difference_all(set_of(args[0]), n_args - 1, args + 1);
    return pv_const_none;
}

static pv_obj_t set_intersection(pv_obj_t self_in, pv_obj_t other_in) {
    return PV_OBJ_FROM_PTR(set_intersect(self_in, other_in));
}

static pv_obj_t set_intersection_update(pv_obj_t self_in, pv_obj_t other_in) {
    set_intersect_update(self_in, other_in);
    return pv_const_none;
}

static pv_obj_t set_symmetric_difference(pv_obj_t self_in, pv_obj_t other_in) {
    pv_obj_t result = set_copy(self_in);
    // The helper compares other with the set it changes, which here is the copy. Passing the copy
    // in place of the original makes s ^ s take the clearing path.
    set_symmetric_update(set_of(result), other_in == self_in ? result : other_in);
    return result;
}

static pv_obj_t set_symmetric_difference_update(pv_obj_t self_in, pv_obj_t other_in) {
    set_symmetric_update(set_of(self_in), other_in);
    return pv_const_none;
}

// ---- single elements -------------------------------------------------------------------

static pv_obj_t set_add(pv_obj_t self_in, pv_obj_t item) {
    pv_set_lookup(&set_of(self_in)->set, item, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return pv_const_none;
}

static pv_obj_t set_clear(pv_obj_t self_in) {
    pv_set_clear(&set_of(self_in)->set);
    return pv_const_none;
}

// A missing item is no error here, because the lookup's result is ignored; remove differs only in
// checking it.
static pv_obj_t set_discard(pv_obj_t self_in, pv_obj_t item) {
    pv_set_lookup(&set_of(self_in)->set, item, PV_MAP_LOOKUP_REMOVE_IF_FOUND);
    return pv_const_none;
}

static pv_obj_t set_remove(pv_obj_t self_in, pv_obj_t item) {
    if (pv_set_lookup(&set_of(self_in)->set, item, PV_MAP_LOOKUP_REMOVE_IF_FOUND) == PV_OBJ_NULL) {
        // The missing item itself becomes the exception's argument, so a handler can read which
        // key failed.
        pv_raise_type_arg(&pv_type_KeyError, item);
    }
    return pv_const_none;
}

static pv_obj_t set_pop(pv_obj_t self_in) {
    // Which element comes out depends on the table's layout and not on the order of insertion.
    // Null means that the set was empty.
    pv_obj_t item = pv_set_remove_first(&set_of(self_in)->set);
    if (item == PV_OBJ_NULL) {
        pv_raise_msg_varg(&pv_type_KeyError, PV_ERROR_TEXT("pop from empty %q"), (qstr)PV_QSTR_set);
    }
    return item;
}

// ---- slots -----------------------------------------------------------------------------

static void set_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    const pv_obj_set_t *self = set_of(self_in);
    bool frozen = self->base.type == &pv_type_frozenset;
    // The empty set needs its own form, since {} in Python is an empty dict.
    if (self->set.used == 0) {
        pv_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    pv_print_str(print, frozen ? "frozenset({" : "{");
    size_t cur = 0;
    bool first = true;
    pv_obj_t item;
    while ((item = set_next(self, &cur)) != PV_OBJ_NULL) {
        if (!first) {
            pv_print_str(print, ", ");
        }
        first = false;
        // Elements print in repr form, so strings appear in quotes: {'a', 1}.
        pv_obj_print_helper(print, item, PRINT_REPR);
    }
    pv_print_str(print, frozen ? "})" : "}");
}

static pv_obj_t set_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    const pv_obj_set_t *self = set_of(self_in);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(self->set.used != 0);
        case PV_UNARY_OP_LEN:
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)self->set.used);
        case PV_UNARY_OP_HASH: {
            if (self->base.type != &pv_type_frozenset) {
                return PV_OBJ_NULL;  // a set is unhashable
            }
            // The elements' hashes summed onto a fixed start, wrapping like a word.
            pv_uint_t hash = (pv_uint_t)(uintptr_t)&pv_type_frozenset;
            size_t cur = 0;
            pv_obj_t item;
            while ((item = set_next(self, &cur)) != PV_OBJ_NULL) {
                // Addition gives the same sum in whatever order the slots are walked. That is
                // necessary because two equal frozensets can hold their elements in different
                // slots.
                hash += (pv_uint_t)pv_obj_get_int_truncated(pv_obj_hash(item));
            }
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)hash);
        }
        default:
            return PV_OBJ_NULL;
    }
}

static pv_obj_t set_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    pv_obj_set_t *lhs = set_of(lhs_in);
    // Must come before the check on the right operand, which for a membership test is the element
    // and can be any object.
    if (op == PV_BINARY_OP_CONTAINS) {
        return PV_OBJ_NEW_BOOL(pv_set_lookup(&lhs->set, rhs_in, PV_MAP_LOOKUP) != PV_OBJ_NULL);
    }
    if (!pv_obj_is_set_or_frozenset(rhs_in)) {
        // Null reports the operation as unsupported. This is why s | [1] is refused while
        // s.union([1]) works.
        return PV_OBJ_NULL;
    }
    pv_obj_set_t *rhs = set_of(rhs_in);
    pv_obj_t operands[2] = {lhs_in, rhs_in};
    // A frozenset's in-place operators fall back to the plain ones (new objects).
    bool in_place = lhs->base.type == &pv_type_set;
    switch (op) {
        case PV_BINARY_OP_LESS:
            // A strict subset must be smaller as well: {1} < {1, 2} passes with sizes 1 and 2,
            // while {1} < {1} fails on size before any lookup.
            return PV_OBJ_NEW_BOOL(lhs->set.used < rhs->set.used && set_is_subset(lhs, rhs));
        case PV_BINARY_OP_MORE:
            return PV_OBJ_NEW_BOOL(rhs->set.used < lhs->set.used && set_is_subset(rhs, lhs));
        case PV_BINARY_OP_LESS_EQUAL:
            return PV_OBJ_NEW_BOOL(set_is_subset(lhs, rhs));
        case PV_BINARY_OP_MORE_EQUAL:
            return PV_OBJ_NEW_BOOL(set_is_subset(rhs, lhs));
        case PV_BINARY_OP_EQUAL:
            // Equal sizes make one direction enough: if all of the left elements are on the right
            // and the counts match, the right has no others.
            return PV_OBJ_NEW_BOOL(lhs->set.used == rhs->set.used && set_is_subset(lhs, rhs));
        case PV_BINARY_OP_OR:
            // The result starts as a copy of the left operand and so has its type: a set | a
            // frozenset gives a set, and the other way round a frozenset.
            return set_union(2, operands);
        case PV_BINARY_OP_XOR:
            return set_symmetric_difference(lhs_in, rhs_in);
        case PV_BINARY_OP_AND:
            return set_intersection(lhs_in, rhs_in);
        case PV_BINARY_OP_SUBTRACT:
            return set_difference(2, operands);
        case PV_BINARY_OP_INPLACE_OR:
            if (!in_place) {
                return PV_OBJ_NULL;
            }
            set_update_all(lhs, 1, &rhs_in);
            // The in-place cases return the left object itself, so other references to that set
            // see the change too.
            return lhs_in;
        case PV_BINARY_OP_INPLACE_XOR:
            if (!in_place) {
                return PV_OBJ_NULL;
            }
            set_symmetric_update(lhs, rhs_in);
            return lhs_in;
        case PV_BINARY_OP_INPLACE_AND:
            if (!in_place) {
                return PV_OBJ_NULL;
            }
            set_intersect_update(lhs_in, rhs_in);
            return lhs_in;
        case PV_BINARY_OP_INPLACE_SUBTRACT:
            if (!in_place) {
                return PV_OBJ_NULL;
            }
            set_difference_all(lhs, 1, &rhs_in);
            return lhs_in;
        default:
            return PV_OBJ_NULL;
    }
}

// A polymorphic iterator in the caller's buffer: {iternext, the set, slot cursor}.
struct set_it_t {
    pv_obj_base_t base;
    // Has to come directly after base, where the polymorphic iterator type reads the step function
    // to call.
    pv_iternext_fun_t iternext;
    // Points to the live set, not to a snapshot, so elements added or removed during the iteration
    // may show up or be missed.
    const pv_obj_set_t *set;
    // The next slot to look at, which is a table position and not a count of the elements yielded.
    size_t cur;
};
// The iterator is written into memory the caller provides, so a field that made it too large would
// overwrite what follows; this stops the build instead.
static_assert(sizeof(set_it_t) <= sizeof(pv_obj_iter_buf_t), "fits the iteration buffer");

static pv_obj_t set_it_iternext(pv_obj_t self_in) {
    set_it_t *self = (set_it_t *)PV_OBJ_TO_PTR(self_in);
    pv_obj_t item = set_next(self->set, &self->cur);
    // set_next signals the end with null, but the iterator protocol expects its own stop value,
    // hence the translation.
    return item == PV_OBJ_NULL ? PV_OBJ_STOP_ITERATION : item;
}

static pv_obj_t set_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf) {
    set_it_t *it = (set_it_t *)iter_buf;
    it->base.type = &pv_type_polymorph_iter;
    // The shared iterator type has no knowledge of sets; this function pointer is what makes it
    // walk one. All the fields are set here because the buffer's earlier contents are unknown.
    it->iternext = set_it_iternext;
    it->set = set_of(self_in);
    it->cur = 0;
    return PV_OBJ_FROM_PTR(it);
}

// ---- types -----------------------------------------------------------------------------

static PV_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);
static PV_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);
static PV_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);
static PV_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);
// The 1 is the least number of arguments, the set itself, so args[0] exists in the functions that
// take a variable number.
static PV_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);
static PV_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);
static PV_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersection);
static PV_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update);
static PV_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);
static PV_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);
static PV_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);
static PV_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);
static PV_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);
static PV_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);
static PV_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);
static PV_DEFINE_CONST_FUN_OBJ_VAR(set_union_obj, 1, set_union);
static PV_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

static const pv_rom_map_elem_t set_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_add), PV_ROM_PTR(&set_add_obj)},
    {PV_ROM_QSTR(PV_QSTR_clear), PV_ROM_PTR(&set_clear_obj)},
    {PV_ROM_QSTR(PV_QSTR_copy), PV_ROM_PTR(&set_copy_obj)},
    {PV_ROM_QSTR(PV_QSTR_discard), PV_ROM_PTR(&set_discard_obj)},
    {PV_ROM_QSTR(PV_QSTR_difference), PV_ROM_PTR(&set_difference_obj)},
    {PV_ROM_QSTR(PV_QSTR_difference_update), PV_ROM_PTR(&set_difference_update_obj)},
    {PV_ROM_QSTR(PV_QSTR_intersection), PV_ROM_PTR(&set_intersection_obj)},
    {PV_ROM_QSTR(PV_QSTR_intersection_update), PV_ROM_PTR(&set_intersection_update_obj)},
    {PV_ROM_QSTR(PV_QSTR_isdisjoint), PV_ROM_PTR(&set_isdisjoint_obj)},
    {PV_ROM_QSTR(PV_QSTR_issubset), PV_ROM_PTR(&set_issubset_obj)},
    {PV_ROM_QSTR(PV_QSTR_issuperset), PV_ROM_PTR(&set_issuperset_obj)},
    {PV_ROM_QSTR(PV_QSTR_pop), PV_ROM_PTR(&set_pop_obj)},
    {PV_ROM_QSTR(PV_QSTR_remove), PV_ROM_PTR(&set_remove_obj)},
    {PV_ROM_QSTR(PV_QSTR_symmetric_difference), PV_ROM_PTR(&set_symmetric_difference_obj)},
    {PV_ROM_QSTR(PV_QSTR_symmetric_difference_update), PV_ROM_PTR(&set_symmetric_difference_update_obj)},
    {PV_ROM_QSTR(PV_QSTR_union), PV_ROM_PTR(&set_union_obj)},
    {PV_ROM_QSTR(PV_QSTR_update), PV_ROM_PTR(&set_update_obj)},
    {PV_ROM_QSTR(PV_QSTR___contains__), PV_ROM_PTR(&pv_op_contains_obj)},
};
static PV_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Holds only the methods that leave the set unchanged. The functions behind add, pop, update and
// the like do not check for a frozenset themselves, so listing one of them here would make
// frozensets mutable and upset their hashes.
static const pv_rom_map_elem_t frozenset_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_copy), PV_ROM_PTR(&set_copy_obj)},
    {PV_ROM_QSTR(PV_QSTR_difference), PV_ROM_PTR(&set_difference_obj)},
    {PV_ROM_QSTR(PV_QSTR_intersection), PV_ROM_PTR(&set_intersection_obj)},
    {PV_ROM_QSTR(PV_QSTR_isdisjoint), PV_ROM_PTR(&set_isdisjoint_obj)},
    {PV_ROM_QSTR(PV_QSTR_issubset), PV_ROM_PTR(&set_issubset_obj)},
    {PV_ROM_QSTR(PV_QSTR_issuperset), PV_ROM_PTR(&set_issuperset_obj)},
    {PV_ROM_QSTR(PV_QSTR_symmetric_difference), PV_ROM_PTR(&set_symmetric_difference_obj)},
    {PV_ROM_QSTR(PV_QSTR_union), PV_ROM_PTR(&set_union_obj)},
    {PV_ROM_QSTR(PV_QSTR___contains__), PV_ROM_PTR(&pv_op_contains_obj)},
};
static PV_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

// Both types name the same slot functions. The constructor is told which type to build, and the
// others look at the object's type where it matters; only the method tables and the flag differ.
PV_DEFINE_CONST_OBJ_TYPE(pv_type_set, PV_QSTR_set, PV_TYPE_FLAG_NONE,
    make_new, set_make_new, print, set_print, unary_op, set_unary_op, binary_op, set_binary_op,
    iter, set_getiter, locals_dict, &set_locals_dict);

// Equality accepts a set on the right, so that a set and a frozenset can be equal.
PV_DEFINE_CONST_OBJ_TYPE(pv_type_frozenset, PV_QSTR_frozenset, PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    make_new, set_make_new, print, set_print, unary_op, set_unary_op, binary_op, set_binary_op,
    iter, set_getiter, locals_dict, &frozenset_locals_dict);
