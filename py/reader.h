// Byte readers: the one-byte-at-a-time input the lexer and the compiled-module loader
// read from. A reader is three words passed by value; the same interface serves
// source held in memory (REPL lines, exec/eval/compile strings) and files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// What readbyte returns once the input is used up (and on every later call).
#define PV_READER_EOF ((pv_uint_t)(-1))

struct pv_reader_t {
    void *data;
    pv_uint_t (*readbyte)(void *data);  // the next byte (0..255), or PV_READER_EOF
    void (*close)(void *data);          // releases data
};

// The state of a memory reader (on the GC heap, owned by the reader).
struct pv_reader_mem_t {
    size_t free_len;  // 0 or SIZE_MAX: the buffer is not ours; else free it with this length
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

// A buffer in read-only memory: never freed.
#define PV_READER_MEM_READ_ONLY SIZE_MAX

// A reader over len bytes at buf. free_len 0 (or PV_READER_MEM_READ_ONLY) leaves the
// buffer to its owner; any other value hands it over: close frees it.
void pv_reader_new_mem(pv_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// A reader over a file of the virtual filesystem (provided with the storage layer).
void pv_reader_new_file(pv_reader_t *reader, qstr filename);
