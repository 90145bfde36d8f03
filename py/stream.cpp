// The stream protocol's loops and the generic stream methods. Every method reaches the
// object's bytes only through its type's pv_stream_p_t; text streams (is_text) return
// str and count characters where a count is given, so no UTF-8 sequence is split.
#include "py/stream.h"

#include <string.h>

#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"

const pv_stream_p_t *pv_get_stream(pv_obj_t obj) {
    return (const pv_stream_p_t *)pv_proto_get(PV_QSTR_protocol_stream, obj);
}

const pv_stream_p_t *pv_get_stream_raise(pv_obj_t obj, int flags) {
    // Just the operations named in flags are checked. Callers rely on this to call the matching
    // function pointer without a null test of their own.
    const pv_stream_p_t *s = pv_get_stream(obj);
    if (s == nullptr || ((flags & PV_STREAM_OP_READ) && s->read == nullptr) ||
        ((flags & PV_STREAM_OP_WRITE) && s->write == nullptr) ||
        ((flags & PV_STREAM_OP_IOCTL) && s->ioctl == nullptr)) {
        pv_raise_OSError_msg(PV_ERROR_TEXT("stream operation not supported"));
    }
    return s;
}

pv_uint_t pv_stream_rw(pv_obj_t stream, void *buf_in, pv_uint_t size, int *errcode, uint8_t flags) {
    // The protocol is not checked here, so the caller must already have established that the
    // stream supports the direction asked for.
    const pv_stream_p_t *s = pv_get_stream(stream);
    uint8_t *buf = (uint8_t *)buf_in;
    pv_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        pv_uint_t out = (flags & PV_STREAM_RW_WRITE) ? s->write(stream, buf, size, errcode)
                                                     : s->read(stream, buf, size, errcode);
        // A failure still returns the bytes moved before it, so callers must test *errcode and not
        // the count. If 10 bytes are wanted and 4 arrive before PV_EAGAIN, the result is 4 with
        // *errcode 0; PV_EAGAIN on the first call gives 0 with the code kept.
        if (out == PV_STREAM_ERROR) {
            // No data right now after some was moved is a short transfer, not a failure.
            if (*errcode == PV_EAGAIN && done > 0) {
                *errcode = 0;
            }
            return done;
        }
        // Zero bytes means the end of the data when reading, or no progress when writing; going on
        // could loop forever.
        if (out == 0) {
            return done;
        }
        done += out;
        buf += out;
        size -= out;
        if (flags & PV_STREAM_RW_ONCE) {
            return done;
        }
    }
    return done;
}

pv_obj_t pv_stream_write(pv_obj_t obj, const void *buf, size_t len, uint8_t flags) {
    pv_get_stream_raise(obj, PV_STREAM_OP_WRITE);
    int err;
    // The cast drops const to fit the shared loop; with PV_STREAM_RW_WRITE set, the buffer is
    // handed to the type's write and not to its read.
    pv_uint_t out = pv_stream_rw(obj, (void *)buf, len, &err, flags | PV_STREAM_RW_WRITE);
    if (err != 0) {
        // pv_stream_rw clears PV_EAGAIN once something has been moved, so None here means that not
        // a single byte was written.
        if (err == PV_EAGAIN) {
            return pv_const_none;
        }
        pv_raise_OSError(err);
    }
    return pv_obj_new_int_from_uint(out);
}

void pv_stream_write_adaptor(void *data, const char *buf, size_t len) {
    // data holds the object word itself, not the address of one. This lets a stream serve where a
    // print callback with a void pointer is expected.
    pv_stream_write((pv_obj_t)(uintptr_t)data, buf, len, 0);
}

pv_uint_t pv_stream_seek(pv_obj_t stream, pv_int_t offset, int whence, int *errcode) {
    const pv_stream_p_t *s = pv_get_stream_raise(stream, PV_STREAM_OP_IOCTL);
    // The request record works both ways: the ioctl receives offset and whence in it and leaves
    // the resulting position in offset, which is returned below.
    pv_stream_seek_t seek = {offset, whence};
    *errcode = 0;
    if (s->ioctl(stream, PV_STREAM_SEEK, (uintptr_t)&seek, errcode) == PV_STREAM_ERROR) {
        return PV_STREAM_ERROR;
    }
    return (pv_uint_t)seek.offset;
}

// ---- reading ---------------------------------------------------------------------------

// The bytes a UTF-8 sequence starting with `lead` has in all (1 for a stray byte).
static unsigned utf8_sequence_len(uint8_t lead) {
    // The high bits of the lead byte give the length. For 0xE2, the mask 0xE0 leaves 0xE0, not
    // 0xC0, and the mask 0xF0 leaves 0xE0, so the sequence has 3 bytes.
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 1;
}

// Counts the characters begun in bytes and the continuation bytes the last one still
// lacks, carrying both across calls.
struct utf8_counter_t {
    // A character is counted at its first byte, so chars may include one that is still incomplete;
    // it is whole once pending is 0.
    size_t chars;
    size_t pending;
};

static void utf8_count(utf8_counter_t *c, const uint8_t *bytes, size_t len) {
    for (size_t i = 0; i < len; i++) {
        // Bytes of the form 10xxxxxx continue a sequence; others begin a character. E2 82 AC gives
        // chars 1 with pending going 2, 1, 0. A new lead byte replaces whatever was pending, and a
        // continuation byte with nothing pending is ignored, so malformed input does not leave the
        // counter waiting.
        if ((bytes[i] & 0xC0) != 0x80) {
            c->chars++;
            c->pending = utf8_sequence_len(bytes[i]) - 1;
        } else if (c->pending > 0) {
            c->pending--;
        }
    }
}

static pv_obj_t stream_result(const pv_stream_p_t *s, vstr_t *vstr) {
    return s->is_text ? pv_obj_new_str_from_vstr(vstr) : pv_obj_new_bytes_from_vstr(vstr);
}

// read() and read(-1): everything up to the end of the stream.
static pv_obj_t stream_readall(pv_obj_t self, const pv_stream_p_t *s) {
    const size_t step = 256;
    vstr_t vstr;
    vstr_init(&vstr, step);
    for (;;) {
        // Room for a whole step is secured before each read. Growing may move the buffer, so the
        // target address is worked out afresh from vstr.buf each time.
        vstr_ensure_extra(&vstr, step);
        int err;
        pv_uint_t out = s->read(self, vstr.buf + vstr.len, step, &err);
        if (out == PV_STREAM_ERROR) {
            if (err != PV_EAGAIN) {
                pv_raise_OSError(err);
            }
            // None tells "no data yet" apart from the end of the stream, which gives an empty
            // result. Data already collected is returned instead of being lost.
            if (vstr.len == 0) {
                return pv_const_none;
            }
            break;
        }
        if (out == 0) {
            break;
        }
        vstr.len += out;
    }
    return stream_result(s, &vstr);
}

static pv_obj_t stream_read(size_t n_args, const pv_obj_t *args) {
    pv_obj_t self = args[0];
    const pv_stream_p_t *s = pv_get_stream_raise(self, PV_STREAM_OP_READ);
    // A missing size and None both become -1, and every negative size reads to the end.
    pv_int_t n = n_args > 1 && args[1] != pv_const_none ? pv_obj_get_int(args[1]) : -1;
    if (n < 0) {
        return stream_readall(self, s);
    }
    vstr_t vstr;
    vstr_init(&vstr, (size_t)n);
    // Binary: one transfer of n bytes. Text: n characters, asking each time for the
    // characters still missing plus the rest of an incomplete last sequence.
    utf8_counter_t counter = {0, 0};
    size_t want = (size_t)n;
    // A size of 0 skips the loop and returns an empty result without touching the stream.
    while (want > 0) {
        vstr_ensure_extra(&vstr, want);
        int err;
        // The bytes go straight into the spare room; vstr.len is moved forward only afterwards,
        // once the count is known.
        pv_uint_t out = pv_stream_rw(self, vstr.buf + vstr.len, want, &err, 0);
        if (err != 0) {
            if (err != PV_EAGAIN) {
                pv_raise_OSError(err);
            }
            // An earlier pass of a text read may already have collected characters. Those are
            // returned, and None is kept for a read that got nothing at all.
            if (vstr.len == 0) {
                return pv_const_none;
            }
            break;
        }
        if (!s->is_text) {
            vstr.len = out;
            break;
        }
        utf8_count(&counter, (const uint8_t *)vstr.buf + vstr.len, out);
        vstr.len += out;
        if (out < want) {
            break;  // the end of the stream
        }
        // Each missing character needs at least one byte, so this never reads too far. read(3) on
        // the bytes 61 E2 82 AC 62 first takes 3 bytes: 2 characters begun, 1 byte pending. It
        // then wants 1 + 1 = 2, takes AC 62 and ends with want 0.
        want = (counter.chars < (size_t)n ? (size_t)n - counter.chars : 0) + counter.pending;
    }
    return stream_result(s, &vstr);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_stream_read_obj, 1, 2, stream_read);

static pv_obj_t stream_readinto(size_t n_args, const pv_obj_t *args) {
    pv_get_stream_raise(args[0], PV_STREAM_OP_READ);
    pv_buffer_info_t bufinfo;
    pv_get_buffer_raise(args[1], &bufinfo, PV_BUFFER_WRITE);
    size_t len = bufinfo.len;
    if (n_args > 2) {
        pv_int_t max_len = pv_obj_get_int(args[2]);
        // The limit can only shorten the transfer: a negative one is ignored and one beyond the
        // buffer has no effect. The sign is tested before the cast, which would turn -1 into a
        // huge size.
        if (max_len >= 0 && (size_t)max_len < len) {
            len = (size_t)max_len;
        }
    }
    int err;
    // The raw bytes are stored as they come, so the count returned is in bytes for text streams
    // too.
    pv_uint_t out = pv_stream_rw(args[0], bufinfo.buf, len, &err, 0);
    if (err != 0) {
        if (err == PV_EAGAIN) {
            return pv_const_none;
        }
        pv_raise_OSError(err);
    }
    return pv_obj_new_int_from_uint(out);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_stream_readinto_obj, 2, 3, stream_readinto);

// One line, a byte at a time. A limit counts bytes on binary streams and characters on
// text streams, where a character is always read whole.
static pv_obj_t stream_readline_limit(pv_obj_t self, pv_int_t limit) {
    const pv_stream_p_t *s = pv_get_stream_raise(self, PV_STREAM_OP_READ);
    vstr_t vstr;
    vstr_init(&vstr, limit > 0 ? (size_t)limit : 16);
    utf8_counter_t counter = {0, 0};
    for (;;) {
        if (limit >= 0) {
            // The limit is tested before reading, so a limit of 0 consumes nothing. With limit 1
            // on a text stream holding C3 A9, the first byte gives chars 1 but pending 1, so the
            // loop goes on and stops after A9.
            bool done = s->is_text ? counter.chars >= (size_t)limit && counter.pending == 0
                                   : vstr.len >= (size_t)limit;
            if (done) {
                break;
            }
        }
        // The byte's place is added to the line before the read and taken back below if none
        // arrives. The pointer must be fetched anew each time because adding may move the buffer.
        char *p = vstr_add_len(&vstr, 1);
        int err;
        // Reading a single byte at a time keeps the stream's position right behind the newline; a
        // larger read would swallow the start of the next line.
        pv_uint_t out = s->read(self, p, 1, &err);
        if (out == PV_STREAM_ERROR || out == 0) {
            vstr.len--;
            if (out == 0) {
                break;
            }
            if (err != PV_EAGAIN) {
                pv_raise_OSError(err);
            }
            if (vstr.len == 0) {
                return pv_const_none;
            }
            break;
        }
        utf8_count(&counter, (const uint8_t *)p, 1);
        // The newline has already been stored and stays part of the line. That is what makes a
        // blank line differ from the end of the stream.
        if (*p == '\n') {
            break;
        }
    }
    return stream_result(s, &vstr);
}

static pv_obj_t stream_readline(size_t n_args, const pv_obj_t *args) {
    pv_int_t limit = n_args > 1 && args[1] != pv_const_none ? pv_obj_get_int(args[1]) : -1;
    return stream_readline_limit(args[0], limit);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_stream_unbuffered_readline_obj, 1, 2, stream_readline);

static bool is_empty_line(pv_obj_t line) {
    // A blank line still holds its newline and has length 1, so length 0 can only mean that
    // nothing was read. None, for no data right now, is tested first because it must not reach
    // pv_obj_len.
    return line == pv_const_none || pv_obj_get_int(pv_obj_len(line)) == 0;
}

static pv_obj_t stream_readlines(pv_obj_t self) {
    pv_obj_t lines = pv_obj_new_list(0, nullptr);
    for (;;) {
        pv_obj_t line = stream_readline_limit(self, -1);
        // The end of the stream and a lack of data both finish the list; the lines gathered so far
        // are returned.
        if (is_empty_line(line)) {
            return lines;
        }
        pv_obj_list_append(lines, line);
    }
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_stream_unbuffered_readlines_obj, stream_readlines);

pv_obj_t pv_stream_unbuffered_iter(pv_obj_t self) {
    pv_obj_t line = stream_readline_limit(self, -1);
    // The empty result of the line reader is turned into the stop marker, without which iteration
    // would yield empty lines endlessly.
    return is_empty_line(line) ? PV_OBJ_STOP_ITERATION : line;
}

// ---- writing and control ---------------------------------------------------------------

// write(buf), write(buf, max_len), write(buf, off, max_len): off is clipped to the
// buffer, negative counts are taken as 0.
static pv_obj_t stream_write(size_t n_args, const pv_obj_t *args) {
    pv_buffer_info_t bufinfo;
    pv_get_buffer_raise(args[1], &bufinfo, PV_BUFFER_READ);
    size_t off = 0;
    size_t len = bufinfo.len;
    if (n_args > 2) {
        // The count is the last argument in both longer forms: args[2] without an offset, args[3]
        // with one.
        pv_int_t max_len = pv_obj_get_int(args[n_args - 1]);
        if (n_args == 4) {
            pv_int_t off_in = pv_obj_get_int(args[2]);
            // Negative offsets are dealt with before the cast to an unsigned type. For a 10-byte
            // buffer, offset 4 leaves len 6, so a count of 20 writes 6 bytes; offset 15 is clipped
            // to 10 and leaves nothing to write.
            off = off_in < 0 ? 0 : (size_t)off_in > len ? len : (size_t)off_in;
            len -= off;
        }
        // Without this step the cast below would turn -1 into a huge count and the whole buffer
        // would be written.
        if (max_len < 0) {
            max_len = 0;
        }
        if ((size_t)max_len < len) {
            len = (size_t)max_len;
        }
    }
    return pv_stream_write(args[0], (const uint8_t *)bufinfo.buf + off, len, 0);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_stream_write_obj, 2, 4, stream_write);

static pv_obj_t stream_ioctl_request(pv_obj_t self, pv_uint_t request) {
    const pv_stream_p_t *s = pv_get_stream_raise(self, PV_STREAM_OP_IOCTL);
    // Preset so that the code raised below is defined even if the ioctl reports failure without
    // storing one.
    int err = 0;
    if (s->ioctl(self, request, 0, &err) == PV_STREAM_ERROR) {
        pv_raise_OSError(err);
    }
    return pv_const_none;
}

static pv_obj_t stream_flush(pv_obj_t self) {
    return stream_ioctl_request(self, PV_STREAM_FLUSH);
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_stream_flush_obj, stream_flush);

static pv_obj_t stream_close(pv_obj_t self) {
    return stream_ioctl_request(self, PV_STREAM_CLOSE);
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_stream_close_obj, stream_close);

static pv_obj_t stream___exit__(size_t n_args, const pv_obj_t *args) {
    (void)n_args;
    // The exception details passed on leaving a with block are ignored. stream_close returns None,
    // which is false, so an exception raised in the block carries on after the stream is closed.
    return stream_close(args[0]);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_stream___exit___obj, 1, 4, stream___exit__);

static pv_obj_t stream_seek(size_t n_args, const pv_obj_t *args) {
    pv_int_t offset = pv_obj_get_int(args[1]);
    int whence = n_args > 2 ? (int)pv_obj_get_int(args[2]) : 0;
    // Relative to the start a position cannot be negative; the other references are
    // the stream's to clamp.
    if (whence == 0 && offset < 0) {
        pv_raise_OSError(PV_EINVAL);
    }
    int err;
    pv_uint_t pos = pv_stream_seek(args[0], offset, whence, &err);
    // The error marker shares the return type with positions, so it must be tested before the
    // value is turned into an int.
    if (pos == PV_STREAM_ERROR) {
        pv_raise_OSError(err);
    }
    return pv_obj_new_int_from_uint(pos);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_stream_seek_obj, 2, 3, stream_seek);

static pv_obj_t stream_tell(pv_obj_t self) {
    int err;
    // Seeking by 0 from the current position (whence 1) reports the position without moving it, so
    // tell needs just the ioctl and no request of its own.
    pv_uint_t pos = pv_stream_seek(self, 0, 1, &err);
    if (pos == PV_STREAM_ERROR) {
        pv_raise_OSError(err);
    }
    return pv_obj_new_int_from_uint(pos);
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_stream_tell_obj, stream_tell);
