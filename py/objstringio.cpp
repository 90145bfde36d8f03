// io.StringIO and io.BytesIO. Both kinds share every function here; only the stream
// record's is_text bit and the kind of object getvalue() returns tell them apart.
#include "py/objstringio.h"

#include <string.h>

#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"

// The cast checks nothing, so self_in must be an object that stringio_make_new built.
static pv_obj_stringio_t *stringio_of(pv_obj_t self_in) {
    return (pv_obj_stringio_t *)PV_OBJ_TO_PTR(self_in);
}

// Compares the exact type address, so an object whose type is not pv_type_stringio counts as
// bytes.
static bool is_text(const pv_obj_stringio_t *self) {
    return self->base.type == &pv_type_stringio;
}

// The content of an open stream; a closed one raises.
static vstr_t *open_vstr(pv_obj_stringio_t *self) {
    if (self->vstr == nullptr) {
        pv_raise_ValueError(PV_ERROR_TEXT("I/O operation on closed file"));
    }
    return self->vstr;
}

// The first argument picks one of four starts: none gives an empty stream, an integer reserves
// room, a str or bytes is borrowed, and another buffer object is copied. The position is 0 in each
// case, so a first write overwrites initial content instead of appending to it.
static pv_obj_t stringio_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)n_kw;
    pv_obj_stringio_t *o = pv_obj_malloc(pv_obj_stringio_t, type);
    o->pos = 0;
    o->ref_obj = PV_OBJ_NULL;
    if (n_args == 0) {
        o->vstr = vstr_new(16);
        return PV_OBJ_FROM_PTR(o);
    }
    pv_obj_t initial = args[0];
    pv_int_t capacity;
    if (pv_obj_get_int_maybe(initial, &capacity)) {
        // The integer is a capacity, not content: 100 reserves 100 bytes and a negative number
        // reserves 0.
        o->vstr = vstr_new(capacity > 0 ? (size_t)capacity : 0);
    } else if (pv_obj_is_str_or_bytes(initial)) {
        // Immutable bytes: read them in place until something is written.
        size_t len;
        const char *data = pv_obj_str_get_data(initial, &len);
        o->vstr = m_new_obj(vstr_t);
        // The cast drops const only to fit the parameter. While ref_obj is set, these bytes must
        // not be written to.
        vstr_init_fixed_buf(o->vstr, len, (char *)data);
        o->vstr->len = len;
        // Holds a reference beside the raw pointer into the object's bytes. Being non-null, it
        // also tells stringio_write to copy before changing anything.
        o->ref_obj = initial;
    } else {
        pv_buffer_info_t bufinfo;
        pv_get_buffer_raise(initial, &bufinfo, PV_BUFFER_READ);
        // Such a buffer may be changed by its owner later, so the stream takes its own copy and
        // ref_obj stays null.
        o->vstr = vstr_new(bufinfo.len);
        vstr_add_strn(o->vstr, (const char *)bufinfo.buf, bufinfo.len);
    }
    return PV_OBJ_FROM_PTR(o);
}

static void stringio_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_obj_stringio_t *self = stringio_of(self_in);
    pv_printf(print, is_text(self) ? "<io.StringIO 0x%x>" : "<io.BytesIO 0x%x>", (unsigned)(uintptr_t)self);
}

static pv_uint_t stringio_read(pv_obj_t self_in, void *buf, pv_uint_t size, int *errcode) {
    (void)errcode;
    pv_obj_stringio_t *self = stringio_of(self_in);
    vstr_t *vstr = open_vstr(self);
    // A seek may have left the position past the end. Testing with >= returns 0 there too, and
    // keeps the unsigned subtraction below from wrapping.
    if (self->pos >= vstr->len) {
        return 0;
    }
    pv_uint_t remaining = vstr->len - self->pos;
    if (size > remaining) {
        size = remaining;
    }
    memcpy(buf, vstr->buf + self->pos, size);
    self->pos += size;
    return size;
}

static pv_uint_t stringio_write(pv_obj_t self_in, const void *buf, pv_uint_t size, int *errcode) {
    pv_obj_stringio_t *self = stringio_of(self_in);
    vstr_t *vstr = open_vstr(self);
    if (self->ref_obj != PV_OBJ_NULL) {
        // Copy on write: the borrowed bytes belong to an immutable object.
        char *copy = nullptr;
        // Empty content needs no allocation: buf becomes null with alloc 0, and the growth step
        // below provides memory when there is something to store.
        if (vstr->len > 0) {
            copy = m_new(char, vstr->len);
            memcpy(copy, vstr->buf, vstr->len);
        }
        // The vstr changes only after the copy is complete. These fields go together: the buffer
        // is now its own, exactly full, and allowed to grow.
        vstr->buf = copy;
        vstr->alloc = vstr->len;
        vstr->fixed_buf = false;
        self->ref_obj = PV_OBJ_NULL;
    }
    // Unsigned addition wraps on overflow, so a sum below the old position means the end can't be
    // represented. The check comes before any growth or copying.
    pv_uint_t end = self->pos + size;
    if (end < self->pos) {
        *errcode = PV_EFBIG;
        return PV_STREAM_ERROR;
    }
    // The extra room is counted from len, not from alloc. With len 10, alloc 16 and end 20, it
    // asks for 10 more bytes after the content.
    if (vstr->alloc < end) {
        vstr_ensure_extra(vstr, end - vstr->len);
    }
    // A seek past the end leaves a gap that must not expose stale memory. With "abc" and position
    // 5, writing "xy" zeroes bytes 3 and 4, and the length becomes 7.
    if (self->pos > vstr->len) {
        memset(vstr->buf + vstr->len, 0, self->pos - vstr->len);
    }
    // An empty write can meet a null buffer, and memcpy must not be given null even for zero
    // bytes.
    if (size > 0) {
        memcpy(vstr->buf + self->pos, buf, size);
    }
    self->pos = end;
    // Overwriting in the middle keeps the tail: two bytes written at position 1 of "hello" end at
    // 3, and the length stays 5.
    if (vstr->len < end) {
        vstr->len = end;
    }
    return size;
}

static pv_uint_t stringio_ioctl(pv_obj_t self_in, pv_uint_t request, uintptr_t arg, int *errcode) {
    pv_obj_stringio_t *self = stringio_of(self_in);
    switch (request) {
        // Writes go straight into the vstr, so there is nothing pending to flush.
        case PV_STREAM_FLUSH:
            return 0;
        case PV_STREAM_SEEK: {
            pv_stream_seek_t *seek = (pv_stream_seek_t *)arg;
            pv_uint_t ref;
            switch (seek->whence) {
                case 0:
                    ref = 0;
                    break;
                case 1:
                    ref = self->pos;
                    break;
                case 2:
                    ref = open_vstr(self)->len;
                    break;
                default:
                    *errcode = PV_EINVAL;
                    return PV_STREAM_ERROR;
            }
            pv_uint_t new_pos;
            // The offset is negated as an unsigned number, because negating the most negative
            // signed value would overflow. From an end of 10, offset -3 gives 7 and offset -20
            // gives 0.
            if (seek->offset < 0) {
                // Before the start is the start.
                pv_uint_t back = (pv_uint_t)0 - (pv_uint_t)seek->offset;
                new_pos = back > ref ? 0 : ref - back;
            } else {
                new_pos = ref + (pv_uint_t)seek->offset;
                // A sum smaller than ref has wrapped. Positions past the end of the content are
                // accepted; nothing is allocated for them until a write.
                if (new_pos < ref) {
                    *errcode = PV_EINVAL;
                    return PV_STREAM_ERROR;
                }
            }
            self->pos = new_pos;
            // The resulting absolute position goes back to the caller through the same structure.
            seek->offset = (pv_int_t)new_pos;
            return 0;
        }
        case PV_STREAM_CLOSE:
            // vstr_free leaves a borrowed buffer alone; closing twice finds null.
            vstr_free(self->vstr);
            // Null is the closed mark that open_vstr tests, so later reads, writes and getvalue
            // calls raise.
            self->vstr = nullptr;
            self->ref_obj = PV_OBJ_NULL;
            return 0;
        default:
            *errcode = PV_EINVAL;
            return PV_STREAM_ERROR;
    }
}

static pv_obj_t stringio_getvalue(pv_obj_t self_in) {
    pv_obj_stringio_t *self = stringio_of(self_in);
    vstr_t *vstr = open_vstr(self);
    // Takes the whole content from byte 0, wherever the position is, and leaves the position
    // alone.
    return pv_obj_new_str_of_type(is_text(self) ? &pv_type_str : &pv_type_bytes, (const uint8_t *)vstr->buf,
                                  vstr->len);
}
static PV_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

// Returning the stream itself lets a with statement bind it to its "as" name.
static pv_obj_t stringio___enter__(pv_obj_t self_in) {
    return self_in;
}
static PV_DEFINE_CONST_FUN_OBJ_1(stringio___enter___obj, stringio___enter__);

// One table serves both types. The pv_stream entries are generic and work through the type's
// protocol record; getvalue and __enter__ are implemented here.
static const pv_rom_map_elem_t stringio_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_read), PV_ROM_PTR(&pv_stream_read_obj)},
    {PV_ROM_QSTR(PV_QSTR_readinto), PV_ROM_PTR(&pv_stream_readinto_obj)},
    {PV_ROM_QSTR(PV_QSTR_readline), PV_ROM_PTR(&pv_stream_unbuffered_readline_obj)},
    {PV_ROM_QSTR(PV_QSTR_write), PV_ROM_PTR(&pv_stream_write_obj)},
    {PV_ROM_QSTR(PV_QSTR_seek), PV_ROM_PTR(&pv_stream_seek_obj)},
    {PV_ROM_QSTR(PV_QSTR_tell), PV_ROM_PTR(&pv_stream_tell_obj)},
    {PV_ROM_QSTR(PV_QSTR_flush), PV_ROM_PTR(&pv_stream_flush_obj)},
    {PV_ROM_QSTR(PV_QSTR_close), PV_ROM_PTR(&pv_stream_close_obj)},
    {PV_ROM_QSTR(PV_QSTR_getvalue), PV_ROM_PTR(&stringio_getvalue_obj)},
    {PV_ROM_QSTR(PV_QSTR___enter__), PV_ROM_PTR(&stringio___enter___obj)},
    {PV_ROM_QSTR(PV_QSTR___exit__), PV_ROM_PTR(&pv_stream___exit___obj)},
};
static PV_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

// This record differs from bytesio_stream_p only in the 1 after the functions. is_text() looks at
// the object's type instead, so each type must keep its matching record.
static const pv_stream_p_t stringio_stream_p = {
    PV_QSTR_protocol_stream, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0,
};

static const pv_stream_p_t bytesio_stream_p = {
    PV_QSTR_protocol_stream, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0,
};

PV_DEFINE_CONST_OBJ_TYPE(pv_type_stringio, PV_QSTR_StringIO, PV_TYPE_FLAG_ITER_IS_STREAM,
    make_new, stringio_make_new, print, stringio_print, iternext, pv_stream_unbuffered_iter,
    protocol, &stringio_stream_p, locals_dict, &stringio_locals_dict);

PV_DEFINE_CONST_OBJ_TYPE(pv_type_bytesio, PV_QSTR_BytesIO, PV_TYPE_FLAG_ITER_IS_STREAM,
    make_new, stringio_make_new, print, stringio_print, iternext, pv_stream_unbuffered_iter,
    protocol, &bytesio_stream_p, locals_dict, &stringio_locals_dict);
