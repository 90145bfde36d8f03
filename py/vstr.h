// The string builder: a growable byte buffer on the GC heap, or a fixed buffer that
// belongs to the caller. Text is not NUL-terminated unless asked for.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/misc.h"

struct pv_print_t;

struct vstr_t {
    size_t alloc;    // bytes allocated
    size_t len;      // bytes used
    char *buf;
    bool fixed_buf;  // the caller's buffer: never reallocated or freed
};

// A fixed-buffer builder over a local array, for short text built on the stack.
#define VSTR_FIXED(vstr, alloc) \
    vstr_t vstr; \
    char vstr##_buf[(alloc)]; \
    vstr_init_fixed_buf(&vstr, (alloc), vstr##_buf);

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
// Also makes `print` a printer that appends to vstr.
void vstr_init_print(vstr_t *vstr, size_t alloc, pv_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);

static inline void vstr_reset(vstr_t *vstr) {
    vstr->len = 0;
}
static inline char *vstr_str(vstr_t *vstr) {
    return vstr->buf;
}
static inline size_t vstr_len(const vstr_t *vstr) {
    return vstr->len;
}

// Guarantees n free bytes after the text.
void vstr_ensure_extra(vstr_t *vstr, size_t n);
// Grows the allocation by exactly n bytes; returns the new space (at the old end of
// the allocation).
char *vstr_extend(vstr_t *vstr, size_t n);
// Appends n bytes (uninitialised) and returns where they start.
char *vstr_add_len(vstr_t *vstr, size_t n);
char *vstr_null_terminated_str(vstr_t *vstr);

void vstr_add_byte(vstr_t *vstr, uint8_t b);
void vstr_add_char(vstr_t *vstr, unichar c);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);

// printf-style appending.
void vstr_printf(vstr_t *vstr, const char *fmt, ...);
