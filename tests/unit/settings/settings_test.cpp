// The settings parser over a RAM FAT volume: finding keys, quoted and bare values,
// the length error of fixed buffers, the typed lookups and their error reports.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include "platform/fat/ff.h"
#include "py/gc.h"
#include "py/obj.h"
#include "py/pvstate.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/vstr.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "tests/unit/fat/fat_test_disk.h"
#include "tests/unit/support/test_support.h"

namespace {

// A formatted RAM volume that the parser reads instead of the internal drive, and a
// VM for the lookups that build objects or grow string builders.
class SettingsTest : public ::testing::Test {
protected:
    // Declared before fs, so it is destroyed after the file system object that refers to it.
    fat_test::ram_disk disk{256};
    FATFS fs{};
    alignas(16) static inline uint8_t heap[64 * 1024];
    alignas(16) static inline uint8_t pystack[4096];

    void SetUp() override {
        // The volume is bound to the disk first, then formatted, then mounted: a blank disk has no
        // file system to mount.
        fs = fat_test::volume_on(disk);
        uint8_t work[FF_SS];
        ASSERT_EQ(f_mkfs(&fs, FM_FAT | FM_SFD, 0, work, sizeof(work)), FR_OK);
        ASSERT_EQ(f_mount(&fs), FR_OK);
        settings_set_volume(&fs);

        // The state may still hold what the previous test left, so it is cleared first. The stack
        // bounds, the Python stack and the heap are then in place before pv_init starts the VM on
        // them.
        memset(&pv_state_ctx, 0, sizeof(pv_state_ctx));
        pv_stack_set_top(test_support::thread_stack_top());
        pv_stack_set_limit(1024 * 1024);
        pv_pystack_init(pystack, pystack + sizeof(pystack));
        gc_init(heap, heap + sizeof(heap));
        pv_init();
    }
    void TearDown() override {
        // The VM is shut down while its heap still exists. The parser lets go of the volume before
        // the unmount, so it isn't left pointing at an unmounted one.
        pv_deinit();
        qstr_reset();
        gc_deinit();
        settings_set_volume(nullptr);
        f_umount(&fs);
    }

    // Replaces the whole file; tests call it repeatedly and rely on the old text being gone. A
    // failed ASSERT leaves just this helper, not the calling test.
    void write_settings(const std::string &text) {
        ASSERT_EQ(fat_test::write_file(&fs, "/settings.toml", text), FR_OK);
    }

    // What the error reports print on the console while f runs.
    template <class F>
    std::string console_during(F f) {
        // The console output is redirected to this local builder, so boot_output must be null
        // again before the function returns. For that reason f has to return normally and not
        // raise. The text is copied out while the builder still exists.
        vstr_t capture;
        vstr_init(&capture, 256);
        boot_output = &capture;
        f();
        boot_output = nullptr;
        return std::string(capture.buf, capture.len);
    }
};

// One settings file and what looking up KEY in it must give. For an error, value is null and
// quoted has no meaning.
struct ValueCase {
    const char *file;
    settings_err_t err;
    const char *value;  // expected text when err is SETTINGS_OK
    bool quoted;
};

TEST_F(SettingsTest, FindsTheValueOfKEYInEachFile) {
    // An unknown escape such as \x yields the character after the backslash. Code points become
    // UTF-8: U+00E9 gives C3 A9, and U+0010FFFF is the last one accepted. The expected text for
    // that row is split before the b because C++ would otherwise read it as part of the hex
    // escape. In the key search the first match wins, a line without an equals sign is passed
    // over, and a [table] header ends the search.
    const ValueCase cases[] = {
        // Quoted values and escapes.
        {"KEY = \"plain text\"\n", SETTINGS_OK, "plain text", true},
        {"KEY = \"\\b\\f\\n\\r\\t\\v\"", SETTINGS_OK, "\b\f\n\r\t\v", true},
        {"KEY = \"q\\\"b\\\\s\\x\"", SETTINGS_OK, "q\"b\\sx", true},
        {"KEY = \"a\\u00e9b\"", SETTINGS_OK, "a\xC3\xA9" "b", true},
        {"KEY = \"\\U0001F600\\u20AC\"", SETTINGS_OK, "\xF0\x9F\x98\x80\xE2\x82\xAC", true},
        {"KEY = \"\\U0010FFFF\"", SETTINGS_OK, "\xF4\x8F\xBF\xBF", true},
        {"KEY = \"\\U00110000\"", SETTINGS_ERR_UNICODE, nullptr, false},
        {"KEY = \"\\u00g9\"", SETTINGS_ERR_BAD_VALUE, nullptr, false},
        {"KEY = \"\\u00e\"", SETTINGS_ERR_BAD_VALUE, nullptr, false},
        {"KEY = \"\"", SETTINGS_OK, "", true},
        {"KEY = \"v\"   # a comment\n", SETTINGS_OK, "v", true},
        {"KEY = \"v\" \r\n", SETTINGS_OK, "v", true},
        {"KEY = \"v\" x\n", SETTINGS_ERR_BAD_VALUE, nullptr, false},
        {"KEY = \"unterminated\nOTHER = 1\n", SETTINGS_ERR_BAD_VALUE, nullptr, false},
        {"KEY = \"unterminated", SETTINGS_ERR_BAD_VALUE, nullptr, false},
        {"KEY = \"ends in \\\n\"", SETTINGS_ERR_BAD_VALUE, nullptr, false},
        {"KEY = \"#not a comment\"", SETTINGS_OK, "#not a comment", true},
        // Bare values: up to the line end or a comment, trailing white space dropped.
        {"KEY = value # comment\n", SETTINGS_OK, "value", false},
        {"KEY = 0x4000 \t\r\n", SETTINGS_OK, "0x4000", false},
        {"KEY=two words", SETTINGS_OK, "two words", false},
        {"KEY = 'single'", SETTINGS_OK, "'single'", false},
        {"KEY =\n", SETTINGS_ERR_BAD_VALUE, nullptr, false},
        {"KEY = ", SETTINGS_ERR_BAD_VALUE, nullptr, false},
        {"KEY = # only a comment\n", SETTINGS_ERR_BAD_VALUE, nullptr, false},
        // Finding the key.
        {"  \tKEY  =  1\n", SETTINGS_OK, "1", false},
        {"\n\r\n# KEY = 0\nKEY = 2\n", SETTINGS_OK, "2", false},
        {"KEYS = 1\nKEY_2 = 3\nKEY = 2\n", SETTINGS_OK, "2", false},
        {"KEYS = 1\n", SETTINGS_ERR_NOT_FOUND, nullptr, false},
        {"KE = 1\nK\n", SETTINGS_ERR_NOT_FOUND, nullptr, false},
        {"KEY 1\nKEY = 2", SETTINGS_OK, "2", false},
        {"KEY = 1\nKEY = 2\n", SETTINGS_OK, "1", false},
        {"A = 1\n[table]\nKEY = 2\n", SETTINGS_ERR_NOT_FOUND, nullptr, false},
        {"A = 1\n  [table]\nKEY = 2\n", SETTINGS_ERR_NOT_FOUND, nullptr, false},
        {"key = 1\n", SETTINGS_ERR_NOT_FOUND, nullptr, false},
        {"", SETTINGS_ERR_NOT_FOUND, nullptr, false},
    };
    for (const ValueCase &c : cases) {
        write_settings(c.file);
        char buf[32];
        // Starts as the opposite of the expected flag, so a lookup that leaves it unset fails the
        // check.
        bool quoted = !c.quoted;
        settings_err_t err = settings_get_buf_terminated("KEY", buf, sizeof(buf), &quoted);
        EXPECT_EQ(err, c.err) << "file: " << c.file;
        // The buffer is compared just when success was both expected and returned; otherwise the
        // expected text may be null or the buffer without a value, and the mismatch is already
        // reported above.
        if (c.err == SETTINGS_OK && err == SETTINGS_OK) {
            EXPECT_STREQ(buf, c.value) << "file: " << c.file;
            EXPECT_EQ(quoted, c.quoted) << "file: " << c.file;
        }
    }
}

TEST_F(SettingsTest, AValueLongerThanTheBufferIsTruncatedAndReportedAsALengthError) {
    // Room for three characters and the terminator, so abc fits exactly.
    char buf[4];
    bool quoted;
    write_settings("KEY = \"abc\"\n");
    EXPECT_EQ(settings_get_buf_terminated("KEY", buf, sizeof(buf), &quoted), SETTINGS_OK);
    EXPECT_STREQ(buf, "abc");

    write_settings("KEY = \"abcdef\"\n");
    EXPECT_EQ(settings_get_buf_terminated("KEY", buf, sizeof(buf), &quoted), SETTINGS_ERR_LENGTH);
    // Even with the length error the buffer holds a terminated string: the first three of the six
    // characters.
    EXPECT_STREQ(buf, "abc");

    // Trailing spaces of a bare value do not count against the buffer.
    write_settings("KEY = abc      \n");
    EXPECT_EQ(settings_get_buf_terminated("KEY", buf, sizeof(buf), &quoted), SETTINGS_OK);
    EXPECT_STREQ(buf, "abc");

    // The whole value is scanned first: a format error after it takes precedence.
    write_settings("KEY = \"abcdef\" junk\n");
    EXPECT_EQ(settings_get_buf_terminated("KEY", buf, sizeof(buf), &quoted), SETTINGS_ERR_BAD_VALUE);
}

TEST_F(SettingsTest, NoFileOrNoVolumeIsAnOpenError) {
    char buf[8];
    bool quoted;
    // The volume is mounted here, but no settings file has been written to it.
    EXPECT_EQ(settings_get_buf_terminated("KEY", buf, sizeof(buf), &quoted), SETTINGS_ERR_OPEN);
    settings_set_volume(nullptr);
    // The internal drive is absent in unit tests.
    pv_int_t value = 0;
    EXPECT_EQ(settings_get_int("KEY", &value), SETTINGS_ERR_OPEN);
}

TEST_F(SettingsTest, BuildersGetTheValueAppended) {
    write_settings("KEY = \"a\\u00e9\"\nBARE = x y  \n");
    vstr_t vstr;
    vstr_init(&vstr, 4);
    // The marker in front shows that lookups append to the builder and keep what it holds.
    vstr_add_str(&vstr, ">");
    bool quoted = false;
    EXPECT_EQ(settings_get_vstr("KEY", &vstr, &quoted), SETTINGS_OK);
    EXPECT_TRUE(quoted);
    EXPECT_EQ(std::string(vstr.buf, vstr.len), ">a\xC3\xA9");
    // The bare value follows directly on the previous one, without its trailing spaces; the space
    // inside it stays.
    EXPECT_EQ(settings_get_raw_vstr("BARE", &vstr), SETTINGS_OK);
    EXPECT_EQ(std::string(vstr.buf, vstr.len), ">a\xC3\xA9x y");
    // A long value grows the builder.
    std::string long_value(300, 'z');
    write_settings("KEY = \"" + long_value + "\"\n");
    // Empties the builder so that the long value stands alone in it. Its 300 characters go far
    // beyond the 4 bytes asked for at the start, so the contents also have to survive the growth.
    vstr_reset(&vstr);
    EXPECT_EQ(settings_get_vstr("KEY", &vstr, &quoted), SETTINGS_OK);
    EXPECT_EQ(std::string(vstr.buf, vstr.len), long_value);
    vstr_clear(&vstr);
}

TEST_F(SettingsTest, IntegersUseCNotationWithBaseFromThePrefix) {
    struct Case {
        const char *value;
        settings_err_t err;
        pv_int_t expected;
    };
    // A leading 0x means base 16 and a leading 0 base 8: 0X1f is 16 + 15 = 31 and 010 is 8. The
    // largest value is 2^31 - 1, and one more is refused. The whole text has to be a number, so
    // 12abc fails, and so do quoted digits. Fifteen digits and the terminator fill the 16 bytes;
    // sixteen digits need a 17th.
    const Case cases[] = {
        {"16384", SETTINGS_OK, 16384},
        {"0x4000", SETTINGS_OK, 0x4000},
        {"0X1f", SETTINGS_OK, 31},
        {"010", SETTINGS_OK, 8},
        {"-12", SETTINGS_OK, -12},
        {"+7", SETTINGS_OK, 7},
        {"0", SETTINGS_OK, 0},
        {"2147483647", SETTINGS_OK, 2147483647},
        {"2147483648", SETTINGS_ERR_BAD_VALUE, 0},
        {"12abc", SETTINGS_ERR_BAD_VALUE, 0},
        {"0x", SETTINGS_ERR_BAD_VALUE, 0},
        {"1.5", SETTINGS_ERR_BAD_VALUE, 0},
        {"true", SETTINGS_ERR_BAD_VALUE, 0},
        {"\"16384\"", SETTINGS_ERR_BAD_VALUE, 0},
        {"123456789012345", SETTINGS_ERR_BAD_VALUE, 0},   // fits the 16-byte buffer, out of range
        {"1234567890123456", SETTINGS_ERR_LENGTH, 0},   // does not fit
    };
    for (const Case &c : cases) {
        write_settings(std::string("N = ") + c.value + "\n");
        // A value that no row expects, so the check below can tell whether it was written.
        pv_int_t value = -99;
        settings_err_t err = settings_get_int("N", &value);
        EXPECT_EQ(err, c.err) << c.value;
        if (c.err == SETTINGS_OK) {
            EXPECT_EQ(value, c.expected) << c.value;
        } else {
            // A failed lookup must leave the caller's variable alone, which lets callers preset a
            // default.
            EXPECT_EQ(value, -99) << c.value;
        }
    }
}

TEST_F(SettingsTest, TypedLookupsReportBadValuesOnTheConsole) {
    struct Case {
        const char *file;
        bool as_int;
        const char *report;
    };
    // A value too long for the integer buffer, like the 17 digits here, is reported as an internal
    // error, not as a bad format. The escape \U00200000 lies above U+10FFFF and gets a message of
    // its own. The same bare or quoted text can be right for one lookup and a format error for the
    // other.
    const Case cases[] = {
        {"N = \"16384\"\n", true, "An error occurred while retrieving 'N':\r\nInvalid format\r\n"},
        {"N = 99999999999999999\n", true, "An error occurred while retrieving 'N':\r\nInternal error\r\n"},
        {"N = \"\\U00200000\"\n", false, "An error occurred while retrieving 'N':\r\nInvalid unicode escape\r\n"},
        {"N = bare\n", false, "An error occurred while retrieving 'N':\r\nInvalid format\r\n"},
        // Missing keys and files are not reported.
        {"M = 1\n", true, ""},
        {"M = 1\n", false, ""},
        {"N = 5\n", true, ""},
        {"N = \"ok\"\n", false, ""},
    };
    for (const Case &c : cases) {
        write_settings(c.file);
        // The return codes are dropped on purpose: what counts here is the printed text, which
        // must be empty for a missing key or a good value.
        std::string printed = console_during([&] {
            if (c.as_int) {
                pv_int_t value;
                settings_get_int("N", &value);
            } else {
                char buf[8];
                settings_get_str("N", buf, sizeof(buf));
            }
        });
        EXPECT_EQ(printed, c.report) << c.file;
    }
}

TEST_F(SettingsTest, StrLookupsWantQuotedValues) {
    char buf[8];
    write_settings("FONT = \"font.pvf\"\n");
    // font.pvf has 8 characters and needs a ninth byte for the terminator, so a buffer of 8 is one
    // short.
    EXPECT_EQ(settings_get_str("FONT", buf, sizeof(buf)), SETTINGS_ERR_LENGTH);
    char big[16];
    EXPECT_EQ(settings_get_str("FONT", big, sizeof(big)), SETTINGS_OK);
    EXPECT_STREQ(big, "font.pvf");
    write_settings("FONT = font.pvf\n");
    // The same characters without quotes are refused even though they would fit.
    EXPECT_EQ(settings_get_str("FONT", big, sizeof(big)), SETTINGS_ERR_BAD_VALUE);
}

TEST_F(SettingsTest, ObjectsTakeTheTypeTheTextSpells) {
    write_settings(
        "S = \"12\"\n"
        "T = true\n"
        "F = false\n"
        "I = -0x10\n"
        "X = 1.5\n"
        "E = 2e3\n"
        "PINF = +inf\n"
        "NINF = -inf\n"
        "NAN = nan\n"
        "BAD1 = 1e\n"
        "BAD2 = truex\n"
        "BAD3 = infinity\n"
        "BAD4 = \"\\U00200000\"\n"
        "BIG = 10000000000000000\n");
    pv_obj_t o = PV_OBJ_NULL;
    // ASSERT stops the test on failure, since the checks that follow would otherwise read an
    // object that wasn't set.
    ASSERT_EQ(settings_get_obj("S", &o), SETTINGS_OK);
    // The quotes decide the type: 12 in quotes stays a string and isn't turned into a number.
    ASSERT_TRUE(pv_obj_is_str(o));
    size_t len;
    // The length is fetched because the call wants a place for it; the comparison reads up to the
    // terminator.
    EXPECT_EQ(std::string(pv_obj_str_get_data(o, &len)), "12");
    ASSERT_EQ(settings_get_obj("T", &o), SETTINGS_OK);
    // Booleans are the shared constants, so comparing the object words is enough.
    EXPECT_EQ(o, pv_const_true);
    ASSERT_EQ(settings_get_obj("F", &o), SETTINGS_OK);
    EXPECT_EQ(o, pv_const_false);
    ASSERT_EQ(settings_get_obj("I", &o), SETTINGS_OK);
    ASSERT_TRUE(pv_obj_is_small_int(o));
    // The sign stands before the base prefix, so -0x10 is -16.
    EXPECT_EQ(pv_obj_get_int(o), -16);

    struct FloatCase {
        const char *key;
        float expected;
    };
    // BIG has neither a point nor an exponent, yet it becomes a float because 10^16 is too large
    // for the integer form.
    const FloatCase floats[] = {{"X", 1.5f}, {"E", 2000.0f}, {"PINF", INFINITY}, {"NINF", -INFINITY},
                                {"BIG", 1e16f}};
    for (const FloatCase &c : floats) {
        ASSERT_EQ(settings_get_obj(c.key, &o), SETTINGS_OK) << c.key;
        ASSERT_TRUE(pv_obj_is_float(o)) << c.key;
        EXPECT_FLOAT_EQ(pv_obj_float_get(o), c.expected) << c.key;
    }
    // NaN is kept out of the table because it compares unequal to everything, itself included.
    ASSERT_EQ(settings_get_obj("NAN", &o), SETTINGS_OK);
    ASSERT_TRUE(pv_obj_is_float(o));
    EXPECT_TRUE(isnan(pv_obj_float_get(o)));

    // An exponent without digits, extra text after a keyword, and the long spelling of inf are all
    // refused: the whole text must match a known form.
    for (const char *key : {"BAD1", "BAD2", "BAD3"}) {
        EXPECT_EQ(settings_get_obj(key, &o), SETTINGS_ERR_BAD_VALUE) << key;
    }
    // The value is properly quoted, so the error names the code point beyond U+10FFFF and not the
    // format.
    EXPECT_EQ(settings_get_obj("BAD4", &o), SETTINGS_ERR_UNICODE);
    EXPECT_EQ(settings_get_obj("MISSING", &o), SETTINGS_ERR_NOT_FOUND);
}

}  // namespace
