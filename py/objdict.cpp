// dict, OrderedDict and the dict views: construction and update, lookup and the
// mutating methods (each refused on a read-only table), equality, `|`, printing (also
// as a JSON object) and iteration. The storage rules are the map's own (py/map.cpp).
#include "py/objdict.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/runtime.h"

// Implements dict and OrderedDict as thin layers over pv_map_t, plus views that refer to a dict
// and read it live. Both types share one constructor, one set of handlers and one method table;
// the map's is_ordered bit and the type pointer account for their differences. Writes pass through
// pv_ensure_not_fixed before they touch the map, and bulk updates from the constructor, update and
// the two `|` forms all meet in dict_update, which stores through pv_obj_dict_store. Printing,
// equality and iteration walk the table with dict_iter_next. A null value means "no entry", which
// removal and setdefault rely on.
static pv_obj_dict_t *dict_of(pv_obj_t o) {
    return (pv_obj_dict_t *)PV_OBJ_TO_PTR(o);
}

// The next live entry at slot *cur or after it, or null; *cur moves past it. The
// map's size is read again at every call, so a dict that grows or shrinks while it is
// walked is never read outside its table.
static pv_map_elem_t *dict_iter_next(pv_obj_dict_t *dict, size_t *cur) {
    pv_map_t *map = &dict->map;
    for (size_t i = *cur; i < map->alloc; i++) {
        if (pv_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = map->alloc;
    return nullptr;
}

// Each mutator calls this before its first change, so a refused operation leaves the table as it
// was. It returns normally only when the table may be written.
void pv_ensure_not_fixed(const pv_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        pv_raise_TypeError(nullptr);
    }
}

// ---- construction and access ------------------------------------------------------------

void pv_obj_dict_init(pv_obj_dict_t *dict, size_t n) {
    dict->base.type = &pv_type_dict;
    pv_map_init(&dict->map, n);
}

pv_obj_t pv_obj_new_dict(size_t n_args) {
    pv_obj_dict_t *dict = pv_obj_malloc(pv_obj_dict_t, &pv_type_dict);
    pv_obj_dict_init(dict, n_args);
    return PV_OBJ_FROM_PTR(dict);
}

pv_map_t *pv_obj_dict_get_map(pv_obj_t self_in) {
    return &dict_of(self_in)->map;
}

// The map's used field counts live entries, not slots, so deleted slots do not add to the length.
size_t pv_obj_dict_len(pv_obj_t self_in) {
    return dict_of(self_in)->map.used;
}

// Recognises the family by its constructor: dict and OrderedDict both have pv_obj_dict_make_new in
// their make_new slot. A further type that uses this constructor would be accepted too, and its
// objects would then be read as pv_obj_dict_t. The pv_obj_is_obj test comes first, so other kinds
// of value are rejected before their type is examined.
bool pv_obj_is_dict_or_ordereddict(pv_obj_t o) {
    return pv_obj_is_obj(o) &&
           PV_OBJ_TYPE_GET_SLOT_OR_NULL(pv_obj_get_type(o), make_new) == pv_obj_dict_make_new;
}

// An absent key raises KeyError carrying the key itself; dict_get is the variant that returns a
// default instead.
pv_obj_t pv_obj_dict_get(pv_obj_t self_in, pv_obj_t key) {
    pv_map_elem_t *elem = pv_map_lookup(&dict_of(self_in)->map, key, PV_MAP_LOOKUP);
    if (elem == nullptr) {
        pv_raise_type_arg(&pv_type_KeyError, key);
    }
    return elem->value;
}

pv_obj_t pv_obj_dict_store(pv_obj_t self_in, pv_obj_t key, pv_obj_t value) {
    pv_obj_dict_t *self = dict_of(self_in);
    pv_ensure_not_fixed(self);
    // The lookup returns the existing entry or a newly added one, so one assignment covers both
    // replacing and inserting. The entry pointer is used at once and not kept, since a later
    // insertion may move the table.
    pv_map_lookup(&self->map, key, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

// Removes key; the removed value, or null when key is absent.
static pv_obj_t dict_remove(pv_obj_dict_t *self, pv_obj_t key) {
    pv_ensure_not_fixed(self);
    pv_map_elem_t *elem = pv_map_lookup(&self->map, key, PV_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        return PV_OBJ_NULL;
    }
    // The vacated slot still holds the value: read it, then let it go.
    pv_obj_t value = elem->value;
    // dict_setdefault takes a null value as the sign of a newly added entry, so a vacated slot
    // must not keep its old value.
    elem->value = PV_OBJ_NULL;
    return value;
}

// Relies on dict_remove returning null for an absent key, which works because null is not used as
// a stored value.
pv_obj_t pv_obj_dict_delete(pv_obj_t self_in, pv_obj_t key) {
    if (dict_remove(dict_of(self_in), key) == PV_OBJ_NULL) {
        pv_raise_type_arg(&pv_type_KeyError, key);
    }
    return self_in;
}

// A shallow copy: the slots are duplicated, but keys and values are the same objects. The type and
// the ordering bit carry over, so copying an OrderedDict gives an OrderedDict.
pv_obj_t pv_obj_dict_copy(pv_obj_t self_in) {
    const pv_obj_dict_t *self = dict_of(self_in);
    pv_obj_dict_t *copy = pv_obj_malloc(pv_obj_dict_t, self->base.type);
    copy->map.alloc = self->map.alloc;
    copy->map.used = self->map.used;
    copy->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    copy->map.is_ordered = self->map.is_ordered;
    // The copy owns its own table and is writable even when the source is read-only; `|` depends
    // on this, because it updates the copy.
    copy->map.is_fixed = 0;
    copy->map.table = nullptr;
    if (self->map.alloc > 0) {
        copy->map.table = m_new(pv_map_elem_t, self->map.alloc);
        // The table is copied slot for slot with the same alloc, so every entry keeps its position
        // and nothing has to be inserted again.
        memcpy(copy->map.table, self->map.table, self->map.alloc * sizeof(pv_map_elem_t));
        pv_map_forget_remembered_slots();
    }
    return PV_OBJ_FROM_PTR(copy);
}

// update(self[, other], **kwargs): other is a dict (its entries in its order) or an
// iterable of pairs; the keyword arguments come last and win.
static pv_obj_t dict_update(size_t n_args, const pv_obj_t *args, pv_map_t *kwargs) {
    pv_arg_check_num_sig(n_args, 0, PV_OBJ_FUN_MAKE_SIG(1, 2, false));
    pv_obj_t self_in = args[0];
    // Checked before looking at the other arguments, so a read-only dict is refused even when
    // there is nothing to add.
    pv_ensure_not_fixed(dict_of(self_in));
    if (n_args == 2) {
        pv_obj_t other = args[1];
        if (pv_obj_is_dict_or_ordereddict(other)) {
            // Updating a dict with itself changes nothing.
            size_t cur = 0;
            pv_map_elem_t *elem;
            // Testing for self inside the condition skips the walk altogether, so the loop does
            // not store into the table it is reading.
            while (other != self_in && (elem = dict_iter_next(dict_of(other), &cur)) != nullptr) {
                pv_obj_dict_store(self_in, elem->key, elem->value);
            }
        } else {
            pv_obj_iter_buf_t iter_buf;
            pv_obj_t iter = pv_getiter(other, &iter_buf);
            pv_obj_t pair;
            // Pairs are stored as they arrive. With [(1, 2), (3,)] the entry 1: 2 is already in
            // the dict when the second item raises ValueError.
            while ((pair = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
                pv_obj_iter_buf_t pair_buf;
                pv_obj_t pair_iter = pv_getiter(pair, &pair_buf);
                pv_obj_t key = pv_iternext(pair_iter);
                // When the first step finds nothing, the iterator is not advanced again; the end
                // marker is passed on as the value, so the check below catches both empty and
                // one-item sequences.
                pv_obj_t value = key == PV_OBJ_STOP_ITERATION ? PV_OBJ_STOP_ITERATION : pv_iternext(pair_iter);
                // The third step must report the end, which rejects items of three or more
                // elements.
                if (value == PV_OBJ_STOP_ITERATION || pv_iternext(pair_iter) != PV_OBJ_STOP_ITERATION) {
                    pv_raise_ValueError(PV_ERROR_TEXT("dict update sequence has wrong length"));
                }
                pv_obj_dict_store(self_in, key, value);
            }
        }
    }
    // kwargs is null when the call comes from the `|` operators. Slots are tested one by one
    // because the table may have gaps.
    for (size_t i = 0; kwargs != nullptr && i < kwargs->alloc; i++) {
        if (pv_map_slot_is_filled(kwargs, i)) {
            pv_obj_dict_store(self_in, kwargs->table[i].key, kwargs->table[i].value);
        }
    }
    return pv_const_none;
}

// Always builds a plain dict first and then changes its type, so the requested type, not
// pv_type_dict, ends up in the object.
pv_obj_t pv_obj_dict_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 1, true));
    pv_obj_t dict_out = pv_obj_new_dict(0);
    pv_obj_dict_t *dict = dict_of(dict_out);
    dict->base.type = type;
    if (type == &pv_type_ordereddict) {
        // The ordering bit has to be set before dict_update runs, so that the initial entries are
        // already stored under the ordered layout.
        dict->map.is_ordered = 1;
    }
    if (n_args > 0 || n_kw > 0) {
        // The key/value pairs after the positional argument already have the layout of
        // a table: wrap them as a read-only map.
        pv_map_t kwargs;
        // For dict([(1, 2)], a=3), n_args is 1 and n_kw is 1: args[0] is the list and args + 1
        // points at the key "a" followed by 3. The wrapper borrows this memory and lives only for
        // the call below.
        pv_map_init_fixed_table(&kwargs, n_kw, (const pv_rom_map_elem_t *)(args + n_args));
        pv_obj_t update_args[2] = {dict_out, n_args > 0 ? args[0] : PV_OBJ_NULL};
        // The new dict is itself the first argument, hence n_args + 1. Without a positional
        // argument that count is 1, and the null in update_args[1] is not read.
        dict_update(n_args + 1, update_args, &kwargs);
    }
    return dict_out;
}

// ---- slots -----------------------------------------------------------------------------

static void dict_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    pv_obj_dict_t *self = dict_of(self_in);
    bool is_json = kind == PRINT_JSON;
    const char *item_separator = ", ";
    const char *key_separator = ": ";
    if (is_json) {
        // Printing as JSON requires that print be the start of a pv_print_ext_t, because the
        // separators are read from the extended structure. Other kinds need only a plain
        // pv_print_t.
        item_separator = ((const pv_print_ext_t *)print)->item_separator;
        key_separator = ((const pv_print_ext_t *)print)->key_separator;
    }
    pv_print_kind_t item_kind = is_json ? PRINT_JSON : PRINT_REPR;
    // Types other than dict itself show their name around the braces, as in OrderedDict({1: 2});
    // JSON output leaves the name out.
    bool wrapped = !is_json && self->base.type != &pv_type_dict;
    if (wrapped) {
        pv_printf(print, "%q(", (qstr)self->base.type->name);
    }
    pv_print_str(print, "{");
    size_t cur = 0;
    bool first = true;
    pv_map_elem_t *elem;
    while ((elem = dict_iter_next(self, &cur)) != nullptr) {
        if (!first) {
            pv_print_str(print, item_separator);
        }
        first = false;
        // The value is read before the key is printed: printing may run code that changes the
        // dict, after which elem could point at a moved or altered slot.
        pv_obj_t value = elem->value;
        // JSON object keys must be strings, so a key such as 1 is printed between quotes as "1".
        // String keys get their quotes from their own JSON printing.
        bool quote_key = is_json && !pv_obj_is_str(elem->key);
        if (quote_key) {
            pv_print_str(print, "\"");
        }
        pv_obj_print_helper(print, elem->key, item_kind);
        if (quote_key) {
            pv_print_str(print, "\"");
        }
        pv_print_str(print, key_separator);
        pv_obj_print_helper(print, value, item_kind);
    }
    pv_print_str(print, "}");
    if (wrapped) {
        pv_print_str(print, ")");
    }
}

static pv_obj_t dict_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    size_t used = dict_of(self_in)->map.used;
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(used != 0);
        case PV_UNARY_OP_LEN:
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)used);
        default:
            return PV_OBJ_NULL;
    }
}

// Two OrderedDicts: entries pairwise equal in order. Otherwise the right operand must
// be exactly a dict of the same size holding every key of the left with an equal
// value. Null (not supported) when the right operand is no dict at all.
static pv_obj_t dict_equal(pv_obj_t lhs_in, pv_obj_t rhs_in) {
    if (!pv_obj_is_dict_or_ordereddict(rhs_in)) {
        return PV_OBJ_NULL;
    }
    pv_obj_dict_t *lhs = dict_of(lhs_in);
    pv_obj_dict_t *rhs = dict_of(rhs_in);
    // Order counts only when both operands are exactly OrderedDict.
    if (pv_obj_is_type(lhs_in, &pv_type_ordereddict) && pv_obj_is_type(rhs_in, &pv_type_ordereddict)) {
        if (lhs->map.used != rhs->map.used) {
            return pv_const_false;
        }
        size_t lcur = 0, rcur = 0;
        for (;;) {
            pv_map_elem_t *a = dict_iter_next(lhs, &lcur);
            pv_map_elem_t *b = dict_iter_next(rhs, &rcur);
            if (a == nullptr || b == nullptr) {
                // At least one side is null here, so a == b is true only when both walks ended
                // together.
                return PV_OBJ_NEW_BOOL(a == b);
            }
            // Both values are fetched before the keys are compared, since a comparison may run
            // code that changes either dict.
            pv_obj_t a_value = a->value, b_value = b->value;
            if (!pv_obj_equal(a->key, b->key) || !pv_obj_equal(a_value, b_value)) {
                return pv_const_false;
            }
        }
    }
    // With equal sizes, finding every left key on the right is enough: the right side has no room
    // for an extra key, so no second walk is needed.
    if (!pv_obj_is_type(rhs_in, &pv_type_dict) || lhs->map.used != rhs->map.used) {
        return pv_const_false;
    }
    size_t cur = 0;
    pv_map_elem_t *elem;
    while ((elem = dict_iter_next(lhs, &cur)) != nullptr) {
        pv_obj_t value = elem->value;
        pv_map_elem_t *other = pv_map_lookup(&rhs->map, elem->key, PV_MAP_LOOKUP);
        if (other == nullptr || !pv_obj_equal(value, other->value)) {
            return pv_const_false;
        }
    }
    return pv_const_true;
}

// Null tells the caller that the operation is not supported here; dict_equal passes the same
// answer on for a right operand that is no dict.
static pv_obj_t dict_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    switch (op) {
        case PV_BINARY_OP_CONTAINS:
            return PV_OBJ_NEW_BOOL(pv_map_lookup(&dict_of(lhs_in)->map, rhs_in, PV_MAP_LOOKUP) != nullptr);
        case PV_BINARY_OP_EQUAL:
            return dict_equal(lhs_in, rhs_in);
        case PV_BINARY_OP_OR: {
            // The copy takes the left operand's type, and the update then lets the right operand
            // win: {1: 2, 3: 4} | {3: 5} gives {1: 2, 3: 5}. Neither operand is changed.
            pv_obj_t result = pv_obj_dict_copy(lhs_in);
            pv_obj_t args[2] = {result, rhs_in};
            dict_update(2, args, nullptr);
            return result;
        }
        // Updates the left operand itself and returns it, so a read-only left operand raises here,
        // whereas plain `|` works on a writable copy.
        case PV_BINARY_OP_INPLACE_OR: {
            pv_obj_t args[2] = {lhs_in, rhs_in};
            dict_update(2, args, nullptr);
            return lhs_in;
        }
        default:
            return PV_OBJ_NULL;
    }
}

// One handler serves three operations, told apart by value: the sentinel asks for a load, null
// asks for a deletion, and anything else is stored.
static pv_obj_t dict_subscr(pv_obj_t self_in, pv_obj_t index, pv_obj_t value) {
    if (value == PV_OBJ_SENTINEL) {
        return pv_obj_dict_get(self_in, index);
    }
    if (value == PV_OBJ_NULL) {
        pv_obj_dict_delete(self_in, index);
    } else {
        pv_obj_dict_store(self_in, index, value);
    }
    return pv_const_none;
}

// ---- views and iteration -----------------------------------------------------------------

// Built in the caller's iteration buffer.
struct dict_view_it_t {
    pv_obj_base_t base;
    pv_dict_view_kind_t kind;
    pv_obj_dict_t *dict;
    size_t cur;
};
static_assert(sizeof(dict_view_it_t) <= sizeof(pv_obj_iter_buf_t), "fits the iteration buffer");

// All progress is kept in cur, which dict_iter_next advances, so replacing the value of an entry
// not yet reached is seen by the loop. Items are the only kind that allocates, one new tuple per
// step.
static pv_obj_t dict_view_it_iternext(pv_obj_t self_in) {
    dict_view_it_t *self = (dict_view_it_t *)PV_OBJ_TO_PTR(self_in);
    pv_map_elem_t *elem = dict_iter_next(self->dict, &self->cur);
    if (elem == nullptr) {
        return PV_OBJ_STOP_ITERATION;
    }
    switch (self->kind) {
        case PV_DICT_VIEW_KEYS:
            return elem->key;
        case PV_DICT_VIEW_VALUES:
            return elem->value;
        default: {
            pv_obj_t pair[2] = {elem->key, elem->value};
            return pv_obj_new_tuple(2, pair);
        }
    }
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_dict_view_it, PV_QSTR_iterator, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, dict_view_it_iternext);

// Used for dicts and for views alike: only the kind differs. The iterator refers to the dict
// rather than copying its entries.
static pv_obj_t dict_view_iter(pv_obj_t dict_in, pv_dict_view_kind_t kind, pv_obj_iter_buf_t *iter_buf) {
    dict_view_it_t *it = (dict_view_it_t *)iter_buf;
    it->base.type = &pv_type_dict_view_it;
    it->kind = kind;
    it->dict = dict_of(dict_in);
    it->cur = 0;
    return PV_OBJ_FROM_PTR(it);
}

// Iterating a dict is iterating its keys.
static pv_obj_t dict_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf) {
    return dict_view_iter(self_in, PV_DICT_VIEW_KEYS, iter_buf);
}

static pv_obj_dict_view_t *view_of(pv_obj_t o) {
    return (pv_obj_dict_view_t *)PV_OBJ_TO_PTR(o);
}

// Unwraps the view and walks the dict it refers to, so looping over a view and over the dict use
// the same iterator.
static pv_obj_t dict_view_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf) {
    return dict_view_iter(view_of(self_in)->dict, view_of(self_in)->kind, iter_buf);
}

static void dict_view_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_printf(print, "%q([", pv_obj_get_type_name(self_in));
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = dict_view_getiter(self_in, &iter_buf);
    pv_obj_t item;
    bool first = true;
    // The iterator was built just above by dict_view_getiter, so its step function is called
    // directly rather than through pv_iternext.
    while ((item = dict_view_it_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        if (!first) {
            pv_print_str(print, ", ");
        }
        first = false;
        pv_obj_print_helper(print, item, PRINT_REPR);
    }
    pv_print_str(print, "])");
}

static pv_obj_t dict_view_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    pv_obj_dict_view_t *self = view_of(self_in);
    switch (op) {
        case PV_UNARY_OP_BOOL:
        case PV_UNARY_OP_LEN:
            // Length and truth come from the dict at the time of the call, so a view created
            // earlier reflects later insertions and removals.
            return dict_unary_op(op, self->dict);
        case PV_UNARY_OP_HASH:
            // Only the values view is hashable, by identity.
            return self->kind == PV_DICT_VIEW_VALUES ? PV_OBJ_NEW_SMALL_INT((pv_int_t)self_in) : PV_OBJ_NULL;
        default:
            return PV_OBJ_NULL;
    }
}

// `in` on the keys view looks the key up; the other views compare item by item.
static pv_obj_t dict_view_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    pv_obj_dict_view_t *self = view_of(lhs_in);
    if (op == PV_BINARY_OP_CONTAINS && self->kind == PV_DICT_VIEW_KEYS) {
        return dict_binary_op(op, self->dict, rhs_in);
    }
    return PV_OBJ_NULL;
}

// The three view types have identical handlers; behaviour differs only through the kind stored in
// each view, while the type supplies the printed name.
#define DICT_VIEW_TYPE(sym, name_qstr) \
    PV_DEFINE_CONST_OBJ_TYPE(sym, name_qstr, PV_TYPE_FLAG_NONE, print, dict_view_print, \
        unary_op, dict_view_unary_op, binary_op, dict_view_binary_op, iter, dict_view_getiter)
DICT_VIEW_TYPE(pv_type_dict_items, PV_QSTR_dict_items);
DICT_VIEW_TYPE(pv_type_dict_keys, PV_QSTR_dict_keys);
DICT_VIEW_TYPE(pv_type_dict_values, PV_QSTR_dict_values);

static pv_obj_t new_dict_view(pv_obj_t dict, pv_dict_view_kind_t kind) {
    // Indexed by kind, so the order here must match the values of pv_dict_view_kind_t: items,
    // keys, values. Otherwise a view would carry the wrong type name for what it iterates.
    static const pv_obj_type_t *const view_types[] = {&pv_type_dict_items, &pv_type_dict_keys, &pv_type_dict_values};
    pv_obj_dict_view_t *view = pv_obj_malloc(pv_obj_dict_view_t, view_types[kind]);
    view->dict = dict;
    view->kind = kind;
    return PV_OBJ_FROM_PTR(view);
}

// ---- methods ---------------------------------------------------------------------------

static pv_obj_t dict_clear(pv_obj_t self_in) {
    pv_obj_dict_t *self = dict_of(self_in);
    pv_ensure_not_fixed(self);
    pv_map_clear(&self->map);
    return pv_const_none;
}

// fromkeys(iterable[, value]) on dict or OrderedDict builds that type natively; on a
// class derived from them it calls the class and stores through subscription.
static pv_obj_t dict_fromkeys(size_t n_args, const pv_obj_t *args) {
    const pv_obj_t cls = args[0];
    pv_obj_t iterable = args[1];
    pv_obj_t value = n_args > 2 ? args[2] : pv_const_none;
    pv_obj_t dict;
    if (cls == PV_ROM_PTR(&pv_type_dict) || cls == PV_ROM_PTR(&pv_type_ordereddict)) {
        pv_obj_t len = pv_obj_len_maybe(iterable);
        // The length is only a hint for the initial table size. Iterables that report no small-int
        // length start from 0 and grow as keys are stored.
        dict = pv_obj_new_dict(len != PV_OBJ_NULL && pv_obj_is_small_int(len) ? (size_t)PV_OBJ_SMALL_INT_VALUE(len) : 0);
        dict_of(dict)->base.type = (const pv_obj_type_t *)PV_OBJ_TO_PTR(cls);
        // Set while the dict is still empty, so that every key below is stored in arrival order
        // for an OrderedDict.
        dict_of(dict)->map.is_ordered = cls == PV_ROM_PTR(&pv_type_ordereddict);
    } else {
        dict = pv_call_function_0(cls);
    }
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(iterable, &iter_buf);
    pv_obj_t key;
    while ((key = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        // Every key receives the same value object, so a mutable value is shared between them.
        // Repeated keys collapse into one entry.
        pv_obj_subscr(dict, key, value);
    }
    return dict;
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
static PV_DEFINE_CONST_CLASSMETHOD_OBJ(dict_fromkeys_obj, &dict_fromkeys_fun_obj);

// A lookup that does not insert: an absent key yields the given default or None and leaves the
// dict unchanged, unlike setdefault. It therefore works on read-only dicts as well.
static pv_obj_t dict_get(size_t n_args, const pv_obj_t *args) {
    pv_map_elem_t *elem = pv_map_lookup(&dict_of(args[0])->map, args[1], PV_MAP_LOOKUP);
    if (elem == nullptr) {
        return n_args > 2 ? args[2] : pv_const_none;
    }
    return elem->value;
}

static pv_obj_t dict_items(pv_obj_t self_in) {
    return new_dict_view(self_in, PV_DICT_VIEW_ITEMS);
}
static pv_obj_t dict_keys(pv_obj_t self_in) {
    return new_dict_view(self_in, PV_DICT_VIEW_KEYS);
}
static pv_obj_t dict_values(pv_obj_t self_in) {
    return new_dict_view(self_in, PV_DICT_VIEW_VALUES);
}

// OrderedDict.move_to_end(key, last=True): the entries between shift by one.
static pv_obj_t dict_move_to_end(size_t n_args, const pv_obj_t *args, pv_map_t *kwargs) {
    enum { ARG_key, ARG_last };
    static const pv_arg_t allowed[] = {
        {PV_QSTR_key, PV_ARG_REQUIRED | PV_ARG_OBJ, {.u_rom_obj = PV_OBJ_NULL}},
        {PV_QSTR_last, PV_ARG_BOOL, {.u_bool = true}},
    };
    pv_arg_val_t vals[PV_ARRAY_SIZE(allowed)];
    // Self is left out of the parsed arguments, so key is the first of them and last may be given
    // by position or by keyword.
    pv_arg_parse_all(n_args - 1, args + 1, kwargs, PV_ARRAY_SIZE(allowed), allowed, vals);
    // The method table is shared with plain dict, whose slots may have gaps. The shifting below
    // needs the entries packed in slots 0 to used - 1, so the type is checked before the table is
    // touched.
    pv_arg_validate_type(args[0], &pv_type_ordereddict, PV_QSTR_self);
    pv_obj_dict_t *self = dict_of(args[0]);
    pv_ensure_not_fixed(self);
    pv_obj_t key = vals[ARG_key].u_obj;
    pv_map_elem_t *elem = pv_map_lookup(&self->map, key, PV_MAP_LOOKUP);
    if (elem == nullptr) {
        pv_raise_type_arg(&pv_type_KeyError, key);
    }
    pv_map_t *map = &self->map;
    size_t i = (size_t)(elem - map->table);
    // Copied out first, because the shift overwrites this slot.
    pv_map_elem_t entry = *elem;
    if (vals[ARG_last].u_bool) {
        // With four entries and i = 1, the 4 - 1 - 1 = 2 entries in slots 2 and 3 move down to 1
        // and 2, and the saved one goes into slot 3. When i is already the last slot, nothing
        // moves.
        memmove(map->table + i, map->table + i + 1, (map->used - 1 - i) * sizeof(pv_map_elem_t));
        map->table[map->used - 1] = entry;
    } else {
        // With i = 2, the entries in slots 0 and 1 move up to 1 and 2, which frees slot 0. The
        // ranges overlap, hence memmove.
        memmove(map->table + 1, map->table, i * sizeof(pv_map_elem_t));
        map->table[0] = entry;
    }
    return pv_const_none;
}

// The default replaces only the KeyError for an absent key. A read-only dict still raises
// TypeError through dict_remove, even when a default is given.
static pv_obj_t dict_pop(size_t n_args, const pv_obj_t *args) {
    pv_obj_t value = dict_remove(dict_of(args[0]), args[1]);
    if (value == PV_OBJ_NULL) {
        if (n_args > 2) {
            return args[2];
        }
        pv_raise_type_arg(&pv_type_KeyError, args[1]);
    }
    return value;
}

// An OrderedDict gives up its last entry, a plain dict its first live slot, which is
// marked deleted.
static pv_obj_t dict_popitem(pv_obj_t self_in) {
    pv_obj_dict_t *self = dict_of(self_in);
    pv_ensure_not_fixed(self);
    pv_map_t *map = &self->map;
    if (map->used == 0) {
        pv_raise_msg_varg(&pv_type_KeyError, PV_ERROR_TEXT("pop from empty %q"), (qstr)PV_QSTR_dict);
    }
    size_t i = 0;
    if (map->is_ordered) {
        // Ordered entries are packed from slot 0, so the last one is at used - 1, and taking it
        // leaves no gap.
        i = map->used - 1;
    } else {
        // This scan needs no bounds check: used is not 0, so a filled slot exists and ends the
        // loop.
        while (!pv_map_slot_is_filled(map, i)) {
            i++;
        }
    }
    // Key and value are saved before the slot is cleared; the tuple is built from this local pair.
    pv_obj_t pair[2] = {map->table[i].key, map->table[i].value};
    map->table[i].key = map->is_ordered ? PV_MAP_SLOT_EMPTY : PV_MAP_SLOT_DELETED;
    map->table[i].value = PV_OBJ_NULL;
    map->used--;
    return pv_obj_new_tuple(2, pair);
}

// Refuses a read-only dict even when the key is present, because the lookup mode used here may
// insert.
static pv_obj_t dict_setdefault(size_t n_args, const pv_obj_t *args) {
    pv_obj_dict_t *self = dict_of(args[0]);
    pv_ensure_not_fixed(self);
    pv_map_elem_t *elem = pv_map_lookup(&self->map, args[1], PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A newly added entry has a null value, which tells it apart from an existing one. A stored
    // None is a real object and is returned unchanged.
    if (elem->value == PV_OBJ_NULL) {
        elem->value = n_args > 2 ? args[2] : pv_const_none;
    }
    return elem->value;
}

static PV_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);
static PV_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, pv_obj_dict_copy);
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);
static PV_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);
static PV_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);
static PV_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 2, dict_move_to_end);
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);
static PV_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);
static PV_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);
static PV_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

// Shared by dict and OrderedDict (move_to_end checks its self).
static const pv_rom_map_elem_t dict_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_clear), PV_ROM_PTR(&dict_clear_obj)},
    {PV_ROM_QSTR(PV_QSTR_copy), PV_ROM_PTR(&dict_copy_obj)},
    {PV_ROM_QSTR(PV_QSTR_fromkeys), PV_ROM_PTR(&dict_fromkeys_obj)},
    {PV_ROM_QSTR(PV_QSTR_get), PV_ROM_PTR(&dict_get_obj)},
    {PV_ROM_QSTR(PV_QSTR_items), PV_ROM_PTR(&dict_items_obj)},
    {PV_ROM_QSTR(PV_QSTR_keys), PV_ROM_PTR(&dict_keys_obj)},
    {PV_ROM_QSTR(PV_QSTR_move_to_end), PV_ROM_PTR(&dict_move_to_end_obj)},
    {PV_ROM_QSTR(PV_QSTR_pop), PV_ROM_PTR(&dict_pop_obj)},
    {PV_ROM_QSTR(PV_QSTR_popitem), PV_ROM_PTR(&dict_popitem_obj)},
    {PV_ROM_QSTR(PV_QSTR_setdefault), PV_ROM_PTR(&dict_setdefault_obj)},
    {PV_ROM_QSTR(PV_QSTR_update), PV_ROM_PTR(&dict_update_obj)},
    {PV_ROM_QSTR(PV_QSTR_values), PV_ROM_PTR(&dict_values_obj)},
    {PV_ROM_QSTR(PV_QSTR___getitem__), PV_ROM_PTR(&pv_op_getitem_obj)},
    {PV_ROM_QSTR(PV_QSTR___setitem__), PV_ROM_PTR(&pv_op_setitem_obj)},
    {PV_ROM_QSTR(PV_QSTR___delitem__), PV_ROM_PTR(&pv_op_delitem_obj)},
};
static PV_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

// Both accept operands of the other type in equality, so that an OrderedDict can
// equal a plain dict.
#define DICT_TYPE_FLAGS (PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | PV_TYPE_FLAG_PRINT_JSON)

// Any change to make_new here or in the OrderedDict type below also affects
// pv_obj_is_dict_or_ordereddict, which identifies dicts by that slot.
PV_DEFINE_CONST_OBJ_TYPE(pv_type_dict, PV_QSTR_dict, DICT_TYPE_FLAGS,
    make_new, pv_obj_dict_make_new, print, dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op,
    subscr, dict_subscr, iter, dict_getiter, locals_dict, &dict_locals_dict);

// Naming dict as parent makes OrderedDict a subclass of it in Python, while the exact type
// comparisons in this code still tell the two apart.
PV_DEFINE_CONST_OBJ_TYPE(pv_type_ordereddict, PV_QSTR_OrderedDict, DICT_TYPE_FLAGS,
    make_new, pv_obj_dict_make_new, print, dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op,
    subscr, dict_subscr, iter, dict_getiter, parent, &pv_type_dict, locals_dict, &dict_locals_dict);
