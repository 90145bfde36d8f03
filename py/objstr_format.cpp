// The "%" operator of str and bytes, and str.format. Both write into a string builder
// through the padding, integer and float hooks of the formatted printer. Widths and
// precisions of text count characters (code points in a str). Room for a field's
// width is reserved before it is printed, so a width too large for the heap fails at
// once with the memory error, and one beyond a small int with OverflowError.
#include <string.h>

#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// A printer appending to a builder the caller already set up.
static void vstr_printer_strn(void *data, const char *str, size_t len) {
    // data is the builder that pv_obj_str_format_helper puts in its printer, so printed fields and
    // literal text land in the same buffer in the order they are met.
    vstr_add_strn((vstr_t *)data, str, len);
}

// A run of decimal digits at *p (none gives 0); beyond a small int it is refused.
static int parse_count(const char **p, const char *top) {
    // The limit is tested after each digit, so a long run raises at the first digit that takes n
    // past it instead of reading on. For "12x" the result is 12 and *p is left on the 'x'.
    int64_t n = 0;
    for (; *p < top && **p >= '0' && **p <= '9'; (*p)++) {
        n = n * 10 + (**p - '0');
        if (n > PV_SMALL_INT_MAX) {
            pv_raise_OverflowError_varg(PV_ERROR_TEXT("small int overflow"));
        }
    }
    // A result of 0 may mean "0" or no digits at all; a caller that must tell them apart compares
    // *p before and after, as format_field does for the precision.
    return (int)n;
}

// Booleans count as integers, so format_field sends True with a non-empty spec down the integer
// branch and aligns it like a number. With an empty spec True does not get here: the helper prints
// its str form.
static bool is_int_like(pv_obj_t o) {
    return pv_obj_is_small_int(o) || o == pv_const_false || o == pv_const_true || pv_obj_is_type(o, &pv_type_int);
}

// The UTF-8 of code point c in buf (or the byte c when for_bytes); its length.
static size_t char_of_code(pv_int_t c, bool for_bytes, uint8_t *buf) {
    // A bytes result takes the code as one raw byte, so 200 is stored as the single byte 0xC8,
    // while a str result takes its two-byte UTF-8 form. buf must have room for the four bytes the
    // longest UTF-8 form needs.
    if (for_bytes) {
        if (c < 0 || c > 255) {
            pv_raise_ValueError(PV_ERROR_TEXT("bytes value out of range"));
        }
        buf[0] = (uint8_t)c;
        return 1;
    }
    if (c < 0 || c > UNICHAR_MAX) {
        pv_raise_ValueError(PV_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    return utf8_encode((unichar)c, buf);
}

// Text printed as `kind` into a builder of its own (str or repr form).
static void print_to_vstr(vstr_t *vstr, pv_obj_t o, pv_print_kind_t kind) {
    // This sets the builder up itself, so the caller passes an uninitialised one and then owns it:
    // it must either clear it or hand it to a function that takes it over.
    pv_print_t print;
    vstr_init_print(vstr, 16, &print);
    pv_obj_print_helper(&print, o, kind);
}

// Text cut to `prec` characters (prec < 0: all of it) and padded to width.
static void print_text_field(const pv_print_t *print, bool is_str, const uint8_t *data, size_t len, int prec,
                             int flags, char fill, int width) {
    // The cut comes before the padding, so width applies to what is left: "%5.2s" of "abc" gives
    // three spaces and "ab". The character count is turned into a byte length first, which keeps a
    // multi-byte code point whole.
    if (prec >= 0) {
        len = pv_str_prefix_bytes(is_str, data, len, (size_t)prec);
    }
    pv_str_print_padded(print, is_str, data, len, flags, fill, width);
}

// ---- The "%" operator ---------------------------------------------------------------------

pv_obj_t pv_str_modulo_format(pv_obj_t pattern, pv_obj_t rhs) {
    const pv_obj_type_t *type = pv_obj_get_type(pattern);
    bool is_bytes = type != &pv_type_str;
    size_t n_args = 1;
    // Anything but a tuple counts as one argument. That includes a dict, so "%s" with a dict on
    // the right prints the whole dict, while "%(key)s" looks inside it.
    const pv_obj_t *args = &rhs;
    pv_obj_t dict = PV_OBJ_NULL;
    if (pv_obj_is_type(rhs, &pv_type_tuple)) {
        const pv_obj_tuple_t *t = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(rhs);
        n_args = t->len;
        args = t->items;
    } else if (pv_obj_is_type(rhs, &pv_type_dict)) {
        dict = rhs;
    }
    size_t fmt_len;
    const char *fmt = pv_obj_str_get_data_no_check(pattern, &fmt_len);
    const char *top = fmt + fmt_len;

    vstr_t vstr;
    pv_print_t print;
    vstr_init_print(&vstr, 16, &print);
    // One counter serves '*' widths, '*' precisions and converted values, so they are taken from
    // left to right: "%*.*f" with (8, 2, x) reads width 8, precision 2, then x.
    size_t arg_i = 0;
    auto next_arg = [&]() {
        if (arg_i >= n_args) {
            pv_raise_TypeError(PV_ERROR_TEXT("format string needs more arguments"));
        }
        return args[arg_i++];
    };

    // Each pass copies a run of literal text and then handles one conversion. It ends with s on
    // the conversion's last character, which the loop's own s++ steps over.
    for (const char *s = fmt; s < top; s++) {
        const char *run = s;
        while (s < top && *s != '%') {
            s++;
        }
        vstr_add_strn(&vstr, run, (size_t)(s - run));
        if (s == top) {
            break;
        }
        if (++s == top) {
            pv_raise_ValueError(PV_ERROR_TEXT("incomplete format"));
        }
        // "%%" is an escape only when the two signs are adjacent. It takes no argument, so it does
        // not count in the check for leftover arguments.
        if (*s == '%') {
            vstr_add_byte(&vstr, '%');
            continue;
        }

        // %(key): the value from the dict is the conversion's argument.
        pv_obj_t arg = PV_OBJ_NULL;
        // The key runs to the first ')', so it cannot contain one itself. Setting arg here means
        // the conversion later skips next_arg and leaves arg_i alone.
        if (*s == '(') {
            if (dict == PV_OBJ_NULL) {
                pv_raise_TypeError(PV_ERROR_TEXT("format needs a dict"));
            }
            const char *key = ++s;
            while (s < top && *s != ')') {
                s++;
            }
            if (s == top) {
                pv_raise_ValueError(PV_ERROR_TEXT("incomplete format key"));
            }
            pv_obj_t key_obj = PV_OBJ_NEW_QSTR(qstr_from_strn(key, (size_t)(s - key)));
            // The sentinel in the value position asks pv_obj_subscr to load the item rather than
            // store or delete it.
            arg = pv_obj_subscr(dict, key_obj, PV_OBJ_SENTINEL);
            s++;
        }

        int flags = 0;
        char fill = ' ';
        // Flags may come in any order and number; the helper records one in flags or fill and
        // returns false at the first character that is not a flag, which is where the width
        // starts.
        while (s < top && pv_print_apply_flag(*s, true, &flags, &fill)) {
            s++;
        }
        int width = 0;
        if (s < top && *s == '*') {
            s++;
            // A '*' width is taken before the value it applies to. With (-6, 42), "%*d" sets the
            // left-adjust flag and a width of 6, then prints 42.
            pv_int_t w = pv_obj_get_int(next_arg());
            if (w < 0) {
                // A negative width from the arguments left-adjusts.
                flags |= PF_FLAG_LEFT_ADJUST;
                w = -w;
            }
            width = (int)w;
        } else {
            width = parse_count(&s, top);
        }
        // -1 means that no precision was given, which differs from 0: text is not cut at -1 but is
        // cut to nothing at 0. A bare '.' gives 0, because parse_count finds no digits.
        int prec = -1;
        if (s < top && *s == '.') {
            s++;
            if (s < top && *s == '*') {
                s++;
                pv_int_t p = pv_obj_get_int(next_arg());
                // A negative precision from the arguments becomes 0, not "none given", so "%.*s"
                // with (-1, "abc") prints no text.
                prec = p < 0 ? 0 : (int)p;
            } else {
                prec = parse_count(&s, top);
            }
        }
        // The end of the format is tested before the value is taken, so a format cut short, such
        // as "%5", reports an incomplete format even when the arguments have also run out.
        if (s >= top) {
            pv_raise_ValueError(PV_ERROR_TEXT("incomplete format"));
        }
        if (arg == PV_OBJ_NULL) {
            arg = next_arg();
        }
        if (flags & PF_FLAG_LEFT_ADJUST) {
            // Left adjustment pads after the text: never with zeros.
            fill = ' ';
        }
        // The larger of width and precision is reserved, with a missing precision counting as 0:
        // width 3 and precision 10 reserve 10, width 0 and precision -1 reserve 0.
        vstr_ensure_extra(&vstr, (size_t)(width > prec ? width : prec > 0 ? prec : 0));

        switch (*s) {
            case 'c': {
                uint8_t buf[4];
                // text starts out at buf for the integer case; a string argument redirects it to
                // its own bytes, so no copy is made before padding.
                const uint8_t *text = buf;
                size_t len;
                pv_int_t code;
                if (pv_obj_is_str_or_bytes(arg)) {
                    text = (const uint8_t *)pv_obj_str_get_data_no_check(arg, &len);
                    // A str is measured in code points and a bytes in bytes: "é" is two bytes but
                    // one character and is accepted, while a bytes object holding the same two
                    // bytes is refused.
                    if ((pv_obj_is_str(arg) ? utf8_charlen(text, len) : len) != 1) {
                        pv_raise_TypeError(PV_ERROR_TEXT("%%c needs int or char"));
                    }
                } else if (pv_obj_get_int_maybe(arg, &code)) {
                    len = char_of_code(code, is_bytes, buf);
                } else {
                    pv_raise_TypeError(PV_ERROR_TEXT("%%c needs int or char"));
                }
                pv_str_print_padded(&print, !is_bytes, text, len, flags, ' ', width);
                break;
            }
            case 'd':
            case 'i':
            case 'u':
                // The decimal conversions accept a float by turning it into an integer object
                // first. The octal and hex cases do not, and pass arg on as it is.
                if (pv_obj_is_float(arg)) {
                    arg = pv_obj_new_int_from_float(pv_obj_float_get(arg));
                }
                pv_print_pv_int(&print, arg, 10, 'a', flags, fill, width, prec);
                break;
            case 'o':
                pv_print_pv_int(&print, arg, 8, 'a', flags | PF_FLAG_SHOW_OCTAL_LETTER, fill, width, prec);
                break;
            case 'x':
            case 'X':
                // The two cases share a base; the letter passed is the one that stands for digit
                // ten, so 255 comes out as "ff" or "FF".
                pv_print_pv_int(&print, arg, 16, *s == 'x' ? 'a' : 'A', flags, fill, width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                // pv_obj_get_float lets integers through as well. The conversion letter goes on
                // unchanged, and so does a precision of -1, which leaves the default to the float
                // printer.
                pv_print_float(&print, pv_obj_get_float(arg), *s, flags, fill, width, prec);
                break;
            case 'r':
            case 's': {
                if (is_bytes && *s == 's' && pv_obj_is_type(arg, &pv_type_bytes)) {
                    // Bytes into a bytes format: the raw bytes.
                    size_t len;
                    const uint8_t *text = (const uint8_t *)pv_obj_str_get_data_no_check(arg, &len);
                    print_text_field(&print, false, text, len, prec, flags, ' ', width);
                    break;
                }
                pv_print_kind_t kind = *s == 'r' ? PRINT_REPR : PRINT_STR;
                // With neither width nor precision there is nothing to measure, so the object
                // prints straight into the result. Otherwise its text must be complete before it
                // can be cut or padded, which is why it goes through a builder of its own.
                if (prec < 0 && width == 0) {
                    pv_obj_print_helper(&print, arg, kind);
                    break;
                }
                vstr_t text;
                print_to_vstr(&text, arg, kind);
                print_text_field(&print, !is_bytes, (const uint8_t *)text.buf, text.len, prec, flags, ' ', width);
                // The field has been copied into the result by now, so the temporary text can be
                // released.
                vstr_clear(&text);
                break;
            }
            default: {
                // Name the character (a non-ASCII one as '?') and its position.
                unichar c = is_bytes ? (uint8_t)*s : utf8_get_char((const uint8_t *)s);
                size_t index = is_bytes ? (size_t)(s - fmt) : utf8_ptr_to_index((const uint8_t *)fmt, (const uint8_t *)s);
                pv_raise_ValueError_varg(PV_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"),
                                         c < 0x80 ? (int)c : '?', (unsigned)c, (int)index);
            }
        }
    }

    // All positional arguments must be used: "%d" with (1, 2) stops at arg_i 1 of 2 and raises,
    // and so does a format without conversions given a plain value. A dict is exempt, since its
    // keys are looked up by name and some may go unused.
    if (dict == PV_OBJ_NULL && arg_i != n_args) {
        pv_raise_TypeError(PV_ERROR_TEXT("format string didn't convert all arguments"));
    }
    // The checking constructor matters for str: "%c" can copy a raw byte such as 0xFF from a bytes
    // argument into the text, and that must raise UnicodeError instead of making an invalid str.
    if (!is_bytes) {
        return pv_obj_new_str_from_vstr(&vstr);
    }
    return pv_obj_new_str_type_from_vstr(type, &vstr);
}

// ---- str.format -----------------------------------------------------------------------------

[[noreturn]] static void raise_format_error(pv_rom_error_text_t msg) {
    pv_raise_ValueError(msg);
}

// The argument a field names: the next automatic one, a position, or a keyword.
static pv_obj_t field_argument(const char *name, const char *name_end, int *arg_i, size_t n_args,
                               const pv_obj_t *args, pv_map_t *kwargs) {
    // The name up to a '.' or '[' picks the argument; anything after it is refused.
    const char *key_end = name;
    while (key_end < name_end && *key_end != '.' && *key_end != '[') {
        key_end++;
    }
    // An empty name starts as false and is tested for separately below, so it means automatic
    // numbering and not position 0.
    bool all_digits = key_end > name;
    for (const char *p = name; p < key_end; p++) {
        all_digits &= *p >= '0' && *p <= '9';
    }
    pv_obj_t arg;
    if (key_end == name || all_digits) {
        size_t index;
        if (key_end == name) {
            // *arg_i is shared by the whole format. "{}{}" moves it from 0 to 1 to 2, and "{0}{}"
            // raises here because the first field set it to -1. Keyword fields leave it alone and
            // mix with either style.
            if (*arg_i < 0) {
                raise_format_error(
                    PV_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
            }
            index = (size_t)(*arg_i)++;
        } else {
            // Only a count above 0 is a conflict: 0 means no automatic field has been taken, and
            // -1 that earlier fields were numbered by hand too.
            if (*arg_i > 0) {
                raise_format_error(
                    PV_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
            }
            *arg_i = -1;
            const char *p = name;
            index = (size_t)parse_count(&p, key_end);
        }
        // args[0] is the format string itself.
        if (index >= n_args - 1) {
            pv_raise_IndexError_varg(PV_ERROR_TEXT("%q index out of range"), (qstr)PV_QSTR_tuple);
        }
        arg = args[index + 1];
    } else {
        pv_obj_t key = pv_obj_new_str(name, (size_t)(key_end - name));
        // A call without keyword arguments may pass no map at all; that ends in the same KeyError
        // as a name missing from the map.
        pv_map_elem_t *elem = kwargs == nullptr ? nullptr : pv_map_lookup(kwargs, key, PV_MAP_LOOKUP);
        if (elem == nullptr) {
            pv_raise_type_arg(&pv_type_KeyError, key);
        }
        arg = elem->value;
    }
    // This test comes after the lookup, so "{x.y}" with no x raises KeyError, and the
    // NotImplementedError appears only once x is found.
    if (key_end < name_end) {
        pv_raise_NotImplementedError(PV_ERROR_TEXT("attributes not supported"));
    }
    return arg;
}

static bool is_align_char(char c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

// One field's value formatted by its spec [[fill]align][sign][#][0][width][,|_][.precision][type].
static void format_field(const pv_print_t *print, vstr_t *out, bool is_str, pv_obj_t arg, const char *spec,
                         const char *spec_end) {
    // Zero stands for "not given" in these characters, which lets the defaults below tell an
    // explicit choice from a missing one.
    char fill = 0, align = 0, sign = 0, type = 0, grouping = 0;
    bool alt = false, zero = false;
    int width = 0, prec = -1;
    const char *f = spec;
    // The two-character form is tried first so that an alignment character can itself be the fill:
    // "<<5" is fill '<', align '<', width 5. "*^9" gives fill '*', centred in 9, and "<5" falls to
    // the second test.
    if (spec_end - f >= 2 && is_align_char(f[1])) {
        fill = f[0];
        align = f[1];
        f += 2;
    } else if (f < spec_end && is_align_char(f[0])) {
        align = *f++;
    }
    if (f < spec_end && (*f == '+' || *f == '-' || *f == ' ')) {
        sign = *f++;
    }
    if (f < spec_end && *f == '#') {
        alt = true;
        f++;
    }
    // The zero has to be taken before the width, or parse_count would swallow it as a leading
    // digit. "08.3f" gives zero, width 8, precision 3 and type 'f'.
    if (f < spec_end && *f == '0') {
        zero = true;
        f++;
    }
    width = parse_count(&f, spec_end);
    if (f < spec_end && (*f == ',' || *f == '_')) {
        grouping = *f++;
    }
    if (f < spec_end && *f == '.') {
        f++;
        const char *digits = f;
        prec = parse_count(&f, spec_end);
        // A '.' needs digits here, unlike in the "%" operator. The pointer comparison tells a
        // missing number from ".0", as both parse to 0.
        if (f == digits) {
            raise_format_error(PV_ERROR_TEXT("invalid format specifier"));
        }
    }
    // strchr also matches the terminating NUL of its list, so a NUL byte in the spec is ruled out
    // first.
    if (f < spec_end && *f != '\0' && strchr("bcdeEfFgGnosxX%", *f) != nullptr) {
        type = *f++;
    }
    // Each part is optional but the order is fixed, so whatever is left over is an error: "5+"
    // stops at the '+', which is accepted only before the width.
    if (f != spec_end) {
        raise_format_error(PV_ERROR_TEXT("invalid format specifier"));
    }

    bool is_int = is_int_like(arg);
    bool is_number = is_int || pv_obj_is_float(arg);
    // An explicit fill or alignment wins over the zero. "{:05}" with -42 pads after the sign and
    // gives "-0042"; with the text "ab" only the fill changes, the text stays left-aligned and the
    // result is "ab000".
    if (zero) {
        if (fill == 0) {
            fill = '0';
        }
        if (align == 0 && is_number) {
            align = '=';
        }
    }
    if (fill == 0) {
        fill = ' ';
    }
    if (sign != 0 && type == 's') {
        raise_format_error(PV_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (sign != 0 && type == 'c') {
        raise_format_error(PV_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
    }

    // Right alignment has no flag because it is what the printer does with none set, so '>' and a
    // number without an alignment both leave flags alone.
    int flags = 0;
    if (align == '<') {
        flags |= PF_FLAG_LEFT_ADJUST;
    } else if (align == '^') {
        flags |= PF_FLAG_CENTER_ADJUST;
    } else if (align == '=') {
        flags |= PF_FLAG_PAD_AFTER_SIGN;
    } else if (align == 0 && !is_number) {
        flags |= PF_FLAG_LEFT_ADJUST;  // text aligns left, numbers right
    }
    if (sign == '+') {
        flags |= PF_FLAG_SHOW_SIGN;
    } else if (sign == ' ') {
        flags |= PF_FLAG_SPACE_SIGN;
    }
    if (alt) {
        flags |= PF_FLAG_SHOW_PREFIX;
    }
    // The separator character itself is stored in the upper bits of flags; with no grouping it is
    // 0 and leaves them clear.
    flags |= (int)(uint8_t)grouping << PF_FLAG_SEP_POS;
    vstr_ensure_extra(out, (size_t)width);

    if (is_int) {
        // base stays non-zero for codes printed as integers. The float codes set it to 0, which
        // skips the integer printer and falls through to the float branch.
        int base = 10;
        char base_char = 'a';
        switch (type) {
            case 0:
            case 'd':
            case 'n':
                break;
            case 'b':
                base = 2;
                break;
            case 'o':
                base = 8;
                flags |= PF_FLAG_SHOW_OCTAL_LETTER;
                break;
            case 'X':
                base_char = 'A';
                [[fallthrough]];
            case 'x':
                base = 16;
                break;
            case 'c': {
                uint8_t buf[4];
                size_t len = char_of_code(pv_obj_get_int(arg), !is_str, buf);
                pv_str_print_padded(print, is_str, buf, len, flags, fill, width);
                return;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case '%':
                base = 0;  // the float rules below
                break;
            default:
                pv_raise_ValueError_varg(PV_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                                         pv_obj_get_type_name(arg));
        }
        if (base != 0) {
            pv_print_pv_int(print, arg, base, base_char, flags, fill, width, 0);
            return;
        }
    }

    // Floats arrive here, and so do integers with a float code. An integer with any other code has
    // returned or raised above, so the default case below is reached by floats alone, for example
    // with 'd' or 'x'.
    if (is_number) {
        pv_float_t value = pv_obj_get_float(arg);
        char fmt = type;
        switch (type) {
            case 0:
            case 'n':
                fmt = 'g';
                break;
            // The value is scaled and printed in fixed notation, and the flag asks the printer for
            // the sign: 0.25 with ".1%" becomes 25.0 and then "25.0%".
            case '%':
                fmt = 'f';
                value *= 100;
                flags |= PF_FLAG_ADD_PERCENT;
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                break;
            default:
                pv_raise_ValueError_varg(PV_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                                         pv_obj_get_type_name(arg));
        }
        pv_print_float(print, value, fmt, flags, fill, width, prec);
        return;
    }

    // Any other object: its str form as text.
    if (type != 0 && type != 's') {
        pv_raise_ValueError_varg(PV_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                                 pv_obj_get_type_name(arg));
    }
    // Only an alignment written in the spec can be '=' here, since a leading zero selects it for
    // numbers alone.
    if (align == '=') {
        raise_format_error(PV_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    // A str already is its own text and is read in place; other objects have to be printed into a
    // temporary builder first.
    if (pv_obj_is_str(arg)) {
        size_t len;
        const uint8_t *text = (const uint8_t *)pv_obj_str_get_data_no_check(arg, &len);
        print_text_field(print, is_str, text, len, prec, flags, fill, width);
        return;
    }
    vstr_t text;
    print_to_vstr(&text, arg, PRINT_STR);
    print_text_field(print, is_str, (const uint8_t *)text.buf, text.len, prec, flags, fill, width);
    vstr_clear(&text);
}

void pv_obj_str_format_helper(vstr_t *result, const char *str, const char *top, int *arg_i, size_t n_args,
                              const pv_obj_t *args, pv_map_t *kwargs) {
    // The printer wraps result itself, so literal runs added directly and fields printed through
    // it keep their order. format_field gets both, as it also reserves room in the builder.
    pv_print_t print = {result, vstr_printer_strn};
    bool is_str = pv_obj_is_str(args[0]);
    for (const char *s = str; s < top; s++) {
        const char *run = s;
        while (s < top && *s != '{' && *s != '}') {
            s++;
        }
        vstr_add_strn(result, run, (size_t)(s - run));
        if (s == top) {
            break;
        }
        char brace = *s++;
        // A doubled brace adds one brace and leaves s on the second, which the loop's s++ skips.
        // The test must come before the one for a lone '}', or "}}" would be refused.
        if (s < top && *s == brace) {
            vstr_add_byte(result, (uint8_t)brace);  // {{ or }}
            continue;
        }
        if (brace == '}') {
            pv_raise_ValueError_varg(PV_ERROR_TEXT("unmatched '%c' in format"), '}');
        }

        // {[name][!conv][:spec]}
        const char *name = s;
        while (s < top && *s != '!' && *s != ':' && *s != '}') {
            s++;
        }
        const char *name_end = s;
        char conversion = 0;
        if (s < top && *s == '!') {
            // Exactly one letter may follow the '!', and the field must then end or go on to its
            // spec, so "{!rs}" is refused by the second test.
            if (++s == top || (*s != 'r' && *s != 's')) {
                raise_format_error(PV_ERROR_TEXT("bad conversion specifier"));
            }
            conversion = *s++;
            if (s == top || (*s != ':' && *s != '}')) {
                raise_format_error(PV_ERROR_TEXT("expected ':' after format specifier"));
            }
        }
        // Without a ':' both pointers are equal, and that empty spec selects plain str printing
        // below.
        const char *spec = s, *spec_end = s;
        bool nested = false;
        if (s < top && *s == ':') {
            spec = ++s;
            // depth counts the field's own '{' as 1. In "{:{w}}" the inner brace raises it to 2,
            // the first '}' brings it back to 1 and the second to 0, so the spec is "{w}" and s
            // stops on the closing brace.
            for (int depth = 1; s < top; s++) {
                if (*s == '{') {
                    depth++;
                    nested = true;
                } else if (*s == '}' && --depth == 0) {
                    break;
                }
            }
            spec_end = s;
        }
        if (s == top) {
            pv_raise_ValueError_varg(PV_ERROR_TEXT("unmatched '%c' in format"), '{');
        }

        // The value is picked before the fields inside its spec are filled in, which fixes
        // automatic numbering: in "{:{}}" the value is argument 0 and the width argument 1.
        pv_obj_t arg = field_argument(name, name_end, arg_i, n_args, args, kwargs);
        if (conversion != 0) {
            vstr_t text;
            print_to_vstr(&text, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
            // From here the value is a str, whatever it was: "{!r:5}" with 42 is left-aligned as
            // text, and a code such as 'd' is refused. The new str takes over the builder, so text
            // is not cleared.
            arg = pv_obj_new_str_from_vstr(&text);
        }
        // Replacement fields nested in the format specification (as in "{:{width}}") are filled in first.
        vstr_t spec_vstr;
        // A null buffer marks the builder as unused, which the test at the end of the loop body
        // relies on.
        spec_vstr.buf = nullptr;
        if (nested) {
            // Nested specs call this function again to a depth set by the format string, so the
            // stack is checked before going deeper.
            pv_cstack_check();
            vstr_init(&spec_vstr, 16);
            // Passing the same arg_i keeps one numbering across both levels. spec then points into
            // spec_vstr, which must therefore live until format_field has returned.
            pv_obj_str_format_helper(&spec_vstr, spec, spec_end, arg_i, n_args, args, kwargs);
            spec = spec_vstr.buf;
            spec_end = spec + spec_vstr.len;
        }
        // This also covers a nested spec that expands to nothing, such as "{:{}}" with an empty
        // string as its second argument.
        if (spec == spec_end) {
            pv_obj_print_helper(&print, arg, PRINT_STR);
        } else {
            format_field(&print, result, is_str, arg, spec, spec_end);
        }
        if (spec_vstr.buf != nullptr) {
            vstr_clear(&spec_vstr);
        }
    }
}

pv_obj_t pv_obj_str_format(size_t n_args, const pv_obj_t *args, pv_map_t *kwargs) {
    const pv_obj_type_t *type = pv_obj_get_type(args[0]);
    size_t len;
    const char *str = (const char *)pv_str_data_of(args[0], &len);
    if (!pv_obj_is_str_or_bytes(args[0])) {
        // A mutable format (bytearray) could change under the fields' printing: use a copy.
        char *copy = m_new_data(char, len + 1);
        if (len > 0) {
            memcpy(copy, str, len);
        }
        str = copy;
    }
    // Numbering starts at 0, meaning no field seen yet; the helper and its nested calls share this
    // one variable for the whole call.
    int arg_i = 0;
    vstr_t vstr;
    vstr_init(&vstr, 16);
    pv_obj_str_format_helper(&vstr, str, str + len, &arg_i, n_args, args, kwargs);
    // The result has the format's own type: a str is checked as UTF-8, while a bytes or bytearray
    // format gets its own kind back.
    if (type == &pv_type_str) {
        return pv_obj_new_str_from_vstr(&vstr);
    }
    return pv_obj_new_str_type_from_vstr(type, &vstr);
}
