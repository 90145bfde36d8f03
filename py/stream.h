// The stream protocol: the record of read/write/ioctl operations every byte-moving type
// offers through its protocol slot, the loops library code moves bytes with, and the
// generic Python methods (read, readline, write, seek, ...) written once against it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// errno values streams report themselves.
enum : int { PV_EAGAIN = 11, PV_EINVAL = 22, PV_EFBIG = 27 };

// What read, write and ioctl return on failure, with *errcode set to an errno value.
#define PV_STREAM_ERROR ((pv_uint_t)-1)

// ioctl requests.
#define PV_STREAM_FLUSH (1)
#define PV_STREAM_SEEK (2)
#define PV_STREAM_CLOSE (4)

// Flags of pv_stream_rw: return after the first partial transfer; write, not read.
#define PV_STREAM_RW_ONCE (1)
#define PV_STREAM_RW_WRITE (2)

// Operations pv_get_stream_raise checks for.
#define PV_STREAM_OP_READ (1)
#define PV_STREAM_OP_WRITE (2)
#define PV_STREAM_OP_IOCTL (4)

// The argument of PV_STREAM_SEEK, updated in place with the new position.
struct pv_stream_seek_t {
    pv_int_t offset;
    int whence;
};

struct pv_stream_p_t {
    uint16_t name;  // PV_QSTR_protocol_stream
    pv_uint_t (*read)(pv_obj_t obj, void *buf, pv_uint_t size, int *errcode);
    pv_uint_t (*write)(pv_obj_t obj, const void *buf, pv_uint_t size, int *errcode);
    pv_uint_t (*ioctl)(pv_obj_t obj, pv_uint_t request, uintptr_t arg, int *errcode);
    uint8_t is_text : 1;  // generic reads return str rather than bytes
    uint8_t pyserial_readinto_compatibility : 1;
    uint8_t pyserial_read_compatibility : 1;
    uint8_t pyserial_dont_return_none_compatibility : 1;
};

// The record of obj's type, or null.
const pv_stream_p_t *pv_get_stream(pv_obj_t obj);
// The record, which must have the operations in `flags` (PV_STREAM_OP_*); otherwise
// OSError "stream operation not supported".
const pv_stream_p_t *pv_get_stream_raise(pv_obj_t obj, int flags);

// Moves up to size bytes, looping over partial transfers; returns the count moved.
// EAGAIN after some bytes counts as success (errcode cleared).
pv_uint_t pv_stream_rw(pv_obj_t stream, void *buf, pv_uint_t size, int *errcode, uint8_t flags);
#define pv_stream_read_exactly(stream, buf, size, err) pv_stream_rw((stream), (buf), (size), (err), 0)
#define pv_stream_write_exactly(stream, buf, size, err) \
    pv_stream_rw((stream), (void *)(buf), (size), (err), PV_STREAM_RW_WRITE)

// Writes, raising OSError on failure; None for EAGAIN, else the count as an int.
pv_obj_t pv_stream_write(pv_obj_t obj, const void *buf, size_t len, uint8_t flags);
// A print sink: data is the stream object word.
void pv_stream_write_adaptor(void *data, const char *buf, size_t len);
// The new position, or PV_STREAM_ERROR with *errcode set.
pv_uint_t pv_stream_seek(pv_obj_t stream, pv_int_t offset, int whence, int *errcode);

// The generic methods, for the locals of stream types.
extern const pv_obj_fun_builtin_var_t pv_stream_read_obj;
extern const pv_obj_fun_builtin_var_t pv_stream_readinto_obj;
extern const pv_obj_fun_builtin_var_t pv_stream_unbuffered_readline_obj;
extern const pv_obj_fun_builtin_fixed_t pv_stream_unbuffered_readlines_obj;
extern const pv_obj_fun_builtin_var_t pv_stream_write_obj;
extern const pv_obj_fun_builtin_fixed_t pv_stream_flush_obj;
extern const pv_obj_fun_builtin_fixed_t pv_stream_close_obj;
extern const pv_obj_fun_builtin_var_t pv_stream_seek_obj;
extern const pv_obj_fun_builtin_fixed_t pv_stream_tell_obj;
extern const pv_obj_fun_builtin_var_t pv_stream___exit___obj;
// The iternext of stream types: one line per step, ending at the first empty line.
pv_obj_t pv_stream_unbuffered_iter(pv_obj_t self);
