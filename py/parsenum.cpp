// Number parsing. Integers accumulate in a machine word while they fit a small int
// and are otherwise handed whole to the big-integer parser. Floats are single
// precision: the digits go into a 32-bit mantissa and a decimal exponent, which
// pv_decimal_exp combines with a fixed sequence of roundings.
#include "py/parsenum.h"

#include <math.h>

#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objint.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char *skip_space(const char *str, const char *top) {
    while (str < top && is_space(*str)) {
        str++;
    }
    return str;
}

// A literal in source reports its malformed text as a SyntaxError at its token.
[[noreturn]] void raise_exc(pv_obj_t exc, pv_lexer_t *lex) {
    if (lex != nullptr && pv_obj_is_type(exc, &pv_type_ValueError)) {
        ((pv_obj_base_t *)PV_OBJ_TO_PTR(exc))->type = &pv_type_SyntaxError;
        pv_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, PV_QSTRnull);
    }
    pv_raise_obj(exc);
}

[[noreturn]] void raise_invalid_number(pv_lexer_t *lex) {
    raise_exc(pv_obj_new_exception_msg(&pv_type_ValueError, PV_ERROR_TEXT("invalid syntax for number")), lex);
}

// Case-insensitive match of the next bytes with a lower-case word.
bool match_word(const char *str, const char *top, const char *word, size_t n) {
    if ((size_t)(top - str) < n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if ((str[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

size_t pv_parse_num_base(const char *str, size_t len, size_t *base) {
    if (len >= 2 && str[0] == '0') {
        char c = (char)(str[1] | 0x20);
        if (c == 'x' && (*base == 0 || *base == 16)) {
            *base = 16;
            return 2;
        }
        if (c == 'o' && (*base == 0 || *base == 8)) {
            *base = 8;
            return 2;
        }
        if (c == 'b' && (*base == 0 || *base == 2)) {
            *base = 2;
            return 2;
        }
        if (*base == 0) {
            // A leading zero without a prefix: only further zeros may follow.
            *base = 1;
        }
        return 0;
    }
    if (*base == 0) {
        *base = 10;
    }
    return 0;
}

pv_obj_t pv_parse_num_integer(const char *str, size_t len, size_t base, pv_lexer_t *lex) {
    const char *top = str + len;
    if (base != 0 && (base < 2 || base > 36)) {
        raise_exc(pv_obj_new_exception_msg_varg(&pv_type_ValueError, PV_ERROR_TEXT("%q must be %d-%d"),
                                                PV_QSTR_base, 2, 36),
                  lex);
    }

    str = skip_space(str, top);
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        str++;
    }
    str += pv_parse_num_base(str, (size_t)(top - str), &base);

    const char *digits = str;
    bool have_digit = false;
    pv_uint_t value = 0;
    // The magnitude a small int can have with this sign.
    const pv_uint_t max_magnitude = neg ? (pv_uint_t)PV_SMALL_INT_MAX + 1 : (pv_uint_t)PV_SMALL_INT_MAX;
    pv_obj_t result = PV_OBJ_NULL;
    for (; str < top; str++) {
        pv_uint_t dig = (uint8_t)*str;
        if (dig >= '0' && dig <= '9') {
            dig -= '0';
        } else if (dig == '_') {
            continue;
        } else if ((dig | 0x20) >= 'a' && (dig | 0x20) <= 'z') {
            dig = (dig | 0x20) - 'a' + 10;
        } else {
            break;
        }
        if (dig >= base) {
            break;
        }
        have_digit = true;
        if (value > (max_magnitude - dig) / base) {
            // Past the small-int range: the big-integer parser takes the whole run.
            str = digits;
            result = pv_obj_new_int_from_str_len(&str, (size_t)(top - str), neg, base);
            break;
        }
        value = value * base + dig;
    }
    if (result == PV_OBJ_NULL) {
        result = PV_OBJ_NEW_SMALL_INT(neg ? (pv_int_t)(0 - value) : (pv_int_t)value);
    }

    str = skip_space(str, top);
    if (!have_digit || str != top) {
        raise_exc(pv_obj_new_exception_msg_varg(&pv_type_ValueError,
                                                PV_ERROR_TEXT("invalid syntax for integer with base %d"),
                                                (int)(base == 1 ? 0 : base)),
                  lex);
    }
    return result;
}

pv_float_t pv_decimal_exp(pv_float_t num, int dec_exp) {
    if (num == 0 || dec_exp == 0) {
        return num;
    }
    // 10^e = 2^e x 5^e: the power of two is exact; small negative powers of five are
    // exact too, so dividing by them rounds only once.
    num = ldexpf(num, dec_exp);
    if (dec_exp >= -10 && dec_exp <= -1) {
        return num / powf(5, (pv_float_t)-dec_exp);
    }
    return num * powf(5, (pv_float_t)dec_exp);
}

const char *pv_parse_float_internal(const char *str, size_t len, pv_float_t *result) {
    // The mantissa takes a digit only while it cannot overflow.
    constexpr uint32_t MANTISSA_MAX_FOR_DIGIT = 429496727;
    // Larger exponents saturate (the result is then infinite or zero anyway).
    constexpr int32_t EXPONENT_MAX_FOR_DIGIT = 107374180;
    enum { PARSE_INTEGER, PARSE_FRACTION, PARSE_EXPONENT } state = PARSE_INTEGER;

    const char *start = str;
    const char *top = str + len;
    uint32_t mantissa = 0;
    int64_t pending_zeros = 0;  // zeros seen but not yet multiplied in
    int64_t exp_adjust = 0;     // from digits dropped or moved behind the point
    int32_t exp_value = 0;
    bool exp_neg = false;
    bool have_digit = false;
    bool expecting_exponent = false;

    for (; str < top; str++) {
        char c = *str;
        if (c == '_') {
            continue;
        }
        if (state == PARSE_EXPONENT) {
            if (c >= '0' && c <= '9') {
                expecting_exponent = false;
                if (exp_value <= EXPONENT_MAX_FOR_DIGIT) {
                    exp_value = exp_value * 10 + (c - '0');
                }
                continue;
            }
            break;
        }
        if (c >= '0' && c <= '9') {
            have_digit = true;
            uint32_t dig = (uint32_t)(c - '0');
            if (state == PARSE_FRACTION) {
                exp_adjust -= 1;
            }
            if (dig == 0) {
                pending_zeros += 1;
                continue;
            }
            for (; pending_zeros > 0; pending_zeros--) {
                if (mantissa <= MANTISSA_MAX_FOR_DIGIT) {
                    mantissa *= 10;
                } else {
                    exp_adjust += 1;
                }
            }
            if (mantissa <= MANTISSA_MAX_FOR_DIGIT) {
                mantissa = mantissa * 10 + dig;
            } else {
                exp_adjust += 1;  // a dropped digit
            }
        } else if (c == '.' && state == PARSE_INTEGER) {
            state = PARSE_FRACTION;
        } else if ((c | 0x20) == 'e') {
            state = PARSE_EXPONENT;
            expecting_exponent = true;
            if (str + 1 < top && (str[1] == '+' || str[1] == '-')) {
                exp_neg = *++str == '-';
            }
        } else {
            break;
        }
    }

    if (expecting_exponent) {
        return nullptr;  // an exponent marker or sign without digits
    }
    if (!have_digit) {
        return start;
    }
    int64_t dec_exp = pending_zeros + exp_adjust + (exp_neg ? -(int64_t)exp_value : (int64_t)exp_value);
    // Far outside the float range the result no longer depends on the exponent.
    if (dec_exp > 1000) {
        dec_exp = 1000;
    } else if (dec_exp < -1000) {
        dec_exp = -1000;
    }
    *result = pv_decimal_exp((pv_float_t)mantissa, (int)dec_exp);
    return str;
}

pv_obj_t pv_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                              pv_lexer_t *lex) {
    const char *top = str + len;
    pv_float_t real = 0;
    pv_float_t imag = 0;
    bool is_imag = false;

    // One number, or with force_complex a real part followed by an imaginary one.
    for (bool second_part = false;; second_part = true) {
        str = skip_space(str, top);
        bool neg = false;
        if (str < top && (*str == '+' || *str == '-')) {
            neg = *str == '-';
            str++;
        }

        pv_float_t value = 0;
        const char *end = str;
        if (match_word(str, top, "inf", 3)) {
            value = INFINITY;
            end = str + (match_word(str, top, "infinity", 8) ? 8 : 3);
        } else if (match_word(str, top, "nan", 3)) {
            value = NAN;
            end = str + 3;
        } else {
            end = pv_parse_float_internal(str, (size_t)(top - str), &value);
            if (end == nullptr) {
                raise_invalid_number(lex);
            }
        }
        bool parsed = end != str;
        str = end;

        bool part_is_imag = false;
        if (allow_imag && str < top && (*str | 0x20) == 'j') {
            part_is_imag = true;
            str++;
            if (!parsed) {
                value = 1;  // a bare j
                parsed = true;
            }
        }
        if (!parsed || (second_part && !part_is_imag)) {
            raise_invalid_number(lex);
        }
        if (neg) {
            value = -value;
        }
        if (part_is_imag) {
            imag = value;
            is_imag = true;
        } else {
            real = value;
        }

        str = skip_space(str, top);
        if (str == top) {
            break;
        }
        if (!force_complex || part_is_imag || second_part) {
            raise_invalid_number(lex);
        }
    }

    if (is_imag || force_complex) {
        return pv_obj_new_complex(real, imag);
    }
    return pv_obj_new_float(real);
}
