// Byte readers over files of the virtual filesystem, for the lexer and the compiled-
// module loader: the file is opened through open() and read in small chunks into a
// buffer at the end of the reader's record.
#include <string.h>

#include "extmod/vfs.h"
#include "py/malloc.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// The stream request for a preferred buffer size, and the bounds the reader keeps to.
constexpr pv_uint_t STREAM_GET_BUFFER_SIZE = 11;
constexpr size_t DEFAULT_BUFFER_BYTES = 25;
constexpr size_t MIN_BUFFER_BYTES = 9;
constexpr size_t MAX_BUFFER_BYTES = 255;

struct file_reader_t {
    pv_obj_t file;
    uint8_t pos;   // next byte of buf
    uint8_t len;   // bytes filled by the last read
    uint8_t size;  // capacity of buf
    uint8_t buf[];
};

// Reads the next chunk; a failure raises OSError only when `raise` is set, and
// otherwise reads as the end of the file.
void fill(file_reader_t *r, bool raise) {
    int errcode = 0;
    const pv_stream_p_t *stream = pv_get_stream(r->file);
    pv_uint_t n = stream->read(r->file, r->buf, r->size, &errcode);
    if (n == PV_STREAM_ERROR) {
        if (raise) {
            pv_raise_OSError(errcode);
        }
        n = 0;
    }
    r->len = (uint8_t)n;
    r->pos = 0;
}

pv_uint_t file_readbyte(void *data) {
    file_reader_t *r = (file_reader_t *)data;
    if (r->pos >= r->len) {
        // A short fill was the last one.
        if (r->len < r->size) {
            return PV_READER_EOF;
        }
        fill(r, false);
        if (r->len == 0) {
            return PV_READER_EOF;
        }
    }
    return r->buf[r->pos++];
}

void file_close(void *data) {
    file_reader_t *r = (file_reader_t *)data;
    int errcode = 0;
    pv_get_stream(r->file)->ioctl(r->file, PV_STREAM_CLOSE, 0, &errcode);
    m_free(r);
}

size_t preferred_buffer_bytes(pv_obj_t file) {
    const pv_stream_p_t *stream = pv_get_stream(file);
    int errcode = 0;
    pv_uint_t size = stream->ioctl(file, STREAM_GET_BUFFER_SIZE, 0, &errcode);
    if (size == PV_STREAM_ERROR || size == 0) {
        return DEFAULT_BUFFER_BYTES;
    }
    return size < MIN_BUFFER_BYTES ? MIN_BUFFER_BYTES : size > MAX_BUFFER_BYTES ? MAX_BUFFER_BYTES : size;
}

}  // namespace

void pv_reader_new_file(pv_reader_t *reader, qstr filename) {
    pv_obj_t args[2] = {PV_OBJ_NEW_QSTR(filename), PV_OBJ_NEW_QSTR(PV_QSTR_rb)};
    pv_obj_t file = pv_vfs_open(2, args, nullptr);
    // The reader needs read and ioctl (close); anything else is not a file.
    pv_get_stream_raise(file, PV_STREAM_OP_READ | PV_STREAM_OP_IOCTL);
    size_t size = preferred_buffer_bytes(file);
    file_reader_t *r = (file_reader_t *)m_malloc(sizeof(file_reader_t) + size);
    r->file = file;
    r->size = (uint8_t)size;
    fill(r, true);
    reader->data = r;
    reader->readbyte = file_readbyte;
    reader->close = file_close;
}
