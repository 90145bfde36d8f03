// The string layer from native code: UTF-8 validation and walking, the character
// classes, creation from builders (interning by lookup only, buffers taken over),
// hashing, quoted and JSON printing, and the "str from outside bytes" checks.
#include <string.h>

#include <string>

#include "py/objstr.h"
#include "py/print.h"
#include "py/qstr.h"
#include "tests/unit/runtime/runtime_fixture.h"

namespace {

using namespace runtime_test;

// The tests call the native string functions directly and compare what comes back with literals
// written out here. The plain TEST cases need only the utf8_ and unichar_ functions, while those
// on StrTest create objects and so run on the runtime fixture. Calls expected to raise go through
// outcome, which turns the exception into text that an ordinary comparison can check. The printing
// tests send their output through a pv_print_t that appends to a std::string, with small adapters
// giving the printers one signature.
bool valid(const std::string &bytes) {
    return utf8_check(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

TEST(Utf8Test, CheckAcceptsTextAndRejectsBrokenOrTooLargeSequences) {
    struct Case {
        const char *bytes;
        bool ok;
    };
    // The accepted and refused four-byte rows sit on either side of the limit: F4 8F BF BF decodes
    // to 0x10FFFF, and F4 90 80 80 to 0x100000 + 0x10000 = 0x110000. A row cannot contain a zero
    // byte, because the conversion to std::string in the loop stops at the first one.
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"h\xc3\xa9llo", true},                 // U+00E9
        {"\xe2\x80\xa8", true},                 // U+2028
        {"\xf0\x9f\x98\x80", true},             // U+1F600
        {"\xf4\x8f\xbf\xbf", true},             // U+10FFFF, the last code point
        {"\xed\xa0\x80", true},                 // a surrogate: accepted
        {"\xc0\x80", true},                     // overlong: accepted
        {"\xf4\x90\x80\x80", false},            // U+110000
        {"\xf5\x80\x80\x80", false},            // lead byte beyond U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},        // five-byte form
        {"\x80", false},                        // stray continuation
        {"a\xc3", false},                       // truncated at the end
        {"\xe2\x80x", false},                   // truncated before ASCII
        {"\xc3\xa9\xa9", false},                // one continuation too many
    };
    for (const Case &c : cases) {
        EXPECT_EQ(valid(c.bytes), c.ok) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(Utf8Test, WalkingCountsCodePoints) {
    // Characters of one, two, three, four and one bytes: 11 bytes in all, but five code points.
    const uint8_t *s = reinterpret_cast<const uint8_t *>("a\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80z");
    size_t len = strlen(reinterpret_cast<const char *>(s));
    EXPECT_EQ(utf8_charlen(s, len), 5u);
    const uint8_t *p = s;
    const unichar want[] = {'a', 0xE9, 0x2028, 0x1F600, 'z'};
    for (unichar c : want) {
        EXPECT_EQ(utf8_get_char(p), c);
        p = utf8_next_char(p);
    }
    // Landing exactly on the end shows that the steps added up to 1 + 2 + 3 + 4 + 1 bytes.
    EXPECT_EQ(p, s + len);
    // Byte offset 3 lies just past 'a' and the two-byte U+00E9, so two characters come before it.
    EXPECT_EQ(utf8_ptr_to_index(s, s + 3), 2u);
}

TEST(UnicharTest, ClassesCoverAsciiOnly) {
    EXPECT_TRUE(unichar_isspace('\v') && unichar_isspace('\f') && unichar_isspace(' '));
    // Unicode counts both of these as white space (no-break space and line separator), but the
    // ASCII classes must not.
    EXPECT_FALSE(unichar_isspace(0xA0) || unichar_isspace(0x2028));
    EXPECT_TRUE(unichar_isident('_') && unichar_isident('7') && unichar_isident('Q'));
    EXPECT_FALSE(unichar_isalpha(0xE9) || unichar_isident('-'));
    EXPECT_TRUE(unichar_isxdigit('F') && !unichar_isxdigit('g'));
    EXPECT_EQ(unichar_xdigit_value('f'), 15u);
    EXPECT_EQ(unichar_xdigit_value('A'), 10u);
    EXPECT_EQ(unichar_tolower('Q'), (unichar)'q');
    // Characters outside ASCII come back unchanged; a full Unicode mapping would give U+00C9 here.
    EXPECT_EQ(unichar_toupper(0xE9), (unichar)0xE9);
    EXPECT_TRUE(unichar_isprint('~') && !unichar_isprint(0x7F));
}

class StrTest : public RuntimeTest {};

TEST_F(StrTest, BuilderTextAlreadyInternedGivesTheQstr) {
    vstr_t vstr;
    vstr_init(&vstr, 16);
    vstr_add_str(&vstr, "append");
    pv_obj_t s = pv_obj_new_str_from_vstr(&vstr);
    // This compares the object values themselves, not their texts, so a heap str holding "append"
    // would fail.
    EXPECT_EQ(s, PV_OBJ_NEW_QSTR(PV_QSTR_append));
}

TEST_F(StrTest, BuilderBufferIsTakenOverAndNothingIsInterned) {
    size_t qstrs_before = qstr_total();
    vstr_t vstr;
    vstr_init(&vstr, 64);
    vstr_add_str(&vstr, "a text nobody interned");
    // Taken after the text is added, since adding may move the buffer, and before the conversion,
    // which hands the buffer to the new str.
    const char *buf = vstr.buf;
    pv_obj_t s = pv_obj_new_str_from_vstr(&vstr);
    ASSERT_TRUE(pv_obj_is_type(s, &pv_type_str));
    // The cast relies on the ASSERT above: a qstr object is not a pointer to a pv_obj_str_t.
    const pv_obj_str_t *o = static_cast<const pv_obj_str_t *>(PV_OBJ_TO_PTR(s));
    EXPECT_EQ(reinterpret_cast<const char *>(o->data), buf);  // no copy
    EXPECT_EQ(o->data[o->len], 0);                            // terminated
    EXPECT_EQ(o->hash, qstr_compute_hash(o->data, o->len));
    EXPECT_EQ(qstr_total(), qstrs_before);
}

// Each way of creating a str has to do its own UTF-8 check, so each is given a different kind of
// bad input: a byte that UTF-8 never uses, a lone lead byte, a code point past U+10FFFF and a
// three-byte character cut short.
TEST_F(StrTest, InvalidUtf8NeverBecomesAStr) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    vstr_add_str(&vstr, "ok\xff");
    EXPECT_EQ(outcome([&] { return pv_obj_new_str_from_vstr(&vstr); }), "UnicodeError: ");
    EXPECT_EQ(outcome([] { return pv_obj_new_str("\xc3", 1); }), "UnicodeError: ");
    EXPECT_EQ(outcome([] { return pv_obj_new_str_via_qstr("\xf4\x90\x80\x80", 4); }), "UnicodeError: ");
    const uint8_t bad[] = {'x', 0xE2, 0x80};
    EXPECT_EQ(outcome([&] { return pv_obj_new_str_of_type(&pv_type_str, bad, sizeof(bad)); }), "UnicodeError: ");
    // The same bytes are fine as bytes.
    EXPECT_EQ(print_obj(pv_obj_new_str_of_type(&pv_type_bytes, bad, sizeof(bad))), "b'x\\xe2\\x80'");
}

TEST_F(StrTest, EqualTextsHashAndCompareEqualInternedOrNot) {
    // The copying constructor does not look for an interned text, which is how the test gets a
    // heap str "index" beside the qstr of the same text. The creation calls that do the lookup
    // would return the qstr and leave nothing to compare.
    pv_obj_t heap = pv_obj_new_str_copy(&pv_type_str, reinterpret_cast<const uint8_t *>("index"), 5);
    pv_obj_t interned = PV_OBJ_NEW_QSTR(PV_QSTR_index);
    EXPECT_TRUE(pv_obj_str_equal(heap, interned));
    EXPECT_EQ(pv_obj_hash(heap), pv_obj_hash(interned));
    EXPECT_TRUE(pv_obj_equal(heap, interned));
    // Asking a heap str for its qstr finds the existing entry by text.
    EXPECT_EQ(pv_obj_str_get_qstr(heap), (qstr)PV_QSTR_index);
    // bytes objects use the same hash function as str, here over zero bytes.
    EXPECT_EQ(pv_obj_hash(pv_const_empty_bytes),
              PV_OBJ_NEW_SMALL_INT((pv_int_t)qstr_compute_hash(reinterpret_cast<const uint8_t *>(""), 0)));
}

TEST_F(StrTest, ImplicitConversionErrorNamesTheRightTarget) {
    // The return is reached only if nothing is raised, and then the outcome would not match the
    // expected message.
    EXPECT_EQ(outcome([] {
                  size_t len;
                  pv_obj_str_get_data(i(5), &len);
                  return pv_const_none;
              }),
              "TypeError: can't convert 'int' object to str implicitly");
    // The target follows from the object passed: a str can only have been wanted as bytes, and
    // anything else, like the int above, as a str. The lambda spells out its return type because
    // its body has no return statement to deduce it from.
    EXPECT_EQ(outcome([]() -> pv_obj_t { pv_raise_bad_implicit_conversion(q("x")); }),
              "TypeError: can't convert 'str' object to bytes implicitly");
}

// Runs a printer over the whole text, passing the length explicitly, and returns what it wrote.
// The print record points at the local string, so it must not be used after this function returns.
std::string printed(void (*fn)(const pv_print_t *, const uint8_t *, size_t), const std::string &text) {
    std::string out;
    pv_print_t print = {&out, append_to_string};
    fn(&print, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return out;
}

// Fixes the last argument of pv_str_print_quoted, which selects str or bytes rules, so that the
// function fits the pointer type printed expects. pv_str_print_json already has that signature.
void quoted_str(const pv_print_t *p, const uint8_t *d, size_t n) {
    pv_str_print_quoted(p, d, n, false);
}
void quoted_bytes(const pv_print_t *p, const uint8_t *d, size_t n) {
    pv_str_print_quoted(p, d, n, true);
}

TEST_F(StrTest, QuotedPrintingEscapesByTheTextRules) {
    struct Case {
        std::string text;
        const char *as_str;
        const char *as_bytes;
    };
    const Case cases[] = {
        {"a'b", "\"a'b\"", "\"a'b\""},
        {"a'b\"", "'a\\'b\"'", "'a\\'b\"'"},
        {"\\\n\r\t", "'\\\\\\n\\r\\t'", "'\\\\\\n\\r\\t'"},
        {"\x01\x7f", "'\\x01\\x7f'", "'\\x01\\x7f'"},
        {"\xc2\xa0\xc2\xad\xc3\xa9", "'\\xa0\\xad\xc3\xa9'", "'\\xc2\\xa0\\xc2\\xad\\xc3\\xa9'"},
        {"\xe2\x80\xa8\xe2\x80\x8b\xef\xbf\xbf", "'\\u2028\\u200b\\uffff'", nullptr},
        {"\xf0\x9f\xbf\xbf\xf0\x9f\x98\x80", "'\\U0001ffff\xf0\x9f\x98\x80'", nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed(quoted_str, c.text), c.as_str);
        // Rows without a bytes form are checked as str only.
        if (c.as_bytes != nullptr) {
            EXPECT_EQ(printed(quoted_bytes, c.text), c.as_bytes);
        }
    }
}

TEST_F(StrTest, JsonPrintingEscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(printed(pv_str_print_json, std::string("a\"b\\c\n\r\t\x01\x1f") + "\xc3\xa9"),
              "\"a\\\"b\\\\c\\n\\r\\t\\u0001\\u001f\xc3\xa9\"");
    EXPECT_EQ(print_obj(q("x'"), PRINT_JSON), "\"x'\"");
}

TEST_F(StrTest, SharedTableWindowsGiveEachTypeItsMethods) {
    // str: find .. encode; bytes: hex .. islower (no encode); array: append, extend.
    auto has = [](const pv_obj_dict_t *d, qstr name) {
        // The lookup takes a non-const map, but PV_MAP_LOOKUP only searches, so the constant table
        // is not written to.
        return pv_map_lookup(const_cast<pv_map_t *>(&d->map), PV_OBJ_NEW_QSTR(name), PV_MAP_LOOKUP) != nullptr;
    };
    const pv_obj_dict_t *str_locals = PV_OBJ_TYPE_GET_SLOT(&pv_type_str, locals_dict);
    const pv_obj_dict_t *bytes_locals = PV_OBJ_TYPE_GET_SLOT(&pv_type_bytes, locals_dict);
    // The counts fix the size of each window: bytearray's 31 are the 29 of bytes plus append and
    // extend. Adding a method to the shared table changes these numbers.
    EXPECT_EQ(str_locals->map.used, 27u);
    EXPECT_EQ(bytes_locals->map.used, 29u);
    EXPECT_EQ(pv_obj_bytearray_locals_dict.map.used, 31u);
    EXPECT_EQ(pv_obj_array_locals_dict.map.used, 2u);
    // The membership checks catch what the counts cannot, a window of the right size that starts
    // one entry too early or too late.
    EXPECT_TRUE(has(str_locals, PV_QSTR_encode) && !has(str_locals, PV_QSTR_decode));
    EXPECT_TRUE(has(bytes_locals, PV_QSTR_decode) && has(bytes_locals, PV_QSTR_hex) && !has(bytes_locals, PV_QSTR_encode));
    EXPECT_TRUE(has(&pv_obj_bytearray_locals_dict, PV_QSTR_append) && !has(&pv_obj_bytearray_locals_dict, PV_QSTR_encode));
}

}  // namespace
