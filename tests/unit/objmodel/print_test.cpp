// The string builder, padding, the formatted printer's conversions and flags, stored
// messages, and the integer and float hooks.
#include <limits.h>

#include "tests/unit/objmodel/objmodel_fixture.h"

namespace objmodel_test {
namespace {

using PrintTest = ObjModelTest;

// pv_printf into a string, checking the returned count against the text.
template <class... A>
std::string fmt(const char *format, A... args) {
    // Starting from -1 makes the comparison below fail if no count was ever returned.
    int count = -1;
    std::string out = printed_by([&](const pv_print_t *p) { count = pv_printf(p, format, args...); });
    EXPECT_EQ((size_t)count, out.size()) << format;
    return out;
}

// Width is a minimum and pads; precision is a maximum and cuts strings. The helper also checks the
// returned count, so each line tests the number of characters as well as the text.
TEST_F(PrintTest, Conversions) {
    EXPECT_EQ(fmt("%5s|", "ab"), "   ab|");
    EXPECT_EQ(fmt("%-5s|", "ab"), "ab   |");
    EXPECT_EQ(fmt("%.2s", "abc"), "ab");
    // The star takes the precision from an int argument that comes before the string.
    EXPECT_EQ(fmt("%.*s", 1, "abc"), "a");
    EXPECT_EQ(fmt("%.*s", -4, "abc"), "");  // a negative precision counts as 0
    // A null string prints as a placeholder, and precision applies to that as well: zero leaves
    // nothing of it.
    EXPECT_EQ(fmt("%s", (const char *)nullptr), "(null)");
    EXPECT_EQ(fmt("%.0s", (const char *)nullptr), "");
    // Zero fill goes between the sign and the digits, and the sign counts towards the width, so
    // two digits get two zeros. With spaces the fill goes before the sign.
    EXPECT_EQ(fmt("%05d", -42), "-0042");
    EXPECT_EQ(fmt("%5d", -42), "  -42");
    EXPECT_EQ(fmt("%-5d|", -42), "-42  |");
    EXPECT_EQ(fmt("%+d %+d", 7, -7), "+7 -7");
    EXPECT_EQ(fmt("% d", 7), " 7");
    // The magnitude of this value does not fit in an int, so simply negating it before printing
    // the digits would overflow.
    EXPECT_EQ(fmt("%d", INT_MIN), "-2147483648");
    EXPECT_EQ(fmt("%d", 0), "0");
    EXPECT_EQ(fmt("%ld", 5), "5");
    EXPECT_EQ(fmt("%u", UINT_MAX), "4294967295");
    EXPECT_EQ(fmt("%x %X", 0xDEADBEEFu, 0xDEADBEEFu), "deadbeef DEADBEEF");
    EXPECT_EQ(fmt("%08x", 0x1Fu), "0000001f");
    EXPECT_EQ(fmt("%p", (void *)0x1234), "0x1234");
    EXPECT_EQ(fmt("%8p", (void *)0xab), "      0xab");
    EXPECT_EQ(fmt("%P", (void *)0xab), "0xAB");
    EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
    // %b takes an int and treats any value other than zero as true, here 3.
    EXPECT_EQ(fmt("%b %b", 0, 3), "false true");
    EXPECT_EQ(fmt("100%%"), "100%");
    EXPECT_EQ(fmt("abc%"), "abc");  // a format ending after '%' stops there
    EXPECT_EQ(fmt("%q", (qstr)PV_QSTR___init__), "__init__");
    // Width and precision work on a qstr as they do on a string: three letters in a field of ten
    // get seven spaces.
    EXPECT_EQ(fmt("%.3q|%10q", (qstr)PV_QSTR___init__, (qstr)PV_QSTR_abs), "__i|       abs");
}

// %S takes a message made with PV_ERROR_TEXT, where %s takes a plain C string. The message has 16
// characters, so a width of 18 adds two spaces.
TEST_F(PrintTest, StoredMessages) {
    EXPECT_EQ(fmt("[%S]", PV_ERROR_TEXT("division by zero")), "[division by zero]");
    EXPECT_EQ(fmt("[%.8S]", PV_ERROR_TEXT("division by zero")), "[division]");
    EXPECT_EQ(fmt("[%-18S]", PV_ERROR_TEXT("division by zero")), "[division by zero  ]");
    std::string out = printed_by([](const pv_print_t *p) {
        // Here the format is itself a stored message, so pv_cprintf is called directly and not
        // through fmt, which takes a plain string.
        pv_cprintf(p, PV_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)PV_QSTR_self, (qstr)PV_QSTR_int,
                   (qstr)PV_QSTR_str);
    });
    EXPECT_EQ(out, "self must be of type int, not str");
}

TEST_F(PrintTest, Padding) {
    auto strn = [](const char *s, int flags, char fill, int width) {
        return printed_by([&](const pv_print_t *p) {
            int n = pv_print_strn(p, s, strlen(s), flags, fill, width);
            // The count is the larger of text length and width, because a text wider than its
            // field is printed whole.
            EXPECT_EQ(n, (int)std::max(strlen(s), (size_t)width));
        });
    };
    EXPECT_EQ(strn("ab", 0, ' ', 5), "   ab");
    EXPECT_EQ(strn("ab", PF_FLAG_LEFT_ADJUST, ' ', 5), "ab   ");
    // Three fill characters are left over for centring. The left side gets the smaller half, one,
    // and the right side two.
    EXPECT_EQ(strn("ab", PF_FLAG_CENTER_ADJUST, '*', 5), "*ab**");
    // A zero fill character stands for a space.
    EXPECT_EQ(strn("ab", 0, '\0', 4), "  ab");
    EXPECT_EQ(strn("abc", 0, ' ', 2), "abc");
    EXPECT_EQ(strn("x", 0, '0', 40), std::string(39, '0') + "x");  // longer than one piece
    EXPECT_EQ(strn("x", 0, '-', 20), std::string(19, '-') + "x");
}

std::string pv_int(pv_obj_t x, int base, int base_char, int flags, char fill, int width, int prec) {
    int count = -1;
    std::string out = printed_by([&](const pv_print_t *p) {
        count = pv_print_pv_int(p, x, base, base_char, flags, fill, width, prec);
    });
    EXPECT_EQ((size_t)count, out.size());
    return out;
}

TEST_F(PrintTest, IntegerHook) {
    pv_obj_t n1234 = PV_OBJ_NEW_SMALL_INT(1234);
    // The separator character travels inside the flags word, shifted above the other flags.
    // Decimal digits are grouped by three, hexadecimal ones by four.
    const int comma = ',' << PF_FLAG_SEP_POS;
    const int under = '_' << PF_FLAG_SEP_POS;
    EXPECT_EQ(pv_int(n1234, 10, 'a', comma, '0', 8, 0), "0,001,234");  // one wider than asked
    // Zero fill is grouped like the digits. Seven columns fit "001,234" exactly, but eight would
    // have to begin with the comma, so one more zero is added and nine are printed. Space fill
    // gets no separators.
    EXPECT_EQ(pv_int(n1234, 10, 'a', comma, '0', 7, 0), "001,234");
    EXPECT_EQ(pv_int(n1234, 10, 'a', comma, ' ', 8, 0), "   1,234");
    // Ten columns would begin with the underscore here, so the result is eleven wide.
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(0x1234), 16, 'a', under, '0', 10, 0), "0_0000_1234");
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(0xabcdef), 16, 'a', under, ' ', 0, 0), "ab_cdef");
    // The letter passed as base_char sets the case of both the digits and the prefix.
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(255), 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0), "0xff");
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(255), 16, 'A', PF_FLAG_SHOW_PREFIX, ' ', 0, 0), "0XFF");
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(5), 2, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0), "0b101");
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(8), 8, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0), "010");
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(8), 8, 'a', PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER, ' ', 0, 0),
              "0o10");
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(5), 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 0, 0), "+5");
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(-5), 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 0, 0), "-5");
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(5), 10, 'a', PF_FLAG_SPACE_SIGN, ' ', 3, 0), "  5");
    // Precision zero-pads the digits, then the whole is aligned with spaces.
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(-42), 10, 'a', 0, ' ', 8, 5), "  -00042");
    // Precision 5 turns 42 into 00042. With the sign that is six characters, which leaves two
    // spaces in a field of eight.
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(-42), 10, 'a', PF_FLAG_LEFT_ADJUST, ' ', 8, 5), "-00042  ");
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(31), 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 4), "0x001f");
    // Zero fill without alignment: the width becomes max(width, prec).
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(7), 10, 'a', 0, '0', 2, 4), "0007");
    // Pad after sign: the zeros go between the sign or prefix and the digits.
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(-42), 10, 'a', PF_FLAG_PAD_AFTER_SIGN, '0', 6, 0), "-00042");
    // The prefix counts towards the width: two characters of prefix, four zeros and two digits
    // make eight.
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(255), 16, 'a', PF_FLAG_PAD_AFTER_SIGN | PF_FLAG_SHOW_PREFIX, '0', 8, 0),
              "0x0000ff");
    // The limits of the small-int range, and booleans as 0 and 1.
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(PV_SMALL_INT_MIN), 10, 'a', 0, ' ', 0, 0), "-1073741824");
    // In base 2 the minimum needs 31 digits and a sign, so the digit buffer has to be sized for
    // the base and not for decimal.
    EXPECT_EQ(pv_int(PV_OBJ_NEW_SMALL_INT(PV_SMALL_INT_MIN), 2, 'a', 0, ' ', 0, 0),
              "-1000000000000000000000000000000");
    EXPECT_EQ(pv_int(pv_const_true, 10, 'a', 0, ' ', 0, 0), "1");
    EXPECT_EQ(exc_text(raised_by([] { pv_int(pv_const_none, 10, 'a', 0, ' ', 0, 0); })),
              "TypeError: can't convert NoneType to int");
}

TEST_F(PrintTest, FloatHookFlags) {
    auto flt = [](float f, char c, int flags, char fill, int width, int prec) {
        return printed_by([&](const pv_print_t *p) { pv_print_float(p, f, c, flags, fill, width, prec); });
    };
    // The forced decimal point adds ".0" to a whole number so that it still reads as a float.
    // Infinity and NaN are words and must not get it.
    EXPECT_EQ(flt(1.0f, 'g', PF_FLAG_FORCE_DECIMAL_POINT, ' ', 0, 99), "1.0");
    EXPECT_EQ(flt(__builtin_inff(), 'g', PF_FLAG_FORCE_DECIMAL_POINT, ' ', 0, 99), "inf");
    // The case of the format letter decides the case of the text, including "NAN".
    EXPECT_EQ(flt(__builtin_nanf(""), 'G', PF_FLAG_FORCE_DECIMAL_POINT, ' ', 0, 99), "NAN");
    EXPECT_EQ(flt(-1.5f, 'f', PF_FLAG_PAD_AFTER_SIGN, '0', 7, 1), "-0001.5");
    EXPECT_EQ(flt(1.5f, 'f', PF_FLAG_SHOW_SIGN | PF_FLAG_PAD_AFTER_SIGN, '0', 6, 1), "+001.5");
    // The flag appends the percent sign and counts it in the width, but the value is not
    // multiplied by 100 here.
    EXPECT_EQ(flt(0.25f, 'f', PF_FLAG_ADD_PERCENT, ' ', 7, 2), "  0.25%");
    EXPECT_EQ(fmt("%.1f|%6.2e", 2.5, 1250.0), "2.5|1.25e+03");
}

// ---- The string builder ----------------------------------------------------------------

TEST_F(PrintTest, BuilderGrowth) {
    vstr_t v;
    vstr_init(&v, 0);
    EXPECT_EQ(v.alloc, 1u);  // never an empty buffer
    vstr_add_strn(&v, "0123456789", 10);
    EXPECT_EQ(v.alloc, 32u);  // (0 + 10) rounded down to 8, plus 24
    // Ten bytes plus 22 fill the buffer exactly, so it must not grow yet.
    vstr_add_strn(&v, "0123456789012345678901", 22);
    EXPECT_EQ(v.len, 32u);
    EXPECT_EQ(v.alloc, 32u);
    vstr_add_byte(&v, 'x');
    // One byte more needs 33: rounded down to 32, plus 24, gives 56.
    EXPECT_EQ(v.alloc, 56u);
    // Appending a piece of its own buffer survives the move.
    vstr_add_strn(&v, v.buf, v.len);
    EXPECT_EQ(std::string(v.buf, v.len), std::string("0123456789") + "0123456789012345678901x" + "0123456789" +
                                             "0123456789012345678901x");
    // The terminator is written after the text and not counted in the length, or the two strings
    // would differ.
    EXPECT_EQ(std::string(vstr_null_terminated_str(&v)), std::string(v.buf, v.len));
    vstr_clear(&v);

    vstr_init_len(&v, 5);
    EXPECT_EQ(v.len, 5u);
    // One byte more than the length is reserved, which leaves room for a terminator without
    // growing.
    EXPECT_EQ(v.alloc, 6u);
    vstr_clear(&v);
    // Adding the spare byte to this length would wrap round to zero, so the call has to raise
    // instead of returning a tiny buffer. The expected number is the largest value of a 32-bit
    // size_t.
    EXPECT_EQ(exc_text(raised_by([&] { vstr_init_len(&v, SIZE_MAX); })),
              "MemoryError: memory allocation failed, allocating 4294967295 bytes");
}

TEST_F(PrintTest, BuilderEditing) {
    vstr_t v;
    vstr_init(&v, 4);
    // The four characters take one, two, three and four bytes in UTF-8, ten in all, so the buffer
    // also has to grow on the way.
    vstr_add_char(&v, 'A');
    vstr_add_char(&v, 0xE9);
    vstr_add_char(&v, 0x20AC);
    vstr_add_char(&v, 0x1F600);
    EXPECT_EQ(std::string(v.buf, v.len), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    vstr_reset(&v);
    vstr_add_str(&v, "abcdef");
    vstr_ins_byte(&v, 100, '!');  // clamped to the end
    vstr_ins_byte(&v, 0, '>');
    // Positions are counted in bytes. This character takes two of them, which is why the cut below
    // removes two from the same place.
    vstr_ins_char(&v, 1, 0xE9);
    EXPECT_EQ(std::string(v.buf, v.len), ">\xc3\xa9" "abcdef!");
    vstr_cut_out_bytes(&v, 1, 2);
    EXPECT_EQ(std::string(v.buf, v.len), ">abcdef!");
    vstr_cut_out_bytes(&v, 8, 3);  // at the end: nothing
    vstr_cut_out_bytes(&v, 5, 100);  // reaching the end: truncate
    EXPECT_EQ(std::string(v.buf, v.len), ">abcd");
    vstr_cut_tail_bytes(&v, 2);
    EXPECT_EQ(std::string(v.buf, v.len), ">ab");
    // Cutting more than there is empties the text, where a plain subtraction would wrap the
    // length.
    vstr_cut_tail_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);
    vstr_clear(&v);
}

TEST_F(PrintTest, FixedBuffers) {
    char buf[8];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(buf), buf);
    vstr_add_str(&v, "1234567");
    // Seven characters and the terminator fill the eight bytes.
    EXPECT_EQ(std::string(vstr_null_terminated_str(&v)), "1234567");
    // The terminator was not counted, so the eighth byte is still free and this character
    // overwrites it.
    vstr_add_byte(&v, '8');  // exactly full
    EXPECT_EQ(v.buf, buf);
    pv_obj_t exc = raised_by([&] { vstr_add_byte(&v, '9'); });
    EXPECT_EQ(pv_obj_get_type(exc), &pv_type_RuntimeError);
    EXPECT_EQ(print_obj(exc, PRINT_STR), "");  // no message
    // A full fixed buffer has no byte left for a terminator and cannot be moved to a larger one,
    // so this raises too. The last check shows that the failed calls left the length unchanged.
    EXPECT_NE(raised_by([&] { vstr_null_terminated_str(&v); }), PV_OBJ_NULL);
    EXPECT_NE(raised_by([&] { vstr_extend(&v, 1); }), PV_OBJ_NULL);
    EXPECT_EQ(v.len, 8u);

    vstr_t h;
    pv_print_t print;
    // The printer is tied to the builder and appends to it, so `h` must stay alive while `print`
    // is in use.
    vstr_init_print(&h, 2, &print);
    pv_printf(&print, "%d-%s", 42, "x");
    EXPECT_EQ(std::string(h.buf, h.len), "42-x");
    // Printing adds to what is already there and does not start again.
    vstr_printf(&h, "%q", (qstr)PV_QSTR_abs);
    EXPECT_EQ(std::string(h.buf, h.len), "42-xabs");
    vstr_clear(&h);
}

}  // namespace
}  // namespace objmodel_test
