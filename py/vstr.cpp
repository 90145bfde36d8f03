// The string builder. Heap buffers come from the GC heap as pointer-free blocks; a
// fixed buffer that would have to grow raises RuntimeError instead.
#include "py/vstr.h"

#include <string.h>

#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/print.h"

// A builder grows to the needed size rounded down to 8, plus this much slack.
#define VSTR_GROW_SLACK 24

// Growing a caller's buffer is a programming error that surfaces as RuntimeError.
[[noreturn]] static void vstr_fixed_overflow(void) {
    pv_raise_msg(&pv_type_RuntimeError, nullptr);
}

void vstr_init(vstr_t *vstr, size_t alloc) {
    // A zero request still gets one byte, so the builder starts with a real block.
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = m_new_data(char, alloc);
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    // The extra byte added below would wrap SIZE_MAX to 0. It leaves room for a terminator, so
    // vstr_null_terminated_str need not grow a builder still at this length.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

// The printer keeps a bare pointer to the builder, so the builder must outlive its use.
void vstr_init_print(vstr_t *vstr, size_t alloc, pv_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

// Only the buffer goes; len and alloc keep their old values, so initialise the builder again
// before adding to it.
void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

// Frees the struct as well as the buffer, so it suits builders from vstr_new, not ones embedded or
// on the stack. Null is ignored.
void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_free(vstr->buf);
        }
        m_free(vstr);
    }
}

// Growing may move the block, so pointers into the old buffer must be worked out again afterwards.
static void vstr_resize(vstr_t *vstr, size_t new_alloc) {
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    // The buffer holds no pointers: grow it as a pointer-free block.
    char *new_buf = (char *)m_realloc(vstr->buf, new_alloc);
    vstr->alloc = new_alloc;
    vstr->buf = new_buf;
}

// Grows the capacity by exactly size and returns the start of the new space, which is the old
// alloc, not the old len. len stays unchanged.
char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->alloc + size < vstr->alloc) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t old_alloc = vstr->alloc;
    vstr_resize(vstr, vstr->alloc + size);
    return vstr->buf + old_alloc;
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    if (vstr->len + size <= vstr->alloc) {
        return;
    }
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    size_t needed = vstr->len + size;
    if (needed < vstr->len || needed > SIZE_MAX - VSTR_GROW_SLACK) {
        m_malloc_fail(SIZE_MAX);
    }
    // Rounding down loses at most 7, so the slack always leaves at least 17 spare bytes. With len
    // 40 and size 5, needed is 45, which rounds to 40 and gives 64.
    vstr_resize(vstr, (needed & ~(size_t)7) + VSTR_GROW_SLACK);
}

// Counts the bytes as used before the caller has written them. The pointer is taken after any
// growth and holds only until the next one.
char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *buf = vstr->buf + vstr->len;
    vstr->len += len;
    return buf;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        if (vstr->fixed_buf) {
            vstr_fixed_overflow();
        }
        vstr_resize(vstr, vstr->alloc + 1);
    }
    // The terminator lies just past len and is not counted, so the next append overwrites it.
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t b) {
    *(uint8_t *)vstr_add_len(vstr, 1) = b;
}

void vstr_add_char(vstr_t *vstr, unichar c) {
    PV_ASSERT(c <= 0x10FFFF);
    uint8_t *buf = (uint8_t *)vstr_add_len(vstr, utf8_encoded_len(c));
    utf8_encode(c, buf);
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    // str may point into this builder's own buffer, which growing can move.
    if (vstr->len + len > vstr->alloc && str >= vstr->buf && str < vstr->buf + vstr->alloc) {
        // Keep the position as an offset, since the old address may be stale once the buffer has
        // grown.
        size_t offset = (size_t)(str - vstr->buf);
        vstr_ensure_extra(vstr, len);
        str = vstr->buf + offset;
    } else {
        vstr_ensure_extra(vstr, len);
    }
    memmove(vstr->buf + vstr->len, str, len);
    vstr->len += len;
}

// Opens a gap of `len` bytes at byte_pos (clamped to the end) and returns it.
static char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t len) {
    size_t l = vstr->len;
    if (byte_pos > l) {
        byte_pos = l;
    }
    if (len > 0) {
        vstr_ensure_extra(vstr, len);
        // Shifts the tail up, overlap included. With 4 bytes, position 1 and len 2, bytes 1 to 3
        // move to 3 to 5, and the caller must fill bytes 1 and 2.
        memmove(vstr->buf + byte_pos + len, vstr->buf + byte_pos, l - byte_pos);
        vstr->len += len;
    }
    return vstr->buf + byte_pos;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    char *s = vstr_ins_blank_bytes(vstr, byte_pos, 1);
    *s = (char)b;
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr) {
    PV_ASSERT(chr <= 0x10FFFF);
    char *s = vstr_ins_blank_bytes(vstr, char_pos, utf8_encoded_len(chr));
    utf8_encode(chr, (uint8_t *)s);
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr_cut_out_bytes(vstr, 0, bytes_to_cut);
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t len) {
    vstr->len = len > vstr->len ? 0 : vstr->len - len;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // Comparing with the remaining length avoids an overflowing sum, and the check above keeps the
    // subtraction from wrapping. With len 10, position 2 and 3 to cut, 5 bytes move from 5 to 2
    // and len becomes 7.
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
    } else {
        memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
        vstr->len -= bytes_to_cut;
    }
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    // Formatted pieces are appended through vstr_add_strn, so existing text stays and the buffer
    // grows as needed.
    pv_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    pv_vprintf(&print, fmt, ap);
    va_end(ap);
}
