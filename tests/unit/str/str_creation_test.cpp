// Creating strings at run time: every new str equal to an interned text is that qstr
// (the lookup's quick rejection never hides an interned text, image or run-time, before
// or after a reset), and texts kept inside their own str record stay alive wherever
// another object points at their bytes alone (memoryview). Also the word-at-a-time
// UTF-8 walks against a byte-by-byte reference at every offset and length.
#include <string.h>

#include <string>
#include <vector>

#include "py/objstr.h"
#include "py/pvstate.h"
#include "py/qstr.h"
#include "tests/unit/runtime/runtime_fixture.h"

namespace runtime_test {
namespace {

pv_obj_t str(const char *text) {
    return pv_obj_new_str(text, strlen(text));
}

// Byte-by-byte references for the code-point count and the validity check.
size_t naive_charlen(const uint8_t *s, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        n += (s[i] & 0xC0) != 0x80;
    }
    return n;
}

TEST(Utf8WordTest, CountsAndChecksAgreeWithByteByByteAtEveryOffset) {
    // ASCII runs, two-, three- and four-byte characters, in an order that puts every
    // kind of byte at every position of a word.
    const std::string text = "ab\xc3\xa9" "cdefg\xe2\x82\xac" "hij\xf0\x9d\x84\x9e" "klmnop\xc3\xa9\xc3\xa9" "qrs";
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text.data());
    for (size_t start = 0; start < 8; start++) {
        for (size_t len = 0; start + len <= text.size(); len++) {
            ASSERT_EQ(utf8_charlen(bytes + start, len), naive_charlen(bytes + start, len)) << start << "+" << len;
        }
    }
    // A stray byte anywhere after (or inside) an ASCII run is refused; the same run
    // without it is accepted.
    for (size_t at = 0; at < 24; at++) {
        for (uint8_t bad : {(uint8_t)0x80, (uint8_t)0xFF, (uint8_t)0xC3}) {
            std::string s(24, 'x');
            s[at] = (char)bad;
            EXPECT_FALSE(utf8_check(reinterpret_cast<const uint8_t *>(s.data()), s.size())) << at << " " << (int)bad;
        }
        std::string ok(at, 'y');
        EXPECT_TRUE(utf8_check(reinterpret_cast<const uint8_t *>(ok.data()), ok.size())) << at;
    }
}

class StrCreationTest : public GlobalsTest {
protected:
    std::string exec(const char *src) {
        return outcome([&] { return exec_obj(src); });
    }
};

TEST_F(StrCreationTest, EveryImageQstrIsFoundBeforeAndAfterAReset) {
    for (int round = 0; round < 2; round++) {
        for (qstr q = 1; q < PV_QSTRnumber_of; ++q) {
            size_t len;
            const char *text = (const char *)qstr_data(q, &len);
            ASSERT_EQ(qstr_find_strn(text, len), q) << text;
            size_t hash = 0;
            ASSERT_EQ(qstr_find_strn_hash_if_searched(text, len, &hash), q) << text;
            ASSERT_EQ(hash, len == 0 ? 0 : qstr_hash(q)) << text;
        }
        qstr_reset();
    }
}

TEST_F(StrCreationTest, RunTimeQstrsAreFoundFromTheMomentTheyAreInterned) {
    // 150 names fill run-time pools of 20, 40 and 80 entries and start a fourth.
    std::vector<std::string> names;
    std::vector<qstr> numbers;
    for (int i = 0; i < 150; i++) {
        names.push_back("run_time_name_" + std::to_string(i * 7919));
        const std::string &n = names.back();
        ASSERT_EQ(qstr_find_strn(n.data(), n.size()), PV_QSTRnull) << n;
        numbers.push_back(qstr_from_strn(n.data(), n.size()));
        ASSERT_EQ(qstr_find_strn(n.data(), n.size()), numbers.back()) << n;
    }
    for (size_t i = 0; i < names.size(); i++) {
        ASSERT_EQ(qstr_find_strn(names[i].data(), names[i].size()), numbers[i]) << names[i];
        // A new str of the same text is the qstr itself.
        pv_obj_t s = pv_obj_new_str(names[i].data(), names[i].size());
        ASSERT_EQ(s, PV_OBJ_NEW_QSTR(numbers[i])) << names[i];
    }
    // A reset forgets them; interning again works from a fresh chain.
    qstr_reset();
    for (const std::string &n : names) {
        ASSERT_EQ(qstr_find_strn(n.data(), n.size()), PV_QSTRnull) << n;
    }
    qstr again = qstr_from_strn(names[3].data(), names[3].size());
    EXPECT_EQ(again, (qstr)PV_QSTRnumber_of);
    EXPECT_EQ(qstr_find_strn(names[3].data(), names[3].size()), again);
    EXPECT_EQ(qstr_find_strn(names[4].data(), names[4].size()), PV_QSTRnull);
}

TEST_F(StrCreationTest, EveryBuildingPathGivesTheQstrOfAnInternedText) {
    qstr run_time = qstr_from_str("zorblax_name");
    struct Case {
        const char *expr;
        pv_obj_t want;
    };
    const Case cases[] = {
        {"'app' + 'end'", PV_OBJ_NEW_QSTR(PV_QSTR_append)},
        {"'xappendx'[1:-1]", PV_OBJ_NEW_QSTR(PV_QSTR_append)},
        {"''.join(['ap', 'pe', 'nd'])", PV_OBJ_NEW_QSTR(PV_QSTR_append)},
        {"'APPEND'.lower()", PV_OBJ_NEW_QSTR(PV_QSTR_append)},
        {"'x,append'.split(',')[1]", PV_OBJ_NEW_QSTR(PV_QSTR_append)},
        {"'a-pp-end'.replace('-', '')", PV_OBJ_NEW_QSTR(PV_QSTR_append)},
        {"'ab' * 1 + 's'", PV_OBJ_NEW_QSTR(PV_QSTR_abs)},
        {"'zorblax' + '_name'", PV_OBJ_NEW_QSTR(run_time)},
        {"'zorblax_name_'[:-1]", PV_OBJ_NEW_QSTR(run_time)},
        {"'%s_%s' % ('zorblax', 'name')", PV_OBJ_NEW_QSTR(run_time)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(eval_obj(c.expr), c.want) << c.expr;
    }
    // Texts interned nowhere are heap strings that hash and compare like any other.
    pv_obj_t fresh = eval_obj("'tem' + str(1000)");
    ASSERT_TRUE(pv_obj_is_type(fresh, &pv_type_str));
    EXPECT_EQ(pv_obj_hash(fresh), PV_OBJ_NEW_SMALL_INT((pv_int_t)qstr_compute_hash((const uint8_t *)"tem1000", 7)));
    EXPECT_TRUE(pv_obj_str_equal(fresh, str("tem1000")));
    EXPECT_FALSE(pv_obj_str_equal(fresh, str("tem1001")));
}

TEST_F(StrCreationTest, ViewsOfAStrOutliveTheStr) {
    ASSERT_EQ(exec("import gc\n"
         "class S(str):\n"
         "    pass\n"
         "m = memoryview('abc' + str(12345))\n"
         "m2 = memoryview(S('sub' + str(777)))\n"
         "b = ('enc' + str(99)).encode()\n"
         "for r in range(6):\n"
         "    junk = [str(i) + 'x' for i in range(300)]\n"
         "    junk = None\n"
         "    gc.collect()\n"),
              "None");
    EXPECT_EQ(eval("bytes(m)"), "b'abc12345'");
    EXPECT_EQ(eval("bytes(m2)"), "b'sub777'");
    EXPECT_EQ(eval("b"), "b'enc99'");
    EXPECT_EQ(eval("m[1:3].tobytes() if hasattr(m, 'tobytes') else bytes(m[1:3])"), "b'bc'");
}

}  // namespace
}  // namespace runtime_test
