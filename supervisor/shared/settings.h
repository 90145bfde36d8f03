// The settings file: "/settings.toml" on the internal drive, read by a small streaming
// parser that understands `key = value` lines before the first table header, with
// quoted strings (with escapes), integers, booleans and floats. Every lookup reads the
// file again from the start; nothing is cached. The lookups that fill a caller's buffer
// need no VM, so the supervisor can read memory sizes before a VM exists.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

struct vstr_t;
struct FATFS;

typedef enum : uint8_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,       // no drive or no file
    SETTINGS_ERR_UNICODE = 2,    // an escape names a code point beyond U+10FFFF
    SETTINGS_ERR_LENGTH = 3,     // the value is longer than the caller's buffer
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,
} settings_err_t;

// The value's text (escapes processed, or bare as written) appended to `vstr`, and
// whether it was quoted. Needs a VM unless the builder has a fixed buffer.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
// The text NUL-terminated in buf. When it needs more than len bytes with its
// terminator, buf holds the truncated text and the result is SETTINGS_ERR_LENGTH.
settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t len, bool *quoted);

// Typed lookups. The two below print an error report on the console for a bad escape,
// a bad value or a value too long for them.
// A quoted value (a bare one is a bad value).
settings_err_t settings_get_str(const char *key, char *buf, size_t len);
// A bare integer in C notation (decimal, 0x hexadecimal, leading-0 octal).
settings_err_t settings_get_int(const char *key, pv_int_t *value);
// The value as an object: quoted -> str, true/false -> bool, an integer -> int, a float
// (with inf and nan) -> float. Needs a VM; reports nothing.
settings_err_t settings_get_obj(const char *key, pv_obj_t *value);

// Reads the settings from the given volume instead of the internal drive (null: the
// internal drive again). For tools and tests that bring their own volume.
void settings_set_volume(FATFS *fs);
