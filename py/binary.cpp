// Packed machine values (see py/binary.h). Native mode is little-endian with every
// value aligned to its size; '<' and '>' pack without alignment.
#include "py/binary.h"

#include <string.h>

#include "py/objexcept.h"
#include "py/objint.h"

namespace {

struct typecode_info_t {
    char code;
    uint8_t size;
};

// Every element code and its size; the alignment in native mode equals the size.
constexpr typecode_info_t typecode_table[] = {
    {'b', 1}, {'B', 1}, {BYTEARRAY_TYPECODE, 1}, {'x', 1}, {'h', 2}, {'H', 2}, {'e', 2},
    {'i', 4}, {'I', 4}, {'l', 4}, {'L', 4}, {'f', 4}, {'q', 8}, {'Q', 8}, {'d', 8},
};

// Element sizes by code (0: not an element code), built from the table above so that
// a lookup is one load.
struct typecode_sizes_t {
    // One slot per 7-bit code, so an index has to be below 128; pv_binary_get_size tests that
    // before it reads.
    uint8_t of[128];
};
// The table starts zeroed and only listed codes are filled in, so any other code reads as size 0,
// which pv_binary_get_size turns into an error.
constexpr typecode_sizes_t make_typecode_sizes() {
    typecode_sizes_t t{};
    for (const typecode_info_t &info : typecode_table) {
        t.of[(uint8_t)info.code] = info.size;
    }
    return t;
}
constexpr typecode_sizes_t typecode_sizes = make_typecode_sizes();

constexpr bool typecode_is_float(char typecode) {
    return typecode == 'e' || typecode == 'f' || typecode == 'd';
}

[[noreturn]] void raise_bad_typecode() {
    pv_raise_ValueError(PV_ERROR_TEXT("bad typecode"));
}

[[noreturn]] void raise_does_not_fit(size_t size) {
    // The cast matches %d, which takes an int; a size_t passed through varargs may have another
    // width.
    pv_raise_OverflowError_varg(PV_ERROR_TEXT("value must fit in %d byte(s)"), (int)size);
}

void check_small_int_fits(pv_int_t value, size_t size, bool is_signed) {
    if (!pv_binary_small_int_fits(value, size, is_signed)) {
        raise_does_not_fit(size);
    }
}

// The bit cast compiles only if pv_float_t is as wide as uint32_t; the masks and shifts of the
// binary16 conversions rely on that 32-bit layout.
uint32_t float_bits(pv_float_t f) {
    return __builtin_bit_cast(uint32_t, f);
}

// Picks the small-int form when the value fits and a heap integer otherwise. An unsigned value
// arrives as the same 64 bits in a long long, so is_signed decides how they are read: eight 0xFF
// bytes come in as -1 and give -1 for 'q' but 18446744073709551615 for 'Q'.
pv_obj_t new_int_from_64(long long value, bool is_signed) {
    if (is_signed) {
        if (value >= PV_SMALL_INT_MIN && value <= PV_SMALL_INT_MAX) {
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)value);
        }
        return pv_obj_new_int_from_ll(value);
    }
    unsigned long long u = (unsigned long long)value;
    if (u <= (unsigned long long)PV_SMALL_INT_MAX) {
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)u);
    }
    return pv_obj_new_int_from_ull(u);
}

// Integer value for an element or packed field of `size` bytes: an int object is
// written as two's complement bytes, anything else through pv_obj_get_int (a small int
// is read directly: the common case).
inline void store_int(char typecode, size_t size, bool big_endian, pv_obj_t value, uint8_t *dest) {
    bool is_signed = pv_binary_typecode_is_signed(typecode);
    pv_int_t v;
    if (pv_obj_is_small_int(value)) {
        v = PV_OBJ_SMALL_INT_VALUE(value);
    } else if (pv_obj_is_obj(value) && pv_obj_get_type(value) == &pv_type_int) {
        // The range check comes before the write, so a value that does not fit raises with dest
        // untouched.
        if (!pv_obj_int_fits_bytes(value, size, is_signed)) {
            raise_does_not_fit(size);
        }
        // Integer objects are converted straight to bytes, because an 8-byte element can hold
        // values that do not fit in v.
        pv_obj_int_to_bytes_impl(value, big_endian, size, dest);
        return;
    } else {
        v = pv_obj_get_int(value);
    }
    check_small_int_fits(v, size, is_signed);
    // v supplies only the low four bytes, so the other four are filled with its sign first.
    // Storing -2 big-endian sets eight 0xFF bytes and then writes FF FF FF FE at dest + 4; in
    // little-endian order the low word sits at dest itself.
    if (size == 8) {
        memset(dest, v < 0 ? 0xFF : 0, 8);
        pv_binary_set_int(4, big_endian, dest + (big_endian ? 4 : 0), (pv_uint_t)v);
    } else {
        pv_binary_set_int(size, big_endian, dest, (pv_uint_t)v);
    }
}

}  // namespace

// Validates both codes and raises ValueError for an unknown one, so a returned size is 1, 2, 4 or
// 8. palign may be null when the caller has no use for the alignment.
size_t pv_binary_get_size(char struct_type, char typecode, size_t *palign) {
    if (struct_type != '@' && struct_type != '<' && struct_type != '>') {
        raise_bad_typecode();
    }
    if (typecode == BYTEARRAY_TYPECODE && struct_type != '@') {
        raise_bad_typecode();
    }
    // The cast to unsigned keeps a negative char from becoming a negative index, and the bound
    // sends codes of 128 and above to the error below.
    size_t size = (uint8_t)typecode < sizeof(typecode_sizes.of) ? typecode_sizes.of[(uint8_t)typecode] : 0;
    if (size == 0) {
        raise_bad_typecode();
    }
    if (palign != nullptr) {
        *palign = struct_type == '@' ? size : 1;
    }
    return size;
}

// ---- binary16 ------------------------------------------------------------------------

uint16_t pv_binary_float_to_half(pv_float_t f) {
    uint32_t x = float_bits(f);
    // Keeps the top 10 mantissa bits and adds the highest dropped bit, which rounds half up. The
    // sum can reach 0x400: 65520 has exponent 30 and m = 0x3FF + 1, and the final addition carries
    // that to 0x7C00, infinity.
    uint32_t m = ((x >> 13) & 0x3FF) + ((x >> 12) & 1);
    uint32_t s = (x >> 16) & 0x8000;
    int32_t e = (int32_t)((x >> 23) & 0xFF);
    uint32_t exp_field;
    if (e == 255) {
        // Infinity stays infinity; a NaN keeps a non-zero mantissa.
        exp_field = 31;
        // The mantissa is taken again without rounding: a NaN rounded up to 0x400 would merge into
        // the exponent bits and read as infinity. If the payload lay only in the 13 dropped bits,
        // m is 0 here and 0x200 keeps it a NaN.
        m = (x >> 13) & 0x3FF;
        if ((x & 0x7FFFFF) != 0 && m == 0) {
            m = 0x200;
        }
        return (uint16_t)(s | (exp_field << 10) | m);
    }
    // Zero and binary32 subnormals lie far below the smallest half, 2^-24, so only the sign
    // survives.
    if (e == 0) {
        return (uint16_t)s;
    }
    // Changes the exponent bias from 127 to 15. For 1.0, e = 127 gives r = 15 and the result
    // 0x3C00.
    int32_t r = e - 112;
    if (r <= 0) {
        if (r >= -11) {
            // A subnormal result: the full significand (implicit bit included) is
            // shifted into place keeping one more bit, which rounds half up. Rounding
            // from the unrounded significand avoids rounding twice, and a mantissa
            // that rounds up to 0x400 carries into the exponent below.
            uint32_t sig = (x & 0x7FFFFF) | 0x800000;
            // The shift grows as r falls. For 2^-15, r = 0 and 0x800000 >> 13 = 0x400, so m =
            // 0x200. For 2^-25, r = -10 leaves t = 1, which rounds up to m = 1, the smallest
            // subnormal.
            uint32_t t = sig >> (13 - r);
            m = (t >> 1) + (t & 1);
        } else {
            m = 0;
        }
        exp_field = 0;
    } else if (r > 30) {
        exp_field = 31;
        // The mantissa has to be cleared, since exponent 31 with a non-zero mantissa would be a
        // NaN.
        m = 0;
    } else {
        exp_field = (uint32_t)r;
    }
    // A rounding carry out of the mantissa moves into the exponent (30 + 1 = infinity).
    return (uint16_t)(s + (exp_field << 10) + m);
}

// Widening is exact: every half has a binary32 equivalent, and a half subnormal becomes a normal
// number there.
pv_float_t pv_binary_half_to_float(uint16_t h) {
    uint32_t m = h & 0x3FF;
    uint32_t b = (h >> 10) & 0x1F;
    uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    uint32_t e;
    if (b == 31) {
        e = 255;
    } else if (b == 0) {
        // Zero has to leave early, because the normalising loop below waits for a set bit and
        // would never end.
        if (m == 0) {
            return __builtin_bit_cast(pv_float_t, sign);
        }
        // Shifts the leading one up to bit 10, lowering the exponent once per step. For h = 1 that
        // takes ten steps, so e = 103 and the value is 2^(103 - 127) = 2^-24.
        e = 113;
        while ((m & 0x400) == 0) {
            m <<= 1;
            e--;
        }
        // Bit 10 is now the implicit leading one, which binary32 does not store.
        m &= 0x3FF;
    } else {
        e = b + 112;
    }
    return __builtin_bit_cast(pv_float_t, sign | e << 23 | m << 13);
}

// ---- integers in either byte order ----------------------------------------------------

long long pv_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    if (size <= 4) {
        uint32_t w = pv_binary_get_word(size, is_signed, big_endian, src);
        // The cast through int32_t makes the widening copy the sign; an unsigned word widens with
        // zeros.
        return is_signed ? (long long)(int32_t)w : (long long)w;
    }
    unsigned long long val = 0;
    // The sign is in the most significant byte, which is first in big-endian order and last in
    // little-endian order.
    if (is_signed && (src[big_endian ? 0 : size - 1] & 0x80) != 0) {
        val = ~0ULL;
    }
    for (size_t i = 0; i < size; i++) {
        // Bytes enter from the most significant down in both orders. With fewer than eight bytes
        // the initial ones remain on top as sign extension; with eight they are shifted out
        // entirely.
        val = (val << 8) | src[big_endian ? i : size - 1 - i];
    }
    return (long long)val;
}

// True for integer codes of at most four bytes, so 'q' and 'Q' give false. A code unknown to the
// size lookup raises instead of returning false.
bool pv_binary_is_word_int(char typecode) {
    return typecode != 'x' && typecode != 's' && !typecode_is_float(typecode) &&
           pv_binary_get_size('@', typecode, nullptr) <= 4;
}

// ---- native array elements -------------------------------------------------------------

pv_obj_t pv_binary_get_val_array(char typecode, void *items, size_t index) {
    size_t size = pv_binary_get_size('@', typecode, nullptr);
    // index counts elements, not bytes, and is not compared with any length here, so the caller
    // has to keep it in range.
    const uint8_t *p = (const uint8_t *)items + index * size;
    switch (typecode) {
        case 'e': {
            uint16_t h;
            // memcpy reads the element without requiring p to be aligned or to point at an object
            // of that type.
            memcpy(&h, p, 2);
            return pv_obj_new_float(pv_binary_half_to_float(h));
        }
        case 'f': {
            pv_float_t f;
            memcpy(&f, p, 4);
            return pv_obj_new_float(f);
        }
        case 'd': {
            double d;
            memcpy(&d, p, 8);
            // Narrowing to pv_float_t drops the precision a double has beyond binary32.
            return pv_obj_new_float((pv_float_t)d);
        }
        default:
            return new_int_from_64(pv_binary_get_int(size, pv_binary_typecode_is_signed(typecode), false, p),
                                   pv_binary_typecode_is_signed(typecode));
    }
}

void pv_binary_set_val_array(char typecode, void *items, size_t index, pv_obj_t value) {
    // The lookup raises for a bad code before the element is touched.
    size_t size = pv_binary_get_size('@', typecode, nullptr);
    uint8_t *p = (uint8_t *)items + index * size;
    switch (typecode) {
        case 'e': {
            uint16_t h = pv_binary_float_to_half(pv_obj_get_float(value));
            memcpy(p, &h, 2);
            break;
        }
        case 'f': {
            pv_float_t f = pv_obj_get_float(value);
            memcpy(p, &f, 4);
            break;
        }
        case 'd': {
            double d = pv_obj_get_float(value);
            memcpy(p, &d, 8);
            break;
        }
        default:
            store_int(typecode, size, false, value, p);
            break;
    }
}

// Unlike pv_binary_set_val_array, this makes no range check of its own for integer elements, so a
// value too wide for the element does not raise OverflowError from here.
void pv_binary_set_val_array_from_int(char typecode, void *items, size_t index, pv_int_t value) {
    if (typecode_is_float(typecode)) {
        pv_binary_set_val_array(typecode, items, index, pv_obj_new_float((pv_float_t)value));
        return;
    }
    size_t size = pv_binary_get_size('@', typecode, nullptr);
    uint8_t *p = (uint8_t *)items + index * size;
    if (size == 8) {
        // Widening to long long extends the sign over all eight bytes, and the copy then uses the
        // machine's own byte order.
        long long v = value;
        memcpy(p, &v, 8);
    } else {
        pv_binary_set_int(size, false, p, (pv_uint_t)value);
    }
}

// ---- packed values ------------------------------------------------------------------

// Aligns *p (native mode) and returns the field start, advancing *p past it.
static uint8_t *take_field(char struct_type, char typecode, uint8_t *p_base, uint8_t **p, size_t *psize) {
    size_t align;
    size_t size = pv_binary_get_size(struct_type, typecode, &align);
    uint8_t *field = *p;
    if (struct_type == '@') {
        // Alignment is measured from p_base, not from the memory address, so the layout does not
        // depend on where the buffer lies. At offset 5 a 4-byte field starts at (5 + 3) & ~3 = 8.
        // The mask needs a power of two, which all sizes in the table are.
        size_t off = (size_t)(field - p_base);
        field = p_base + ((off + align - 1) & ~(align - 1));
    }
    *p = field + size;
    *psize = size;
    return field;
}

pv_obj_t pv_binary_load_field(char typecode, size_t size, bool big_endian, const uint8_t *field) {
    // Integer fields of up to four bytes, 'x' among them, return here; only the float codes and
    // the 8-byte integers reach the switch.
    if (size <= 4 && !typecode_is_float(typecode)) {
        return pv_binary_load_word(size, pv_binary_typecode_is_signed(typecode), big_endian, field);
    }
    switch (typecode) {
        case 'e':
            // Read as unsigned because these are raw bits to reinterpret, not a number.
            return pv_obj_new_float(pv_binary_half_to_float((uint16_t)pv_binary_get_word(2, false, big_endian, field)));
        case 'f':
            return pv_obj_new_float(__builtin_bit_cast(pv_float_t, pv_binary_get_word(4, false, big_endian, field)));
        case 'd':
            return pv_obj_new_float(
                (pv_float_t)__builtin_bit_cast(double, (uint64_t)pv_binary_get_int(8, false, big_endian, field)));
        default:
            break;
    }
    bool is_signed = pv_binary_typecode_is_signed(typecode);
    return new_int_from_64(pv_binary_get_int(size, is_signed, big_endian, field), is_signed);
}

void pv_binary_store_field(char typecode, size_t size, bool big_endian, pv_obj_t value, uint8_t *field) {
    switch (typecode) {
        // A pad byte is written as zero and value is ignored, so it can be anything.
        case 'x':
            *field = 0;
            break;
        case 'e':
            pv_binary_set_int(2, big_endian, field, pv_binary_float_to_half(pv_obj_get_float(value)));
            break;
        case 'f':
            pv_binary_set_int(4, big_endian, field, float_bits(pv_obj_get_float(value)));
            break;
        case 'd': {
            // Two words: low word first in little-endian order, high word first in big.
            uint64_t bits = __builtin_bit_cast(uint64_t, (double)pv_obj_get_float(value));
            // The cast keeps the low 32 bits of the double, and the shift on the next line yields
            // the high 32.
            pv_binary_set_int(4, big_endian, field + (big_endian ? 4 : 0), (pv_uint_t)bits);
            pv_binary_set_int(4, big_endian, field + (big_endian ? 0 : 4), (pv_uint_t)(bits >> 32));
            break;
        }
        default:
            store_int(typecode, size, big_endian, value, field);
            break;
    }
}

// Only '>' selects big-endian; '@' and '<' both read little-endian and differ just in alignment.
// *p ends up past the field, so successive calls with the same p_base walk through a record.
pv_obj_t pv_binary_get_val(char struct_type, char typecode, uint8_t *p_base, uint8_t **p) {
    size_t size;
    const uint8_t *field = take_field(struct_type, typecode, p_base, p, &size);
    return pv_binary_load_field(typecode, size, struct_type == '>', field);
}

void pv_binary_set_val(char struct_type, char typecode, pv_obj_t value, uint8_t *p_base, uint8_t **p) {
    size_t size;
    // *p moves on before the value is converted, so if the store raises, the pointer has already
    // passed the field.
    uint8_t *field = take_field(struct_type, typecode, p_base, p, &size);
    pv_binary_store_field(typecode, size, struct_type == '>', value, field);
}
