// Float formatting. The digits come from an integer mantissa computed in single
// precision; the text is then parsed back with the float parser and, when it does not
// give the same 30-bit float, the mantissa is searched around its first estimate, with
// one more digit at a time up to what the precision asks for. Digits beyond the nine
// that a single can carry are written as zeros.
#include "py/formatfloat.h"

#include <stdint.h>

#include "py/parsenum.h"

namespace {

enum float_kind_t { KIND_EXPONENT, KIND_FIXED, KIND_GENERAL };

// A single needs at most 9 significant digits; more requested digits are zeros.
constexpr int MAX_COMPUTED_DIGITS = 9;
// The first try uses this many digits; each failed round trip adds one.
constexpr int FIRST_DIGITS = 6;
// Shortest mode: the digits allowed, and the exponent from which g writes "e".
constexpr int SHORTEST_PRECISION = 9;
constexpr int SHORTEST_MAX_EXP_ZEROS = 16;
// Moves of the mantissa toward the true value after a failed round trip.
constexpr int MAX_CORRECTIONS = 12;

constexpr uint32_t POW10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// The 30-bit value a float word keeps of f (both sides of the round-trip check).
pv_float_t stored_value(pv_float_t f) {
    return __builtin_bit_cast(pv_float_t, __builtin_bit_cast(uint32_t, f) & ~3u);
}

// A bounded writer: characters past `end` are dropped.
struct text_t {
    char *pos;
    char *end;
    void put(char c) {
        if (pos < end) {
            *pos++ = c;
        }
    }
    void put_str(const char *s) {
        while (*s != '\0') {
            put(*s++);
        }
    }
};

// e with 10^e <= f < 10^(e+1) for a positive finite f, the powers as the parser
// computes them; 0 for 0.
int decimal_exponent(pv_float_t f) {
    if (f == 0) {
        return 0;
    }
    int binary_exp = (int)((__builtin_bit_cast(uint32_t, f) >> 23) & 0xFF) - 127;
    int e = (int)((pv_float_t)binary_exp * 0.30103f);
    // The bounds only guard the loops: 10^-46 is 0 and 10^39 infinite in single precision.
    while (e > -46 && pv_decimal_exp(1, e) > f) {
        e--;
    }
    while (e < 38 && pv_decimal_exp(1, e + 1) <= f) {
        e++;
    }
    return e;
}

// round(f x 10^(digits - 1 - e_first)) with `digits` digits. A float holds about 7
// digits exactly, so for 7 and more digits the last one or two decimal places are
// filled in integer arithmetic (and refined by the round-trip search).
uint32_t first_mantissa(pv_float_t f, int digits, int e_first) {
    int scale = digits - 1 - e_first;
    uint32_t factor = 1;
    if (digits == 7) {
        scale -= 1;
        factor = 10;
    } else if (digits > 7) {
        scale -= 2;
        factor = 100;
    }
    pv_float_t x = pv_decimal_exp(f, scale) + 0.5f;
    pv_float_t limit = (pv_float_t)(POW10[digits] / factor);
    if (!(x < limit)) {
        x = limit;
    }
    return (uint32_t)x * factor;
}

// Writes `mantissa` as `digits` decimal digits (cap = 10^digits) in the given kind:
// the decimal point after position `dec` (none when negative), `trailing_zeros` more
// zeros for digits not computed, and the exponent e where the kind has one.
// Returns the end of the text.
char *pv_format_mantissa(uint32_t mantissa, uint32_t cap, char *s, char *end, int digits, int max_exp_zeros,
                         int trailing_zeros, int dec, int e, float_kind_t kind, bool upper) {
    if (mantissa >= cap) {
        // Rounded up to the next power of ten.
        if (kind == KIND_FIXED) {
            digits += 1;
            dec += 1;
        } else {
            mantissa /= 10;
            e += 1;
        }
    }
    char digit_text[MAX_COMPUTED_DIGITS + 1];
    for (int i = digits; i-- > 0;) {
        digit_text[i] = (char)('0' + mantissa % 10);
        mantissa /= 10;
    }
    text_t out = {s, end};

    if (kind == KIND_GENERAL) {
        if (e < 0 && e >= -4) {
            // 0.000ddd: the leading zeros are not significant digits.
            out.put('0');
            out.put('.');
            for (int i = -1; i > e; i--) {
                out.put('0');
            }
            int n = digits;
            while (n > 1 && digit_text[n - 1] == '0') {
                n--;
            }
            for (int i = 0; i < n; i++) {
                out.put(digit_text[i]);
            }
            return out.pos;
        }
        if (e > 0 && e < max_exp_zeros) {
            dec += e;
            e = 0;
        }
    }

    // The exponent is kept in the buffer whatever the digits need.
    char exp_text[8];
    int exp_len = 0;
    if (kind == KIND_EXPONENT || (kind == KIND_GENERAL && e != 0)) {
        exp_text[exp_len++] = upper ? 'E' : 'e';
        exp_text[exp_len++] = e < 0 ? '-' : '+';
        int mag = e < 0 ? -e : e;
        if (mag > 99) {
            exp_text[exp_len++] = (char)('0' + mag / 100);
        }
        exp_text[exp_len++] = (char)('0' + mag / 10 % 10);
        exp_text[exp_len++] = (char)('0' + mag % 10);
    }
    exp_text[exp_len] = '\0';
    if (out.end - out.pos > exp_len) {
        out.end -= exp_len;
    } else {
        out.end = out.pos;
    }

    int total = digits + trailing_zeros;
    if (dec > total) {
        total = dec;  // zeros up to the decimal point
    }
    bool has_point = false;
    for (int i = 0; i < total; i++) {
        if (i == dec) {
            out.put('.');
            has_point = true;
        }
        out.put(i < digits ? digit_text[i] : '0');
    }
    if (kind == KIND_GENERAL && has_point) {
        while (out.pos > s && out.pos[-1] == '0') {
            out.pos--;
        }
        if (out.pos > s && out.pos[-1] == '.') {
            out.pos--;
        }
    }
    out.end = end;
    out.put_str(exp_text);
    return out.pos;
}

}  // namespace

size_t pv_format_float(pv_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    if (buf_size == 0) {
        return 0;
    }
    text_t out = {buf, buf + buf_size - 1};
    bool upper = (fmt & 0x20) == 0;
    bool is_nan = f != f;
    if (__builtin_signbit(f) && !is_nan) {
        out.put('-');
        f = -f;
    } else if (sign != 0) {
        out.put(sign);
    }
    if (is_nan || f == __builtin_inff()) {
        out.put_str(is_nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"));
        *out.pos = '\0';
        return (size_t)(out.pos - buf);
    }

    char kind_letter = (char)(fmt | 0x20);
    float_kind_t kind = kind_letter == 'f' ? KIND_FIXED : kind_letter == 'g' ? KIND_GENERAL : KIND_EXPONENT;
    int max_prec = buf_size > 3 ? (int)buf_size - 3 : 0;
    bool shortest = prec == PV_FLOAT_PREC_SHORTEST;
    if (prec < 0) {
        prec = 6;
    } else if (shortest) {
        prec = SHORTEST_PRECISION;
    }
    if (prec > max_prec) {
        prec = max_prec;
    }
    int max_exp_zeros = shortest ? SHORTEST_MAX_EXP_ZEROS : (prec > 0 ? prec : 1);

    int e = decimal_exponent(f);
    // n: the significant digits asked for; e_first: the power of ten of the first one;
    // dec: the digits before the decimal point (negative: the point is already written).
    int n;
    int e_first = e;
    int dec = 1;
    char *number = out.pos;  // the text the round trip parses
    // Positional text of a fixed-kind number: sign, e + 1 digits, point, prec decimals.
    int fixed_len = (int)(out.pos - buf) + e + 2 + prec;
    if (kind == KIND_FIXED && (e < 1 || fixed_len < (int)buf_size)) {
        if (e >= 0) {
            n = e + 1 + prec;
            dec = e + 1;
        } else if (e >= -2 || prec == 0) {
            // The leading "0" counts as a digit.
            n = prec + 1;
            e_first = 0;
        } else {
            // Zeros that rounding cannot reach are written directly.
            int lead_zeros = (-e < prec ? -e : prec) - 2;
            if (lead_zeros < 0) {
                lead_zeros = 0;
            }
            out.put('0');
            out.put('.');
            for (int i = 0; i < lead_zeros; i++) {
                out.put('0');
            }
            n = prec - lead_zeros;
            e_first = -(lead_zeros + 1);
            dec = -1;
        }
    } else {
        if (kind == KIND_FIXED) {
            kind = KIND_GENERAL;  // too long for the buffer in positional notation
        }
        n = kind == KIND_EXPONENT ? prec + 1 : (prec > 0 ? prec : 1);
    }

    char *digits_start = out.pos;
    const pv_float_t target = stored_value(f);
    const int max_digits = n < MAX_COMPUTED_DIGITS ? n : MAX_COMPUTED_DIGITS;
    for (int digits = n < FIRST_DIGITS ? n : FIRST_DIGITS;; digits++) {
        const uint32_t cap = POW10[digits];
        // The mantissa keeps its digit count: no leading zero outside the fixed kind,
        // and no carry into the directly written zeros.
        const uint32_t low = kind == KIND_FIXED || f == 0 ? 0 : POW10[digits - 1];
        const uint32_t high = dec < 0 ? cap - 1 : cap;
        uint32_t mantissa = first_mantissa(f, digits, e_first);
        mantissa = mantissa < low ? low : mantissa > high ? high : mantissa;
        uint32_t step = digits <= 6 ? 1 : 1u << (3 * digits - 18);
        uint32_t best = mantissa;
        pv_float_t best_error = __builtin_inff();
        for (int attempt = 0;; attempt++) {
            char *text_end = pv_format_mantissa(mantissa, cap, digits_start, out.end, digits, max_exp_zeros,
                                                n - digits, dec, e, kind, upper);
            pv_float_t parsed = 0;
            pv_parse_float_internal(number, (size_t)(text_end - number), &parsed);
            parsed = stored_value(parsed);
            if (parsed == target) {
                *text_end = '\0';
                return (size_t)(text_end - buf);
            }
            pv_float_t error = parsed > target ? parsed - target : target - parsed;
            if (error < best_error || (error == best_error && mantissa % 10 == 0 && best % 10 != 0)) {
                best = mantissa;
                best_error = error;
            }
            if (attempt == MAX_CORRECTIONS) {
                break;
            }
            if (parsed < target) {
                mantissa = high - mantissa > step ? mantissa + step : high;
            } else {
                mantissa = mantissa - low > step ? mantissa - step : low;
            }
            if (step > 1) {
                step >>= 1;
            }
        }
        if (digits >= max_digits) {
            char *text_end = pv_format_mantissa(best, cap, digits_start, out.end, digits, max_exp_zeros,
                                                n - digits, dec, e, kind, upper);
            *text_end = '\0';
            return (size_t)(text_end - buf);
        }
    }
}
