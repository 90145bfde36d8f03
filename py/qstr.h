// Interned strings (qstrs): each distinct byte string is stored once and named by a
// small number. Two read-only pools are built into the image (the fixed static pool
// and the sorted pool generated from the names the sources use); strings interned
// while a program runs go into pools and text chunks on the GC heap.
//
// Naming a qstr in code: PV_QSTR_<name> from the generated header. The build scans
// every source for that pattern, so writing a new name is enough to intern it in the
// image. Texts that are not identifiers are spelled with escapes, each a lower-case
// word between underscores that stands for one byte:
//   _newline_ "\n"   _space_ " "   _star_ "*"    _slash_ "/"   _lt_ "<"   _gt_ ">"
//   _dash_ "-"       _dot_ "."     _colon_ ":"   _comma_ ","   _percent_ "%"
//   _xHH_ any other byte, two lower-case hex digits (for example _x09_ for a tab)
// An escape is recognised only where its opening underscore starts the name or follows
// a letter, digit or the closing underscore of another escape, so dunder names such as
// __lt__ stay literal. Examples: PV_QSTR_ is "", PV_QSTR__lt_module_gt_ is "<module>",
// PV_QSTR_utf_dash_8 is "utf-8". The generator refuses a name whose text would not
// spell back to the same name. PV_QSTRnull is the null qstr (0).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "genhdr/qstrdefs.generated.h"

typedef size_t qstr;
// Where space matters (bytecode tables, type records) a qstr is stored in 16 bits.
typedef uint16_t qstr_short_t;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

// One byte of length per entry: longer texts cannot be interned.
#define QSTR_MAX_LEN 255
// A new chunk for run-time texts holds at least this many bytes.
#define QSTR_CHUNK_MIN_BYTES 128

// A pool of qstrs numbered from total_prev_len. The image pools are constant; run-time
// pools are GC blocks holding the record, `alloc` text pointers, then `alloc` hashes
// and `alloc` lengths.
struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;  // texts in ascending byte order: lookup may bisect
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *qstrs[];
};

// The two image pools (generated): the fixed static pool and the sorted pool.
extern const qstr_pool_t pv_qstr_const_pool_static;
extern const qstr_pool_t pv_qstr_const_pool;
extern const qstr_hash_t pv_qstr_const_hashes_static[];
extern const qstr_len_t pv_qstr_const_lengths_static[];
extern const qstr_hash_t pv_qstr_const_hashes[];
extern const qstr_len_t pv_qstr_const_lengths[];
// Every image qstr but null grouped by hash (generated): the qstrs with hash h are
// pv_qstr_const_hash_index[pv_qstr_const_hash_index_start[h] .. start[h + 1]).
// Lookup in the image pools compares only those few entries.
extern const uint16_t pv_qstr_const_hash_index_start[257];
extern const qstr_short_t pv_qstr_const_hash_index[];

// 8-bit hash of a byte string, 1..255 (0 is kept for "not computed").
size_t qstr_compute_hash(const uint8_t *data, size_t len);

// Makes the image pools the whole chain and forgets the current text chunk.
void qstr_init(void);
void qstr_reset(void);

// The qstr with exactly these bytes, or PV_QSTRnull if none exists.
qstr qstr_find_strn(const char *str, size_t len);
// The same for a caller that already holds qstr_compute_hash(str, len).
qstr qstr_find_strn_with_hash(const char *str, size_t len, size_t hash);
// The same for a caller that wants the hash too: *hash is qstr_compute_hash(str, len)
// when the pools had to be searched, else 0 ("not computed": most texts that are
// interned nowhere are told apart without it).
qstr qstr_find_strn_hash_if_searched(const char *str, size_t len, size_t *hash);
// Finds or interns; raises RuntimeError "name too long" past QSTR_MAX_LEN bytes and
// the memory error when the heap has no room.
qstr qstr_from_strn(const char *str, size_t len);
qstr qstr_from_str(const char *str);

// The hash of a qstr interned at run time (past the image pools).
size_t qstr_hash_runtime(qstr q);
// Inline because every map lookup by name asks: the image pools are fixed arrays
// indexed directly, only run-time qstrs walk the pool chain.
inline size_t qstr_hash(qstr q) {
    if (q < PV_QSTRnumber_of_static) {
        return pv_qstr_const_hashes_static[q];
    }
    if (q < PV_QSTRnumber_of) {
        return pv_qstr_const_hashes[q - PV_QSTRnumber_of_static];
    }
    return qstr_hash_runtime(q);
}
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
// The text and length of a qstr interned at run time.
const uint8_t *qstr_data_runtime(qstr q, size_t *len);
// Inline for the same reason as qstr_hash: every string operation on an interned
// operand asks.
inline const uint8_t *qstr_data(qstr q, size_t *len) {
    if (q < PV_QSTRnumber_of_static) {
        *len = pv_qstr_const_lengths_static[q];
        return (const uint8_t *)pv_qstr_const_pool_static.qstrs[q];
    }
    if (q < PV_QSTRnumber_of) {
        *len = pv_qstr_const_lengths[q - PV_QSTRnumber_of_static];
        return (const uint8_t *)pv_qstr_const_pool.qstrs[q - PV_QSTRnumber_of_static];
    }
    return qstr_data_runtime(q, len);
}

// Number of qstrs in the whole chain (the next qstr interned gets this number).
size_t qstr_total(void);
