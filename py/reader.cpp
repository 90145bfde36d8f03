// The memory reader. Its record lives on the GC heap; the buffer it reads is the
// caller's, or, when the caller hands it over, freed together with the record.
#include "py/reader.h"

#include "py/malloc.h"

static pv_uint_t mem_readbyte(void *data) {
    pv_reader_mem_t *reader = (pv_reader_mem_t *)data;
    if (reader->cur < reader->end) {
        return *reader->cur++;
    }
    return PV_READER_EOF;
}

static void mem_close(void *data) {
    pv_reader_mem_t *reader = (pv_reader_mem_t *)data;
    if (reader->free_len != 0 && reader->free_len != PV_READER_MEM_READ_ONLY) {
        m_del(uint8_t, (void *)reader->beg, reader->free_len);
    }
    m_del_obj(pv_reader_mem_t, reader);
}

void pv_reader_new_mem(pv_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    pv_reader_mem_t *rm = m_new_obj(pv_reader_mem_t);
    rm->free_len = free_len;
    rm->beg = buf;
    rm->cur = buf;
    rm->end = buf + len;
    reader->data = rm;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}

