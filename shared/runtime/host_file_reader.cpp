// Byte readers over the host's files, for the program `tessaly run FILE` names: the
// port reaches them through the platform, never through the C library's files. Every
// other file is read from the board's own drive through the virtual filesystem.
#include <string.h>

#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/reader.h"
#include "supervisor/host_run.h"

namespace {

// Bytes read from the file at a time.
constexpr size_t HOST_READ_CHUNK = 128;

// Holds no pointers, so the collector never looks inside.
struct host_file_reader_t {
    int handle;
    size_t len;  // bytes in buf
    size_t pos;  // next byte of buf
    uint8_t buf[HOST_READ_CHUNK];
};

pv_uint_t host_file_readbyte(void *data) {
    host_file_reader_t *r = static_cast<host_file_reader_t *>(data);
    if (r->pos == r->len) {
        if (r->handle < 0) {
            return PV_READER_EOF;
        }
        int n = port_host_file_read(r->handle, r->buf, sizeof(r->buf));
        if (n < 0) {
            pv_raise_OSError(-n);
        }
        r->len = static_cast<size_t>(n);
        r->pos = 0;
        if (n == 0) {
            // Closed at the end already; later calls keep answering the end.
            port_host_file_close(r->handle);
            r->handle = -1;
            return PV_READER_EOF;
        }
    }
    return r->buf[r->pos++];
}

void host_file_close(void *data) {
    host_file_reader_t *r = static_cast<host_file_reader_t *>(data);
    if (r->handle >= 0) {
        port_host_file_close(r->handle);
    }
    m_free(r);
}

}  // namespace

void pv_reader_new_host_file(pv_reader_t *reader, qstr filename) {
    // Allocated before the file is opened, so a memory error cannot leave it open.
    host_file_reader_t *r = static_cast<host_file_reader_t *>(m_malloc_without_collect(sizeof(host_file_reader_t)));
    int handle = port_host_file_open(qstr_str(filename));
    if (handle < 0) {
        m_free(r);
        pv_raise_OSError(-handle);
    }
    r->handle = handle;
    r->len = 0;
    r->pos = 0;
    reader->data = r;
    reader->readbyte = host_file_readbyte;
    reader->close = host_file_close;
}
