// The friendly REPL's language helpers: when a statement needs more lines, and what
// Tab completes or lists.
#include <gtest/gtest.h>

#include <string>

#include "py/objmodule.h"
#include "shared/runtime/repl.h"
#include "tests/unit/runtime/runtime_fixture.h"

namespace {

TEST(ContinueWithInputTest, FollowsBracketsQuotesAndCompoundStatements) {
    struct Case {
        const char *text;
        bool more;
    };
    const Case cases[] = {
        {"", false},
        {"1+1", false},
        {"if x:", true},
        {"if x:\n    y", true},
        {"if x:\n    y\n", false},  // the empty line ends it
        {"if(x):", true},
        {"iffy = 1", false},
        {"format = 1", false},
        {"@decorator", true},
        {"async def f():", true},
        {"class A:", true},
        {"while 1:", true},
        {"for i in x:", true},
        {"try:", true},
        {"with a:", true},
        {"def f():", true},
        {"(1,", true},
        {"[1,", true},
        {"{1:", true},
        {"f(1)", false},
        {"x = ')' + '('", false},
        {"x = '(' + (", true},
        {"f('", false},  // an open single quote is an error, not a reason to wait
        {"\"\"\"abc", true},
        {"\"\"\"abc\"\"\"", false},
        {"'''a\nb", true},
        {"'''a \" b'''", false},
        {"x = \"it's\"", false},
        {"x = 'a\\''", false},
        {"x = 'a\\\\'", false},
        {"x = 'abc'''", false},
        {"x = \"\"\"it's \\\"\"\" still", true},
        {"x = 1 + \\", true},
        {"if x:\\", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pv_repl_continue_with_input(c.text), c.more) << c.text;
    }
}

class AutocompleteTest : public runtime_test::RuntimeTest {
protected:
    // What completing `text` gives: the added bytes, "<list>" + what was printed, or "".
    std::string complete(const std::string &text) {
        std::string printed;
        pv_print_t print = {&printed, runtime_test::append_to_string};
        const char *completion = nullptr;
        int n = pv_repl_autocomplete(text.data(), text.size(), &print, &completion);
        if (n < 0) {
            return "<list>" + printed;
        }
        return n == 0 ? std::string() : std::string(completion, static_cast<size_t>(n));
    }
    void global(const char *name, pv_obj_t value) { pv_store_global(qstr_from_str(name), value); }
};

TEST_F(AutocompleteTest, CompletesNamesAndAttributes) {
    global("sys", PV_OBJ_FROM_PTR(&pv_module_sys));
    global("zq_value", PV_OBJ_NEW_SMALL_INT(1));
    struct Case {
        const char *text;
        const char *completion;
    };
    const Case cases[] = {
        {"pri", "nt"},            // a builtin
        {"x = pri", "nt"},        // the word at the end counts
        {"zq_v", "alue"},         // a global of __main__
        {"zq_value", ""},         // already complete
        {"sys.pl", "atform"},     // an attribute
        {"sys.pa", "th"},         // one the module makes up on demand
        {"sys.ve", "rsion"},      // version and version_info share "version"
        {"sys.implementation.na", "me"},  // attributes of attributes
        {"nosuch.x", ""},         // the base does not exist
        {"zq_value.zzz", ""},     // nothing matches
        {"zzz", ""},
        {"imp", "ort "},          // the keyword, with nothing else to offer
        {"import", " "},
        {"x = imp", ""},          // only at the start of the line
        {"import sy", "s"},       // built-in module names after "import "
    };
    for (const Case &c : cases) {
        EXPECT_EQ(complete(c.text), c.completion) << c.text;
    }
}

TEST_F(AutocompleteTest, ListsCandidatesInColumns) {
    // Three names of 15 characters: after each, at least two spaces lead to the next
    // 16-column stop, and a line holds at most 64 characters.
    global("zq_fifteen_aaaa", PV_OBJ_NEW_SMALL_INT(1));
    global("zq_fifteen_bbbb", PV_OBJ_NEW_SMALL_INT(2));
    global("zq_fifteen_cccc", PV_OBJ_NEW_SMALL_INT(3));
    global("zq_x", PV_OBJ_NEW_SMALL_INT(4));
    EXPECT_EQ(complete("zq_"), "<list>\nzq_fifteen_aaaa" + std::string(17, ' ') + "zq_fifteen_bbbb" +
                                   "\nzq_fifteen_cccc" + std::string(17, ' ') + "zq_x\n");
    // A common prefix longer than the word is completed instead of listed.
    EXPECT_EQ(complete("zq_f"), "ifteen_");
}

TEST_F(AutocompleteTest, WithoutAPrefixUnderscoreNamesAreLeftOut) {
    global("sys", PV_OBJ_FROM_PTR(&pv_module_sys));
    std::string listed = complete("sys.");
    EXPECT_EQ(listed.rfind("<list>\n", 0), 0u) << listed;
    EXPECT_NE(listed.find("platform"), std::string::npos);
    EXPECT_EQ(listed.find("__"), std::string::npos) << listed;
}

}  // namespace
