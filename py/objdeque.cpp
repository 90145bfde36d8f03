// collections.deque: a bounded ring buffer of object words. The ring has maxlen + 1
// slots and one is always left unused, so i_get == i_put means empty and a full ring
// is told apart from an empty one without a count.
#include <stdint.h>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/obj.h"
#include "py/objdeque.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// Implements a Python deque on a circular array whose indexes wrap at alloc. The constructor
// allocates a zeroed ring and feeds the initial iterable through pv_obj_deque_extend, which
// appends item by item, so the overflow rule lives in the two append functions alone. The shared
// state is the pair i_get and i_put: append and pop work at the i_put end, appendleft and popleft
// at the i_get end. Pops and overflows null the slot they vacate, so the ring does not keep a
// dropped object referenced. Length, subscripting and iteration are derived from the same two
// indexes.
struct pv_obj_deque_t {
    pv_obj_base_t base;
    size_t alloc;  // slots in the ring: maxlen + 1
    size_t i_get;  // the oldest element
    size_t i_put;  // the next free slot
    pv_obj_t *items;
    uint32_t flags;
};

// Bit 0 of the constructor's flags: appending to a full deque raises instead of
// discarding from the other end.
#define DEQUE_FLAG_CHECK_OVERFLOW 1

static pv_obj_deque_t *deque_of(pv_obj_t self_in) {
    return (pv_obj_deque_t *)PV_OBJ_TO_PTR(self_in);
}

// Once i_put has wrapped below i_get, the length is the run up to the end of the ring plus the run
// before i_put: alloc 5, i_get 3, i_put 1 gives 5 - 3 + 1 = 3.
static size_t deque_len(const pv_obj_deque_t *self) {
    return self->i_put >= self->i_get ? self->i_put - self->i_get : self->alloc - self->i_get + self->i_put;
}

static size_t ring_next(const pv_obj_deque_t *self, size_t i) {
    return i + 1 == self->alloc ? 0 : i + 1;
}

// Index 0 is tested first because size_t is unsigned and 0 - 1 would wrap to a huge index.
static size_t ring_prev(const pv_obj_deque_t *self, size_t i) {
    return i == 0 ? self->alloc - 1 : i - 1;
}

static pv_obj_t deque_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(2, 3, false));
    pv_int_t maxlen = pv_obj_get_int(args[1]);
    if (maxlen < 0) {
        pv_raise_ValueError(nullptr);
    }
    // The ring's byte size must be computable: a maxlen whose ring would not fit the
    // address space is a memory error, not a wrapped (tiny) allocation.
    if ((pv_uint_t)maxlen >= SIZE_MAX / sizeof(pv_obj_t) - 1) {
        m_malloc_fail(SIZE_MAX);
    }
    pv_obj_deque_t *o = pv_obj_malloc(pv_obj_deque_t, type);
    // The bound above also keeps this + 1 from overflowing.
    o->alloc = (size_t)maxlen + 1;
    o->i_get = o->i_put = 0;
    o->items = m_new0(pv_obj_t, o->alloc);
    o->flags = n_args > 2 ? (uint32_t)pv_obj_get_int(args[2]) : 0;
    pv_obj_t self = PV_OBJ_FROM_PTR(o);
    // The flags are already set here: with the overflow check on, an iterable longer than maxlen
    // raises IndexError from the constructor; without it, only its last maxlen items remain.
    if (args[0] != pv_const_empty_tuple) {
        pv_obj_deque_extend(self, args[0]);
    }
    return self;
}

// With alloc 4, i_get 0 and i_put 3 the deque is full: x goes into slot 3, i_put wraps to 0 and
// meets i_get, so slot 0 is cleared and i_get becomes 1. With maxlen 0 the single slot is written
// and cleared again, and the deque stays empty.
pv_obj_t pv_obj_deque_append(pv_obj_t self_in, pv_obj_t x) {
    pv_obj_deque_t *self = deque_of(self_in);
    size_t next = ring_next(self, self->i_put);
    if ((self->flags & DEQUE_FLAG_CHECK_OVERFLOW) && next == self->i_get) {
        pv_raise_IndexError(PV_ERROR_TEXT("full"));
    }
    self->items[self->i_put] = x;
    self->i_put = next;
    if (self->i_put == self->i_get) {
        // The ring overflowed: the oldest element goes.
        self->items[self->i_get] = PV_OBJ_NULL;
        self->i_get = ring_next(self, self->i_get);
    }
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_obj_deque_append_obj, pv_obj_deque_append);

// The mirror of append: with alloc 4, i_get 0 and i_put 3, x goes into slot 3, then i_put steps
// back to 2 and the newest element there is cleared.
pv_obj_t pv_obj_deque_appendleft(pv_obj_t self_in, pv_obj_t x) {
    pv_obj_deque_t *self = deque_of(self_in);
    size_t slot = ring_prev(self, self->i_get);
    if ((self->flags & DEQUE_FLAG_CHECK_OVERFLOW) && self->i_put == slot) {
        pv_raise_IndexError(PV_ERROR_TEXT("full"));
    }
    self->items[slot] = x;
    self->i_get = slot;
    if (self->i_put == slot) {
        // The ring overflowed: the newest element goes.
        self->i_put = ring_prev(self, self->i_put);
        self->items[self->i_put] = PV_OBJ_NULL;
    }
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_obj_deque_appendleft_obj, pv_obj_deque_appendleft);

static pv_obj_t deque_pop(pv_obj_t self_in) {
    pv_obj_deque_t *self = deque_of(self_in);
    if (self->i_get == self->i_put) {
        pv_raise_IndexError(PV_ERROR_TEXT("empty"));
    }
    // i_put names a free slot, so it steps back before the read; popleft reads first because i_get
    // names an element.
    self->i_put = ring_prev(self, self->i_put);
    pv_obj_t x = self->items[self->i_put];
    self->items[self->i_put] = PV_OBJ_NULL;
    return x;
}
static PV_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

static pv_obj_t deque_popleft(pv_obj_t self_in) {
    pv_obj_deque_t *self = deque_of(self_in);
    if (self->i_get == self->i_put) {
        pv_raise_IndexError(PV_ERROR_TEXT("empty"));
    }
    pv_obj_t x = self->items[self->i_get];
    self->items[self->i_get] = PV_OBJ_NULL;
    self->i_get = ring_next(self, self->i_get);
    return x;
}
static PV_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

// Items appended before an exception, from the iterable or from a full deque, stay in place.
pv_obj_t pv_obj_deque_extend(pv_obj_t self_in, pv_obj_t iterable) {
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(iterable, &iter_buf);
    pv_obj_t item;
    while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        pv_obj_deque_append(self_in, item);
    }
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_obj_deque_extend_obj, pv_obj_deque_extend);

static pv_obj_t deque_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    const pv_obj_deque_t *self = deque_of(self_in);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(self->i_get != self->i_put);
        case PV_UNARY_OP_LEN:
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)deque_len(self));
        default:
            return PV_OBJ_NULL;
    }
}

static pv_obj_t deque_subscr(pv_obj_t self_in, pv_obj_t index, pv_obj_t value) {
    if (value == PV_OBJ_NULL) {
        // Deletion is not supported.
        return PV_OBJ_NULL;
    }
    pv_obj_deque_t *self = deque_of(self_in);
    size_t offset = pv_get_index(self->base.type, deque_len(self), index, false);
    // Offsets count from the oldest element. Both terms are below alloc, so one subtraction is
    // enough to wrap: alloc 5, i_get 3, offset 2 gives 5, hence slot 0.
    size_t slot = self->i_get + offset;
    if (slot >= self->alloc) {
        slot -= self->alloc;
    }
    if (value == PV_OBJ_SENTINEL) {
        return self->items[slot];
    }
    self->items[slot] = value;
    return pv_const_none;
}

// ---- iteration -------------------------------------------------------------------------

// Reads the live deque: appends and pops during the loop are seen.
struct deque_it_t {
    pv_obj_base_t base;
    pv_iternext_fun_t iternext;
    pv_obj_t deque;
    size_t cur;
};
static_assert(sizeof(deque_it_t) <= sizeof(pv_obj_iter_buf_t), "fits the iteration buffer");

static pv_obj_t deque_it_iternext(pv_obj_t self_in) {
    deque_it_t *self = (deque_it_t *)PV_OBJ_TO_PTR(self_in);
    const pv_obj_deque_t *deque = deque_of(self->deque);
    // The end is the deque's current i_put, not one saved when the loop began.
    if (self->cur == deque->i_put) {
        return PV_OBJ_STOP_ITERATION;
    }
    pv_obj_t x = deque->items[self->cur];
    self->cur = ring_next(deque, self->cur);
    return x;
}

// Without a caller's buffer the iterator is allocated on the heap, at the buffer's full size.
static pv_obj_t deque_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf) {
    deque_it_t *it = iter_buf != nullptr ? (deque_it_t *)iter_buf : (deque_it_t *)m_new_obj(pv_obj_iter_buf_t);
    it->base.type = &pv_type_polymorph_iter;
    it->iternext = deque_it_iternext;
    it->deque = self_in;
    it->cur = deque_of(self_in)->i_get;
    return PV_OBJ_FROM_PTR(it);
}

static const pv_rom_map_elem_t deque_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_append), PV_ROM_PTR(&pv_obj_deque_append_obj)},
    {PV_ROM_QSTR(PV_QSTR_appendleft), PV_ROM_PTR(&pv_obj_deque_appendleft_obj)},
    {PV_ROM_QSTR(PV_QSTR_pop), PV_ROM_PTR(&deque_pop_obj)},
    {PV_ROM_QSTR(PV_QSTR_popleft), PV_ROM_PTR(&deque_popleft_obj)},
    {PV_ROM_QSTR(PV_QSTR_extend), PV_ROM_PTR(&pv_obj_deque_extend_obj)},
};
static PV_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

PV_DEFINE_CONST_OBJ_TYPE(pv_type_deque, PV_QSTR_deque, PV_TYPE_FLAG_NONE,
    make_new, deque_make_new, unary_op, deque_unary_op, subscr, deque_subscr, iter, deque_getiter,
    locals_dict, &deque_locals_dict);
