// What walks a str code point by code point: indexing and slicing, iteration, the
// length, and printing (repr as a literal, JSON text), together with the bytes
// counterparts that share the slots.
#include <string.h>

#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/print.h"

// ---- Indexing ------------------------------------------------------------------------

[[noreturn]] static void raise_str_index_error(void) {
    pv_raise_IndexError(PV_ERROR_TEXT("string index out of range"));
}

// Turns an index into a pointer to the start of a character. A str has to be scanned, so the cost
// grows with the distance from the end it counts from; other types use plain byte arithmetic. An
// index out of range is clamped to the nearest end for a slice and raises otherwise.
const uint8_t *pv_str_index_to_ptr(const pv_obj_type_t *type, const uint8_t *self_data, size_t self_len,
                                   pv_obj_t index, bool is_slice) {
    if (type != &pv_type_str) {
        return self_data + pv_get_index(type, self_len, index, is_slice);
    }
    pv_int_t i;
    if (!pv_obj_get_int_maybe(index, &i)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("string indices must be integers, not %s"),
                                pv_obj_get_type_str(index));
    }
    const uint8_t *top = self_data + self_len;
    const uint8_t *s;
    if (i < 0) {
        // Back from the end, one step per character start.
        for (s = top; i < 0;) {
            // Tested before stepping back, so no byte ahead of the data is read. For a slice, -10
            // on "abc" becomes the start.
            if (s == self_data) {
                if (is_slice) {
                    return self_data;
                }
                raise_str_index_error();
            }
            s--;
            // Continuation bytes don't count as characters. In "né" (6E C3 A9), index -1 passes
            // A9, counts at C3 and stops at byte offset 1.
            if (!utf8_is_continuation(*s)) {
                i++;
            }
        }
        return s;
    }
    for (s = self_data; i > 0; i--) {
        // Tested before each step, since moving on from the end would read past the data.
        if (s == top) {
            if (is_slice) {
                return top;
            }
            raise_str_index_error();
        }
        s = utf8_next_char(s);
    }
    // An index equal to the length leaves the loop without raising. It is a valid slice bound but
    // names no character: "abc"[3:] is empty, while "abc"[3] raises.
    if (s == top && !is_slice) {
        raise_str_index_error();
    }
    return s;
}

pv_obj_t pv_str_subscr(pv_obj_t self_in, pv_obj_t index, pv_obj_t value) {
    // Only the sentinel asks for a read; other values stand for a store or a delete.
    if (value != PV_OBJ_SENTINEL) {
        return PV_OBJ_NULL;  // strings are immutable
    }
    const pv_obj_type_t *type = pv_obj_get_type(self_in);
    size_t len;
    const uint8_t *data = (const uint8_t *)pv_obj_str_get_data_no_check(self_in, &len);
    if (pv_obj_is_type(index, &pv_type_slice)) {
        const pv_obj_slice_t *slice = (const pv_obj_slice_t *)PV_OBJ_TO_PTR(index);
        if (slice->step != pv_const_none && slice->step != PV_OBJ_NEW_SMALL_INT(1)) {
            pv_raise_NotImplementedError(PV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // An omitted bound keeps its default, so a slice without bounds covers the whole string.
        const uint8_t *start = data, *stop = data + len;
        if (slice->start != pv_const_none) {
            start = pv_str_index_to_ptr(type, data, len, slice->start, true);
        }
        if (slice->stop != pv_const_none) {
            stop = pv_str_index_to_ptr(type, data, len, slice->stop, true);
        }
        // Crossed bounds give an empty result. For "abcd"[3:1], stop moves from 1 to 3; otherwise
        // the negative difference would turn into a huge size_t.
        if (stop < start) {
            stop = start;
        }
        // For a str both pointers lie on character starts, so the cut doesn't split a character.
        return pv_str_new_trusted(type, start, (size_t)(stop - start));
    }
    if (type == &pv_type_str) {
        // One code point, interned.
        const uint8_t *s = pv_str_index_to_ptr(type, data, len, index, false);
        return PV_OBJ_NEW_QSTR(qstr_from_strn((const char *)s, (size_t)(utf8_next_char(s) - s)));
    }
    // bytes are indexed by byte and give an integer from 0 to 255, not a one-byte string.
    return PV_OBJ_NEW_SMALL_INT(data[pv_get_index(type, len, index, false)]);
}

// ---- Length, truth, hash ---------------------------------------------------------------

pv_obj_t pv_str_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    size_t len;
    const uint8_t *data = (const uint8_t *)pv_obj_str_get_data_no_check(self_in, &len);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            // The byte length is enough here, with no need to count characters.
            return PV_OBJ_NEW_BOOL(len != 0);
        case PV_UNARY_OP_LEN:
            // Counts characters, not bytes: "né" takes 3 bytes but has length 2.
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)utf8_charlen(data, len));
        case PV_UNARY_OP_HASH:
            return pv_obj_hash(self_in);
        default:
            return PV_OBJ_NULL;
    }
}

// ---- Iteration -------------------------------------------------------------------------

// Both iterators live in the caller's iteration buffer.
struct pv_obj_str_it_t {
    pv_obj_base_t base;
    // The str and bytes iterators share one type object, so the function that tells them apart is
    // stored in each iterator.
    pv_iternext_fun_t iternext;
    // The string object is kept rather than a pointer to its data; each step fetches data and
    // length again.
    pv_obj_t str;
    size_t cur;  // byte offset
};
typedef pv_obj_str_it_t pv_obj_str8_it_t;
// str_it_start casts the caller's buffer to this struct, so a larger struct would write past that
// buffer.
static_assert(sizeof(pv_obj_str_it_t) <= sizeof(pv_obj_iter_buf_t), "fits the iteration buffer");

// A str yields one-character strings (interned).
static pv_obj_t str_it_iternext(pv_obj_t self_in) {
    pv_obj_str_it_t *it = (pv_obj_str_it_t *)PV_OBJ_TO_PTR(self_in);
    size_t len;
    const uint8_t *data = (const uint8_t *)pv_obj_str_get_data_no_check(it->str, &len);
    // cur doesn't move once it reaches the end, so further calls keep reporting the stop.
    if (it->cur >= len) {
        return PV_OBJ_STOP_ITERATION;
    }
    const uint8_t *s = data + it->cur;
    // The distance to the next character start is this character's size in bytes, so cur always
    // rests on a character start.
    size_t n = (size_t)(utf8_next_char(s) - s);
    it->cur += n;
    return PV_OBJ_NEW_QSTR(qstr_from_strn((const char *)s, n));
}

// bytes yields small ints.
static pv_obj_t bytes_it_iternext(pv_obj_t self_in) {
    pv_obj_str8_it_t *it = (pv_obj_str8_it_t *)PV_OBJ_TO_PTR(self_in);
    size_t len;
    const uint8_t *data = (const uint8_t *)pv_obj_str_get_data_no_check(it->str, &len);
    if (it->cur >= len) {
        return PV_OBJ_STOP_ITERATION;
    }
    return PV_OBJ_NEW_SMALL_INT(data[it->cur++]);
}

// Builds the iterator inside iter_buf without allocating, so it is valid only as long as that
// buffer. Every field is set because the buffer's earlier contents are not relied on.
static pv_obj_t str_it_start(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf, pv_iternext_fun_t iternext) {
    pv_obj_str_it_t *it = (pv_obj_str_it_t *)iter_buf;
    it->base.type = &pv_type_polymorph_iter;
    it->iternext = iternext;
    it->str = self_in;
    it->cur = 0;
    return PV_OBJ_FROM_PTR(it);
}

pv_obj_t pv_str_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf) {
    return str_it_start(self_in, iter_buf, str_it_iternext);
}

pv_obj_t pv_bytes_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf) {
    return str_it_start(self_in, iter_buf, bytes_it_iternext);
}

// ---- Printing ---------------------------------------------------------------------------

// Printing cuts the text into runs that need no escape, each written in one piece.
struct run_printer_t {
    const pv_print_t *print;
    const uint8_t *run;  // start of the pending run
};
// Writes the pending bytes up to but not including upto, and nothing if the run is empty. It
// doesn't move run; a caller that goes on must set it past the escaped character.
static void run_flush(run_printer_t *rp, const uint8_t *upto) {
    if (upto > rp->run) {
        rp->print->print_strn(rp->print->data, (const char *)rp->run, (size_t)(upto - rp->run));
    }
}

void pv_str_print_quoted(const pv_print_t *print, const uint8_t *data, size_t len, bool is_bytes) {
    // Single quotes, unless the text holds a single quote and no double quote.
    char quote = '\'';
    // The text it's is printed in double quotes and needs no escape. With both kinds of quote
    // present, single quotes stay and the inner ones are escaped.
    if (memchr(data, '\'', len) != nullptr && memchr(data, '"', len) == nullptr) {
        quote = '"';
    }
    print->print_strn(print->data, &quote, 1);
    const uint8_t *top = data + len;
    run_printer_t rp = {print, data};
    for (const uint8_t *s = data; s < top;) {
        const uint8_t *start = s;
        unichar c;
        // In bytes each byte stands alone, so values from 0x80 up are escaped one by one. In text
        // a whole code point is decoded, and start remembers where it began.
        if (is_bytes) {
            c = *s++;
        } else {
            c = utf8_get_char(s);
            s = utf8_next_char(s);
        }
        if (c >= 0x20 && c <= 0x7E && c != (unichar)quote && c != '\\') {
            continue;  // part of the run
        }
        if (!is_bytes && c >= 0x80 && !utf8_check(start, (size_t)(s - start))) {
            // Not UTF-8 (a str never holds such bytes, but repr must not pass them on).
            run_flush(&rp, start);
            rp.run = s;
            for (const uint8_t *b = start; b < s; b++) {
                pv_printf(print, "\\x%02x", (unsigned)*b);
            }
            continue;
        }
        // Above ASCII, escapes go to the C1 controls and no-break space, the soft hyphen, the
        // special spaces and invisible marks at 0x2000 to 0x200F, the line and paragraph
        // separators, and two noncharacters. So é stays as it is, while 0xA0 becomes \xa0.
        bool literal = !is_bytes && c > 0xA0 && c != 0xAD && !(c >= 0x2000 && c <= 0x200F) && c != 0x2028 &&
                       c != 0x2029 && c != 0xFFFF && c != 0x1FFFF;
        if (literal) {
            continue;  // other code points keep their UTF-8 bytes
        }
        // The pending run must go out before the escape to keep the output in order. For a,
        // newline, b: "a" is flushed, run moves to b, the escape is printed, and the last flush
        // writes "b".
        run_flush(&rp, start);
        rp.run = s;
        if (c == (unichar)quote || c == '\\') {
            pv_printf(print, "\\%c", (int)c);
        } else if (c == '\n') {
            pv_print_str(print, "\\n");
        } else if (c == '\r') {
            pv_print_str(print, "\\r");
        } else if (c == '\t') {
            pv_print_str(print, "\\t");
        } else if (c <= 0xFF) {
            pv_printf(print, "\\x%02x", (unsigned)c);
        } else if (c <= 0xFFFF) {
            pv_printf(print, "\\u%04x", (unsigned)c);
        } else {
            pv_printf(print, "\\U%08x", (unsigned)c);
        }
    }
    // Text after the last escape, or all of it if nothing was escaped, is still pending here.
    run_flush(&rp, top);
    print->print_strn(print->data, &quote, 1);
}

void pv_str_print_json(const pv_print_t *print, const uint8_t *data, size_t len) {
    pv_print_str(print, "\"");
    const uint8_t *top = data + len;
    run_printer_t rp = {print, data};
    // Going byte by byte is enough: every byte of a multi-byte UTF-8 character is 0x80 or more, so
    // none can be mistaken for a quote, a backslash or a control character.
    for (const uint8_t *s = data; s < top; s++) {
        uint8_t b = *s;
        if (b >= 0x20 && b != '"' && b != '\\') {
            continue;  // UTF-8 passes through
        }
        run_flush(&rp, s);
        rp.run = s + 1;
        if (b == '"' || b == '\\') {
            pv_printf(print, "\\%c", (int)b);
        } else if (b == '\n') {
            pv_print_str(print, "\\n");
        } else if (b == '\r') {
            pv_print_str(print, "\\r");
        } else if (b == '\t') {
            pv_print_str(print, "\\t");
        } else {
            pv_printf(print, "\\u%04x", (unsigned)b);
        }
    }
    run_flush(&rp, top);
    pv_print_str(print, "\"");
}

// str: as it is, or quoted for repr, or as JSON text. bytes: quoted with a "b" in
// front, except in the raw kind.
void pv_str_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    size_t len;
    const uint8_t *data = (const uint8_t *)pv_obj_str_get_data_no_check(self_in, &len);
    bool is_bytes = !pv_obj_is_str(self_in);
    // bytes go out unquoted only in the raw kind. In the JSON kind they miss the next branch as
    // well and end up in the quoted form with the prefix.
    if (kind == PRINT_RAW || (!is_bytes && kind != PRINT_REPR && kind != PRINT_JSON)) {
        if (len > 0) {
            print->print_strn(print->data, (const char *)data, len);
        }
    } else if (kind == PRINT_JSON && !is_bytes) {
        pv_str_print_json(print, data, len);
    } else {
        if (is_bytes) {
            pv_print_str(print, "b");
        }
        pv_str_print_quoted(print, data, len, is_bytes);
    }
}

// ---- Characters for the formatters ---------------------------------------------------------

size_t pv_str_prefix_bytes(bool is_str, const uint8_t *data, size_t len, size_t chars) {
    // Gives the number of bytes that the first chars characters take up, or len if there are
    // fewer. Outside str a character is one byte, so this is a plain minimum.
    if (!is_str) {
        return chars < len ? chars : len;
    }
    const uint8_t *s = data, *top = data + len;
    // For "né", 1 character gives 1 byte, 2 give 3, and 9 also give 3 because the loop stops at
    // the end.
    for (; chars > 0 && s < top; chars--) {
        s = utf8_next_char(s);
    }
    return (size_t)(s - data);
}

void pv_str_print_padded(const pv_print_t *print, bool is_str, const uint8_t *data, size_t len, int flags,
                         char fill, int width) {
    // The padder counts bytes: widen the field by the bytes that are not characters.
    if (is_str && width > 0) {
        // "né" has 3 bytes and 2 characters, so a width of 5 becomes 6. The padder then adds 3
        // fill bytes, and the field shows 5 characters.
        width += (int)(len - utf8_charlen(data, len));
    }
    pv_print_strn(print, (const char *)data, len, flags, fill, width);
}
