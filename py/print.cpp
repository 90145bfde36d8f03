// Printers and the formatted printer: padding, the printf-like engine with the
// runtime's conversions, and the integer and float hooks. The digits of ints and
// floats come from the number types' own formatters.
#include "py/print.h"

#include <string.h>

#include "py/formatfloat.h"
#include "py/malloc.h"
#include "supervisor/shared/serial.h"

// ---- Printers -----------------------------------------------------------------------

void plat_print_strn(void *env, const char *str, size_t len) {
    (void)env;
    pv_hal_stdout_tx_strn_cooked(str, len);
}

const pv_print_t pv_plat_print = {nullptr, plat_print_strn};

int pv_print_str(const pv_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// ---- Padding ------------------------------------------------------------------------

// Padding is cut from constant text, never built per call.
static const char pad_spaces[] = "                ";
static const char pad_zeros[] = "0000000000000000";
#define PAD_PIECE (sizeof(pad_spaces) - 1)
// Two periods of each grouping pattern, starting at a separator, so that one period
// can be taken from any phase.
static const char pad_group_comma[] = ",000,000";
static const char pad_group_underscore[] = "_0000_0000";

// Prints n fill characters that end `end_pos` characters before the end of the field.
// With a grouping character the zeros continue the digit grouping.
static void print_pad(const pv_print_t *print, char fill, char sep, int n, int end_pos) {
    if (n <= 0) {
        return;
    }
    if (fill == '0' && sep != 0) {
        const char *pattern = sep == '_' ? pad_group_underscore : pad_group_comma;
        int period = sep == '_' ? 5 : 4;
        // Positions count back from the end of the field, 1-based; a separator falls
        // on every multiple of the period.
        int pos = end_pos + n;
        while (n > 0) {
            int phase = (period - pos % period) % period;
            int chunk = period - phase;
            if (chunk > n) {
                chunk = n;
            }
            print->print_strn(print->data, pattern + phase, (size_t)chunk);
            n -= chunk;
            pos -= chunk;
        }
        return;
    }
    const char *text;
    char other[PAD_PIECE];
    if (fill == '0') {
        text = pad_zeros;
    } else if (fill == ' ' || fill == '\0') {
        text = pad_spaces;
    } else {
        memset(other, fill, sizeof(other));
        text = other;
    }
    while (n > 0) {
        int chunk = n > (int)PAD_PIECE ? (int)PAD_PIECE : n;
        print->print_strn(print->data, text, (size_t)chunk);
        n -= chunk;
    }
}

int pv_print_strn(const pv_print_t *print, const char *str, size_t len, int flags, char fill, int width) {
    int pad = width - (int)len;
    if (pad <= 0) {
        if (len > 0) {
            print->print_strn(print->data, str, len);
        }
        return (int)len;
    }
    char sep = fill == '0' ? PF_FLAG_SEP(flags) : 0;
    if (sep != 0) {
        int period = sep == '_' ? 5 : 4;
        // A field must not start with a separator: make it one wider instead.
        if (width % period == 0) {
            pad++;
        }
    }
    int before = 0;
    if (flags & PF_FLAG_CENTER_ADJUST) {
        before = pad / 2;
    } else if (!(flags & PF_FLAG_LEFT_ADJUST)) {
        before = pad;
    }
    int after = pad - before;
    print_pad(print, fill, sep, before, (int)len + after);
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
    print_pad(print, fill, sep, after, 0);
    return (int)len + pad;
}

// ---- Integers of the printf engine ----------------------------------------------------

// Digits of v in `base`, most significant first, written to the end of a 12-byte buffer.
#define INT_BUF_SIZE 12
static size_t format_uint(char *buf, uint32_t v, unsigned base, char base_char) {
    char *p = buf + INT_BUF_SIZE;
    do {
        unsigned d = v % base;
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        v /= base;
    } while (v != 0);
    size_t n = (size_t)(buf + INT_BUF_SIZE - p);
    memmove(buf, p, n);
    return n;
}

// A conversion of %d, %u or %x: sign handling and padding as printf does it.
static int print_int(const pv_print_t *print, uint32_t magnitude, bool negative, unsigned base, char base_char,
                     int flags, char fill, int width) {
    char buf[INT_BUF_SIZE];
    size_t len = format_uint(buf, magnitude, base, base_char);
    char sign = 0;
    if (negative) {
        sign = '-';
    } else if (flags & PF_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & PF_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    if (sign == 0) {
        return pv_print_strn(print, buf, len, flags, fill, width);
    }
    if (fill == '0') {
        // Zero fill goes between the sign and the digits.
        int n = pv_print_strn(print, &sign, 1, flags, fill, 1);
        return n + pv_print_strn(print, buf, len, flags, fill, width - 1);
    }
    char with_sign[INT_BUF_SIZE + 1];
    with_sign[0] = sign;
    memcpy(with_sign + 1, buf, len);
    return pv_print_strn(print, with_sign, len + 1, flags, fill, width);
}

// ---- The integer hook -------------------------------------------------------------------

int pv_print_pv_int(const pv_print_t *print, pv_obj_t x, int base, int base_char, int flags, char fill, int width,
                    int prec) {
    PV_ASSERT(base == 2 || base == 8 || base == 10 || base == 16);
    if (!pv_obj_is_small_int(x) && !pv_obj_is_type(x, &pv_type_int)) {
        // Anything else prints as the int it converts to (booleans as 0 and 1).
        x = pv_obj_new_int(pv_obj_get_int(x));
    }
    if (!(flags & (PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST)) && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }

    // The formatter writes "-" for a negative number, then the prefix, then the
    // digits; the prefix carries the "+" or space of a non-negative number.
    bool negative = pv_obj_int_sign(x) < 0;
    char prefix_buf[4];
    char *prefix = prefix_buf;
    if (!negative && (flags & PF_FLAG_SHOW_SIGN)) {
        *prefix++ = '+';
    } else if (!negative && (flags & PF_FLAG_SPACE_SIGN)) {
        *prefix++ = ' ';
    }
    if (flags & PF_FLAG_SHOW_PREFIX) {
        if (base == 2) {
            *prefix++ = '0';
            *prefix++ = (char)(base_char + 1);
        } else if (base == 16) {
            *prefix++ = '0';
            *prefix++ = (char)(base_char + 23);
        } else if (base == 8) {
            *prefix++ = '0';
            if (flags & PF_FLAG_SHOW_OCTAL_LETTER) {
                *prefix++ = (char)(base_char + 14);
            }
        }
    }
    *prefix = '\0';

    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char *str = pv_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, prefix_buf, (char)base_char,
                                     PF_FLAG_SEP(flags));
    // Sign and prefix, which zero padding and precision go after.
    size_t lead = (size_t)(prefix - prefix_buf) + (negative ? 1 : 0);
    if (lead > fmt_size) {
        lead = fmt_size;
    }

    int len = 0;
    if (prec > 1) {
        // Zero-pad the digits to prec after the sign and prefix, then align with spaces.
        int digits = (int)(fmt_size - lead);
        int zeros = prec > digits ? prec - digits : 0;
        int total = (int)fmt_size + zeros;
        int spaces = width > total ? width - total : 0;
        if (!(flags & PF_FLAG_LEFT_ADJUST)) {
            print_pad(print, ' ', 0, spaces, 0);
        }
        if (lead > 0) {
            print->print_strn(print->data, str, lead);
        }
        print_pad(print, '0', 0, zeros, 0);
        print->print_strn(print->data, str + lead, fmt_size - lead);
        if (flags & PF_FLAG_LEFT_ADJUST) {
            print_pad(print, ' ', 0, spaces, 0);
        }
        len = total + spaces;
    } else if ((flags & PF_FLAG_PAD_AFTER_SIGN) && fill == '0' && lead > 0) {
        // Zero padding goes between the sign and prefix and the digits.
        print->print_strn(print->data, str, lead);
        len = (int)lead + pv_print_strn(print, str + lead, fmt_size - lead, flags, fill, width - (int)lead);
    } else {
        len = pv_print_strn(print, str, fmt_size, flags, fill, width);
    }

    if (buf != stack_buf) {
        m_free(buf);
    }
    return len;
}

// ---- The float hook ---------------------------------------------------------------------

#define FLOAT_FORMAT_BUF 33

int pv_print_float(const pv_print_t *print, pv_float_t f, char fmt, int flags, char fill, int width, int prec) {
    // Room for the formatter's text plus ".0" and "%".
    char buf[FLOAT_FORMAT_BUF + 3];
    char sign = 0;
    if (flags & PF_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & PF_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    size_t len = pv_format_float(f, buf, FLOAT_FORMAT_BUF, fmt, prec, sign);
    if (len >= FLOAT_FORMAT_BUF) {
        len = FLOAT_FORMAT_BUF - 1;
    }
    buf[len] = '\0';

    if (flags & PF_FLAG_FORCE_DECIMAL_POINT) {
        // A float always shows it is one: 1.0, not 1 (but nan and inf stay as they are).
        bool has_point = strpbrk(buf, ".eE") != nullptr;
        bool is_special = strpbrk(buf, "nNiI") != nullptr;
        if (!has_point && !is_special) {
            buf[len++] = '.';
            buf[len++] = '0';
        }
    }
    if (flags & PF_FLAG_ADD_PERCENT) {
        buf[len++] = '%';
    }

    const char *s = buf;
    int printed = 0;
    if ((flags & PF_FLAG_PAD_AFTER_SIGN) && len > 0 && (buf[0] == '-' || buf[0] == '+' || buf[0] == ' ')) {
        print->print_strn(print->data, buf, 1);
        s++;
        len--;
        width--;
        printed = 1;
    }
    return printed + pv_print_strn(print, s, len, flags, fill, width);
}

// ---- The formatted printer ------------------------------------------------------------

// A stored message is expanded into this frame only, for the length of one print.
static __attribute__((noinline)) int print_compressed(const pv_print_t *print, pv_rom_error_text_t msg, int prec,
                                                      int flags, char fill, int width) {
    if (msg == nullptr) {
        return pv_print_strn(print, "(null)", prec < 0 || prec > 6 ? 6 : (size_t)prec, flags, fill, width);
    }
    size_t n = decompress_length(msg);
    char *text = (char *)__builtin_alloca(n);
    decompress(msg, text);
    size_t len = strlen(text);
    if (prec >= 0 && (size_t)prec < len) {
        len = (size_t)prec;
    }
    return pv_print_strn(print, text, len, flags, fill, width);
}

int pv_printf(const pv_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = pv_vprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

bool pv_print_apply_flag(char c, bool allow_prefix, int *flags, char *fill) {
    switch (c) {
        case '-':
            *flags |= PF_FLAG_LEFT_ADJUST;
            return true;
        case '+':
            *flags |= PF_FLAG_SHOW_SIGN;
            return true;
        case ' ':
            *flags |= PF_FLAG_SPACE_SIGN;
            return true;
        case '0':
            *flags |= PF_FLAG_PAD_AFTER_SIGN;
            *fill = '0';
            return true;
        case '#':
            if (allow_prefix) {
                *flags |= PF_FLAG_SHOW_PREFIX;
                return true;
            }
            return false;
        default:
            return false;
    }
}

int pv_vprintf(const pv_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        // Literal text up to the next conversion, in one piece.
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            f++;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, (size_t)(f - fmt));
            chrs += (int)(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            break;
        }
        fmt++;  // the '%'

        int flags = 0;
        char fill = ' ';
        while (pv_print_apply_flag(*fmt, false, &flags, &fill)) {
            fmt++;
        }
        int width = 0;
        while (*fmt >= '0' && *fmt <= '9') {
            width = width * 10 + (*fmt++ - '0');
        }
        int prec = -1;  // unlimited
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                fmt++;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                while (*fmt >= '0' && *fmt <= '9') {
                    prec = prec * 10 + (*fmt++ - '0');
                }
            }
            if (prec < 0) {
                prec = 0;
            }
        }
        if (*fmt == 'l') {
            fmt++;
        }
        if (*fmt == '\0') {
            break;  // a format ending after '%' stops here
        }

        switch (*fmt) {
            case '%':
                print->print_strn(print->data, "%", 1);
                chrs += 1;
                break;
            case 'c': {
                char c = (char)va_arg(args, int);
                chrs += pv_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    s = "(null)";
                }
                size_t len = strlen(s);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += pv_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = va_arg(args, qstr);
                size_t len;
                const char *s = (const char *)qstr_data(q, &len);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += pv_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'S': {
                pv_rom_error_text_t msg = va_arg(args, pv_rom_error_text_t);
                chrs += print_compressed(print, msg, prec, flags, fill, width);
                break;
            }
            case 'b': {
                bool b = va_arg(args, int) != 0;
                chrs += pv_print_strn(print, b ? "true" : "false", b ? 4 : 5, flags, fill, width);
                break;
            }
            case 'd': {
                int v = va_arg(args, int);
                uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
                chrs += print_int(print, mag, v < 0, 10, 'a', flags, fill, width);
                break;
            }
            case 'u':
                chrs += print_int(print, va_arg(args, unsigned int), false, 10, 'a',
                                  flags & ~(PF_FLAG_SHOW_SIGN | PF_FLAG_SPACE_SIGN), fill, width);
                break;
            case 'x':
            case 'X':
                chrs += print_int(print, va_arg(args, unsigned int), false, 16, *fmt == 'x' ? 'a' : 'A',
                                  flags & ~(PF_FLAG_SHOW_SIGN | PF_FLAG_SPACE_SIGN), fill, width);
                break;
            case 'p':
            case 'P': {
                uintptr_t p = (uintptr_t)va_arg(args, void *);
                chrs += pv_print_strn(print, "0x", 2, flags, fill, width);
                chrs += print_int(print, (uint32_t)p, false, 16, *fmt == 'p' ? 'a' : 'A', 0, ' ', 0);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                pv_float_t f = (pv_float_t)va_arg(args, double);
                chrs += pv_print_float(print, f, *fmt, flags, fill, width, prec);
                break;
            }
            default:
                // Formats are written by this firmware's own code: anything else is a bug.
                PV_ASSERT(!"unknown conversion");
                break;
        }
        fmt++;
    }
    return chrs;
}

// The format itself is a stored message, expanded into this frame.
int pv_vcprintf(const pv_print_t *print, pv_rom_error_text_t compressed_fmt, va_list args) {
    size_t n = decompress_length(compressed_fmt);
    char *fmt = (char *)__builtin_alloca(n);
    decompress(compressed_fmt, fmt);
    return pv_vprintf(print, fmt, args);
}

int pv_cprintf(const pv_print_t *print, pv_rom_error_text_t compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int ret = pv_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return ret;
}
