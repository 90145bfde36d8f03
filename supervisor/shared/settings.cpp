// The settings file parser: finds `key = value` before the first table header in
// "/settings.toml", reading the file through the FAT library directly (so it works
// before any VM exists), and converts the value text to what the caller asks for.
#include "supervisor/shared/settings.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "extmod/vfs_fat.h"
#include "platform/fat/ff.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "supervisor/filesystem.h"

namespace {

constexpr char SETTINGS_PATH[] = "/settings.toml";
// Typed values are parsed from fixed buffers of these sizes (terminator included).
constexpr size_t INT_BUF_LEN = 16;
constexpr size_t FLOAT_BUF_LEN = 48;
constexpr int END_OF_FILE = -1;

FATFS *volume_override;

// The open settings file, read through a small buffer. A read error ends the file.
struct settings_file_t {
    FIL fil;
    uint8_t buf[32];
    uint8_t pos;
    uint8_t len;
};

int peek(settings_file_t *f) {
    if (f->pos == f->len) {
        unsigned got = 0;
        if (f_read(&f->fil, f->buf, sizeof(f->buf), &got) != FR_OK) {
            got = 0;
        }
        f->pos = 0;
        f->len = (uint8_t)got;
        if (got == 0) {
            return END_OF_FILE;
        }
    }
    return f->buf[f->pos];
}

void advance(settings_file_t *f) {
    if (f->pos < f->len) {
        f->pos++;
    }
}

int next(settings_file_t *f) {
    int c = peek(f);
    advance(f);
    return c;
}

// White space inside a line; the carriage return of CR LF line ends counts as such.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\r'; }

int skip_spaces(settings_file_t *f) {
    int c;
    while (is_space(c = peek(f))) {
        advance(f);
    }
    return c;
}

// Consumes the rest of the line, its line feed included.
void skip_line(settings_file_t *f) {
    int c;
    do {
        c = next(f);
    } while (c != '\n' && c != END_OF_FILE);
}

// Where a value's bytes go: a growing builder, or a fixed buffer of `cap` bytes past
// which bytes are only counted, so the length error is known once the whole value is
// read. `len` counts the value's bytes in either case.
struct value_out_t {
    vstr_t *vstr;
    char *buf;
    size_t cap;
    size_t len;
};

void out_byte(value_out_t *out, uint8_t b) {
    if (out->vstr != nullptr) {
        vstr_add_byte(out->vstr, b);
    } else if (out->len < out->cap) {
        out->buf[out->len] = (char)b;
    }
    out->len++;
}

// Drops bytes from the end of the value (trailing white space of a bare value).
void out_truncate(value_out_t *out, size_t len) {
    if (out->vstr != nullptr) {
        out->vstr->len -= out->len - len;
    }
    out->len = len;
}

void out_code_point(value_out_t *out, uint32_t cp) {
    uint8_t utf8[4];
    size_t n = utf8_encode(cp, utf8);
    for (size_t i = 0; i < n; i++) {
        out_byte(out, utf8[i]);
    }
}

int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Moves to the value of `key`: past "key", the "=" and the white space after it.
settings_err_t find_key(settings_file_t *f, const char *key) {
    for (;;) {
        int c = skip_spaces(f);
        // Only keys before the first table header count.
        if (c == END_OF_FILE || c == '[') {
            return SETTINGS_ERR_NOT_FOUND;
        }
        const char *k = key;
        while (*k != '\0' && peek(f) == (uint8_t)*k) {
            advance(f);
            k++;
        }
        // The whole key, then "=": a longer key that starts with this one stops here.
        if (*k == '\0' && skip_spaces(f) == '=') {
            advance(f);
            c = skip_spaces(f);
            if (c == END_OF_FILE || c == '\n' || c == '#') {
                return SETTINGS_ERR_BAD_VALUE;
            }
            return SETTINGS_OK;
        }
        skip_line(f);
    }
}

// The text inside double quotes, escapes processed; after the closing quote only
// white space or a comment may follow on the line.
settings_err_t read_quoted(settings_file_t *f, value_out_t *out) {
    advance(f);
    for (;;) {
        int c = next(f);
        if (c == END_OF_FILE || c == '\n') {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            out_byte(out, (uint8_t)c);
            continue;
        }
        c = next(f);
        int digits = 0;
        switch (c) {
            case END_OF_FILE:
            case '\n':
                return SETTINGS_ERR_BAD_VALUE;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'v': c = '\v'; break;
            case 'u': digits = 4; break;
            case 'U': digits = 8; break;
            default: break;  // the character itself, so \" and \\ work
        }
        if (digits == 0) {
            out_byte(out, (uint8_t)c);
            continue;
        }
        uint32_t cp = 0;
        for (int i = 0; i < digits; i++) {
            int v = hex_digit_value(next(f));
            if (v < 0) {
                return SETTINGS_ERR_BAD_VALUE;
            }
            cp = cp << 4 | (uint32_t)v;
        }
        if (cp > UNICHAR_MAX) {
            return SETTINGS_ERR_UNICODE;
        }
        out_code_point(out, cp);
    }
    int c = skip_spaces(f);
    if (c != END_OF_FILE && c != '\n' && c != '#') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

// Everything up to the line end or a comment, without trailing white space.
void read_bare(settings_file_t *f, value_out_t *out) {
    size_t kept = out->len;
    int c;
    while ((c = peek(f)) != END_OF_FILE && c != '\n' && c != '#') {
        out_byte(out, (uint8_t)c);
        if (!is_space(c)) {
            kept = out->len;
        }
        advance(f);
    }
    out_truncate(out, kept);
}

FATFS *settings_volume(void) {
    if (volume_override != nullptr) {
        return volume_override;
    }
    fs_user_mount_t *vfs = filesystem_tessaly();
    return vfs != nullptr ? &vfs->fatfs : nullptr;
}

// The one lookup every entry shares.
settings_err_t read_value(const char *key, value_out_t *out, bool *quoted) {
    *quoted = false;
    FATFS *fs = settings_volume();
    settings_file_t file;
    file.pos = file.len = 0;
    if (fs == nullptr || f_open(fs, &file.fil, SETTINGS_PATH, FA_READ) != FR_OK) {
        return SETTINGS_ERR_OPEN;
    }
    settings_err_t err = find_key(&file, key);
    if (err == SETTINGS_OK) {
        if (peek(&file) == '"') {
            *quoted = true;
            err = read_quoted(&file, out);
        } else {
            read_bare(&file, out);
        }
    }
    f_close(&file.fil);
    return err;
}

void print_error(const char *key, settings_err_t err) {
    pv_rom_error_text_t reason;
    switch (err) {
        case SETTINGS_ERR_UNICODE: reason = PV_ERROR_TEXT("Invalid unicode escape"); break;
        case SETTINGS_ERR_BAD_VALUE: reason = PV_ERROR_TEXT("Invalid format"); break;
        case SETTINGS_ERR_LENGTH: reason = PV_ERROR_TEXT("Internal error"); break;
        default: return;
    }
    pv_cprintf(&pv_plat_print, PV_ERROR_TEXT("An error occurred while retrieving '%s':\r\n"), key);
    pv_cprintf(&pv_plat_print, reason);
    pv_print_str(&pv_plat_print, "\n");
}

// C notation with base 0, then white space only; out-of-range values are bad too.
bool parse_int(const char *text, pv_int_t *value) {
    char *end;
    errno = 0;
    long v = strtol(text, &end, 0);
    if (end == text || errno == ERANGE) {
        return false;
    }
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') {
        end++;
    }
    if (*end != '\0') {
        return false;
    }
    *value = (pv_int_t)v;
    return true;
}

// An optional sign, then "inf", "nan", or text the float parser consumes entirely.
bool parse_float(const char *text, size_t len, pv_float_t *value) {
    const char *p = text;
    const char *end = text + len;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        p++;
    }
    pv_float_t f;
    size_t rest = (size_t)(end - p);
    if (rest == 3 && memcmp(p, "inf", 3) == 0) {
        f = (pv_float_t)INFINITY;
    } else if (rest == 3 && memcmp(p, "nan", 3) == 0) {
        f = (pv_float_t)NAN;
    } else {
        const char *stop = pv_parse_float_internal(p, rest, &f);
        if (stop == nullptr || stop == p || stop != end) {
            return false;
        }
    }
    *value = negative ? -f : f;
    return true;
}

}  // namespace

void settings_set_volume(FATFS *fs) { volume_override = fs; }

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    value_out_t out = {vstr, nullptr, 0, 0};
    return read_value(key, &out, quoted);
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted;
    return settings_get_vstr(key, vstr, &quoted);
}

settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t len, bool *quoted) {
    value_out_t out = {nullptr, buf, len > 0 ? len - 1 : 0, 0};
    settings_err_t err = read_value(key, &out, quoted);
    if (len > 0) {
        buf[out.len < out.cap ? out.len : out.cap] = '\0';
    }
    if (err == SETTINGS_OK && out.len > out.cap) {
        err = SETTINGS_ERR_LENGTH;
    }
    return err;
}

settings_err_t settings_get_str(const char *key, char *buf, size_t len) {
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, len, &quoted);
    if (err == SETTINGS_OK && !quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    print_error(key, err);
    return err;
}

settings_err_t settings_get_int(const char *key, pv_int_t *value) {
    char buf[INT_BUF_LEN];
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, sizeof(buf), &quoted);
    if (err == SETTINGS_OK && (quoted || !parse_int(buf, value))) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    print_error(key, err);
    return err;
}

settings_err_t settings_get_obj(const char *key, pv_obj_t *value) {
    vstr_t vstr;
    vstr_init(&vstr, 32);
    bool quoted;
    settings_err_t err = settings_get_vstr(key, &vstr, &quoted);
    if (err != SETTINGS_OK) {
        vstr_clear(&vstr);
        return err;
    }
    if (quoted) {
        // Raw bytes in the file need not be UTF-8; a str must be.
        if (!utf8_check((const uint8_t *)vstr.buf, vstr.len)) {
            vstr_clear(&vstr);
            return SETTINGS_ERR_UNICODE;
        }
        *value = pv_obj_new_str_from_utf8_vstr(&vstr);
        return SETTINGS_OK;
    }
    size_t len = vstr.len;
    const char *text = vstr_null_terminated_str(&vstr);
    pv_int_t i;
    pv_float_t f;
    if (strcmp(text, "true") == 0 || strcmp(text, "false") == 0) {
        *value = PV_OBJ_NEW_BOOL(text[0] == 't');
    } else if (len < INT_BUF_LEN && parse_int(text, &i)) {
        *value = pv_obj_new_int(i);
    } else if (len < FLOAT_BUF_LEN && parse_float(text, len, &f)) {
        *value = pv_obj_new_float(f);
    } else {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    vstr_clear(&vstr);
    return err;
}
