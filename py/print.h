// Printers and the formatted printer. Every text the runtime writes goes through a
// pv_print_t: the console, sys.stdout and string builders all look the same to the
// formatting code, which adds the runtime's own conversions ("%q" for interned
// strings, "%S" for stored messages, "%b" for booleans) and the padding, integer and
// float hooks that str's "%" and format() build on.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "supervisor/shared/messages.h"

typedef void (*pv_print_strn_t)(void *data, const char *str, size_t len);

struct pv_print_t {
    void *data;
    pv_print_strn_t print_strn;
};
// A printer with the separators used when containers print in the JSON kind.
struct pv_print_ext_t {
    pv_print_t base;
    const char *item_separator;
    const char *key_separator;
};

// The console, with newline translation.
extern const pv_print_t pv_plat_print;
// sys.stdout's stream.
extern const pv_print_t pv_sys_stdout_print;
// The console printer's function.
void plat_print_strn(void *env, const char *str, size_t len);

// Format flags of the padding, integer and float hooks.
enum : int {
    PF_FLAG_LEFT_ADJUST = 0x001,
    PF_FLAG_SHOW_SIGN = 0x002,
    PF_FLAG_SPACE_SIGN = 0x004,
    PF_FLAG_SHOW_PREFIX = 0x008,
    PF_FLAG_PAD_AFTER_SIGN = 0x010,
    PF_FLAG_CENTER_ADJUST = 0x020,
    PF_FLAG_ADD_PERCENT = 0x040,
    PF_FLAG_SHOW_OCTAL_LETTER = 0x080,
    PF_FLAG_FORCE_DECIMAL_POINT = 0x100,
};
// The digit-grouping character sits in bits 9 to 16 of the flags.
#define PF_FLAG_SEP_POS 9
#define PF_FLAG_SEP(flags) ((char)(((flags) >> PF_FLAG_SEP_POS) & 0xFF))

// Prints a NUL-terminated text; returns its length.
int pv_print_str(const pv_print_t *print, const char *str);
// Prints with padding to `width` using `fill`; returns the characters printed.
int pv_print_strn(const pv_print_t *print, const char *str, size_t len, int flags, char fill, int width);
// The integer hook: x is an int (or converts to one), base 2, 8, 10 or 16.
int pv_print_pv_int(const pv_print_t *print, pv_obj_t x, int base, int base_char, int flags, char fill, int width,
                    int prec);
// The float hook: fmt is one of e E f F g G.
int pv_print_float(const pv_print_t *print, pv_float_t f, char fmt, int flags, char fill, int width, int prec);

// Applies one printf-style flag character ('-', '+', ' ', '0', and '#' when
// `allow_prefix` is set) to *flags and *fill; false when c is not such a flag.
bool pv_print_apply_flag(char c, bool allow_prefix, int *flags, char *fill);

int pv_printf(const pv_print_t *print, const char *fmt, ...);
int pv_vprintf(const pv_print_t *print, const char *fmt, va_list args);
// The format is itself a stored message.
int pv_cprintf(const pv_print_t *print, pv_rom_error_text_t compressed_fmt, ...);
int pv_vcprintf(const pv_print_t *print, pv_rom_error_text_t compressed_fmt, va_list args);
