// The line editor driven byte by byte: what each key does to the buffer and exactly
// what it sends to the terminal; UTF-8 input (including stray bytes), the history,
// automatic indentation and Tab.
#include <gtest/gtest.h>

#include "py/pvstate.h"
#include "tests/unit/readline/editor_fixture.h"

namespace readline_test {
namespace {

// The tests share one cycle: start() opens a new line, if wanted below earlier ones, type() feeds
// it bytes and returns a result code, text() reads the buffer and take_output() hands over what
// was sent since it was last called. Output that isn't taken adds up, so one check may cover
// several keys. History tests first finish lines through enter(). Indentation tests add a newline
// to the buffer and pass text() back to start(), so that one statement goes on over several lines.
struct EditCase {
    const char *name;
    std::string keys;
    std::string text;    // the buffer afterwards
    std::string output;  // everything sent after the prompt
};

class EditingTest : public EditorTest {};

TEST_F(EditingTest, KeysEditTheLineAndRedrawIt) {
    // Inserting sends the new text and the rest of the line, then steps back over that rest: "ac",
    // left, "b" gives "ac\b" and then "bc\b". Moves of up to four columns back are single \b
    // bytes, longer ones use the escape form, as for the six columns of "abcdef". Literals are
    // split after a hex escape because "\x01a" would be read as one escape.
    const EditCase cases[] = {
        {"typing echoes", "ab", "ab", "ab"},
        {"insert in the middle", "ac" + LEFT + "b", "abc", "ac\b" "bc\b"},
        {"left, left, right", "abc" + LEFT + LEFT + RIGHT + "X", "abXc", "abc\b\b" "b" "Xc\b"},
        {"backspace at the end", "abc\x7f", "ab", "abc\b" + ERASE_TO_END},
        {"backspace (8) in the middle", "abc" + LEFT + "\b", "ac", "abc\b" "\b" + ERASE_TO_END + "c\b"},
        {"four spaces go at once", "    \x7f", "", "    \b\b\b\b" + ERASE_TO_END},
        {"three spaces go one by one", "   \x7f", "  ", "   \b" + ERASE_TO_END},
        {"six spaces lose four", "      \x7f", "  ", "      \b\b\b\b" + ERASE_TO_END},
        {"indentation rule needs only spaces", "  a \x7f", "  a", "  a \b" + ERASE_TO_END},
        {"Ctrl-A goes home", "bc\x01" "a", "abc", "bc\b\b" "abc\b\b"},
        {"Ctrl-E goes to the end", "ab\x01\x05" "c", "abc", "ab\b\b" "ab" "c"},
        {"long moves use ESC [ n D", "abcdef\x01", "abcdef", "abcdef\x1b[6D"},
        {"delete under the cursor", "abc" + HOME + DELETE, "bc", "abc\b\b\b" + ERASE_TO_END + "bc\b\b"},
        {"delete at the end does nothing", "ab" + DELETE, "ab", "ab"},
        {"Ctrl-L clears and redraws", "ab" + LEFT + "\x0c", "ab", "ab\b" "\x1b[;H\x1b[2J>>> a" "b\b"},
        {"unknown sequences are swallowed", "\x1b[Z\x1bxa\x1b[5~", "a", "a"},
        {"other control bytes are ignored", std::string("\x06\x07\x0a\x0b\x0e\x15\x17\x1f", 8), "", ""},
        {"left stops at the start of the line", LEFT + "a", "a", "a"},
        {"right stops at the end", "a" + RIGHT, "a", "a"},
    };
    for (const EditCase &c : cases) {
        start();
        EXPECT_EQ(type(c.keys), READLINE_CONTINUE) << c.name;
        EXPECT_EQ(text(), c.text) << c.name;
        EXPECT_EQ(take_output(), c.output) << c.name;
    }
}

TEST_F(EditingTest, EveryHomeAndEndSequence) {
    const std::string homes[] = {HOME, "\x1b[1~", "\x1b[7~", "\x1bOH", "\x01"};
    const std::string ends[] = {END, "\x1b[4~", "\x1b[8~", "\x1bOF", "\x05"};
    for (const std::string &home : homes) {
        for (const std::string &end : ends) {
            start();
            type("ab" + home + "X" + end + "Y");
            EXPECT_EQ(text(), "XabY");
            // Home goes back two columns, X is inserted before "ab", and End moves right by
            // sending "ab" again instead of a cursor sequence.
            EXPECT_EQ(take_output(), "ab\b\b" "Xab\b\b" "ab" "Y");
        }
    }
}

TEST_F(EditingTest, EnterEndsTheLine) {
    start();
    EXPECT_EQ(type("ab\r"), 0);
    EXPECT_EQ(text(), "ab");
    EXPECT_EQ(take_output(), "ab\r\n");
}

TEST_F(EditingTest, ControlCodesOnAnEmptyLineEndIt) {
    struct Case {
        std::string typed;
        char key;
        int result;
    };
    // A code that ends the line is returned as it is: Ctrl-C gives 3. Ctrl-A and Ctrl-E do this
    // only on an empty line; with text they move the cursor.
    const Case cases[] = {
        {"", '\x01', 1}, {"", '\x02', 2}, {"", '\x03', 3}, {"", '\x04', 4}, {"", '\x05', 5},
        // On a line with text only Ctrl-C ends it; Ctrl-B and Ctrl-D do nothing.
        {"x", '\x03', 3}, {"x", '\x02', READLINE_CONTINUE}, {"x", '\x04', READLINE_CONTINUE},
    };
    for (const Case &c : cases) {
        start();
        type(c.typed);
        EXPECT_EQ(type(std::string(1, c.key)), c.result) << "typed '" << c.typed << "' key " << int(c.key);
        EXPECT_EQ(text(), c.typed);
    }
}

TEST_F(EditingTest, EarlierLinesAreNeverTouched) {
    // "x = (1,\n" gets no indentation: the current line starts empty.
    start("x = (1,\n", "... ");
    // Home is sent as HOME and not as \x01, since Ctrl-A on an empty line would end it with 1.
    EXPECT_EQ(type("\x7f" + LEFT + HOME + DELETE), READLINE_CONTINUE);
    EXPECT_EQ(text(), "x = (1,\n");
    EXPECT_EQ(take_output(), "");
    // Ctrl-D on the empty continuation line ends it.
    EXPECT_EQ(type("\x04"), 4);
}

// ---- UTF-8 ---------------------------------------------------------------------------

TEST_F(EditingTest, Utf8CharactersAreShownWhenComplete) {
    start();
    // A lead byte is held back: \xc3 announces two bytes, \xe2 three, and nothing is echoed until
    // the last of them arrives. The terminal thus never receives half a character.
    type("\xc3");
    EXPECT_EQ(take_output(), "");
    type("\xa9");
    EXPECT_EQ(take_output(), "\xc3\xa9");
    type("\xe2\x82");
    EXPECT_EQ(take_output(), "");
    type("\xac");
    EXPECT_EQ(take_output(), "\xe2\x82\xac");
    EXPECT_EQ(text(), "\xc3\xa9\xe2\x82\xac");
}

TEST_F(EditingTest, CursorMovesByCharacters) {
    const std::string e_acute = "\xc3\xa9";
    // The character takes two bytes but one column, so one \b crosses it. In the delete case Home
    // passes two characters and therefore sends two \b for three bytes.
    const EditCase cases[] = {
        {"backspace removes the whole character", "a" + e_acute + "\x7f", "a", "a" + e_acute + "\b" + ERASE_TO_END},
        {"left steps over the whole character", e_acute + LEFT + "x", "x" + e_acute, e_acute + "\b" + "x" + e_acute + "\b"},
        {"right sends the whole character", e_acute + HOME + RIGHT + "x", e_acute + "x", e_acute + "\b" + e_acute + "x"},
        {"delete removes the whole character", e_acute + "b" + HOME + DELETE, "b",
         e_acute + "b\b\b" + ERASE_TO_END + "b\b"},
        {"home counts columns, not bytes", e_acute + e_acute + HOME, e_acute + e_acute, e_acute + e_acute + "\b\b"},
        {"insert before a character", e_acute + LEFT + "\xe2\x82\xac", "\xe2\x82\xac" + e_acute,
         e_acute + "\b" + "\xe2\x82\xac" + e_acute + "\b"},
    };
    for (const EditCase &c : cases) {
        start();
        type(c.keys);
        EXPECT_EQ(text(), c.text) << c.name;
        EXPECT_EQ(take_output(), c.output) << c.name;
    }
}

TEST_F(EditingTest, StrayUtf8BytesNeverReachPastTheLine) {
    const std::string e_acute = "\xc3\xa9";
    // A continuation byte with no lead byte waiting is dropped, and so is a started character when
    // another key interrupts it. In the last case two of three bytes are waiting when left
    // arrives; they vanish, the cursor steps over "x" alone and "y" goes in front of it.
    const EditCase cases[] = {
        {"continuation byte on an empty line", "\xa9", "", ""},
        {"continuation byte at the end", "a\xa9" "b", "ab", "ab"},
        {"continuation byte before a character", e_acute + HOME + "\xa9", e_acute, e_acute + "\b"},
        {"one continuation byte too many", "\xc3\xa9\xa9", e_acute, e_acute},
        {"a lead byte cut short by another key", "\xc3" "a", "a", "a"},
        {"a lead byte cut short by an arrow", "x\xe2\x82" + LEFT + "y", "yx", "x\b" "yx\b"},
    };
    for (const EditCase &c : cases) {
        start();
        type(c.keys);
        EXPECT_EQ(text(), c.text) << c.name;
        EXPECT_EQ(take_output(), c.output) << c.name;
    }
    // Below the current line lies an earlier one: a stray byte and a backspace leave it be.
    start("if x:\n", "... ");
    // The line begins with four automatic spaces. The first backspace removes them all, the stray
    // byte is dropped, and the last two backspaces must stop at the start of the current line,
    // before the newline.
    type("\x7f\xa9\x7f\x7f");
    EXPECT_EQ(text(), "if x:\n");
}

// ---- history -------------------------------------------------------------------------

class HistoryTest : public EditorTest {};

TEST_F(HistoryTest, UpOnAnEmptyHistoryDoesNothing) {
    start();
    type(UP);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(take_output(), "");
}

TEST_F(HistoryTest, UpAndDownWalkTheEntries) {
    enter("first");
    enter("second");
    start();
    type(UP);
    EXPECT_EQ(text(), "second");
    EXPECT_EQ(take_output(), "second");
    type(UP);
    EXPECT_EQ(text(), "first");
    // Replacing a line moves back over it, six columns for "second", and erases the rest because
    // the new text is shorter.
    EXPECT_EQ(take_output(), "\x1b[6D" + ERASE_TO_END + "first");
    type(UP);  // nothing older
    EXPECT_EQ(text(), "first");
    type(DOWN);
    EXPECT_EQ(text(), "second");
    type(DOWN);  // back to the user's own (now empty) line
    EXPECT_EQ(text(), "");
    // This covers three keys: the Up with nothing older sends nothing, the first Down overwrites
    // "first" with the longer "second" and needs no erase, and the second Down goes back six
    // columns and erases.
    EXPECT_EQ(take_output(), "\x1b[5D" "second" "\x1b[6D" + ERASE_TO_END);
    type(DOWN);
    EXPECT_EQ(text(), "");
}

TEST_F(HistoryTest, KeepsEightDistinctEntriesNewestFirst) {
    // Of the eleven lines the repeated "l2" and the empty one are not stored. That leaves nine for
    // eight places, so "l1", the oldest, drops out.
    for (const char *line : {"l1", "l2", "l2", "", "l3", "l4", "l5", "l6", "l7", "l8", "l9"}) {
        enter(line);
    }
    const char **hist = PV_STATE_VM(readline_hist);
    const char *expected[] = {"l9", "l8", "l7", "l6", "l5", "l4", "l3", "l2"};
    for (int i = 0; i < 8; i++) {
        ASSERT_NE(hist[i], nullptr);
        EXPECT_STREQ(hist[i], expected[i]);
    }
    start();
    type(UP + UP + UP + UP + UP + UP + UP + UP + UP);
    EXPECT_EQ(text(), "l2");
}

TEST_F(HistoryTest, OnlyTheCurrentLineIsStoredAndAPhaseStartsEmpty) {
    start("if x:\n", "... ");
    type("y\r");
    EXPECT_STREQ(PV_STATE_VM(readline_hist)[0], "    y");
    readline_push_history("    y");  // equal to the newest: not stored again
    EXPECT_EQ(PV_STATE_VM(readline_hist)[1], nullptr);
    readline_init0();
    EXPECT_EQ(PV_STATE_VM(readline_hist)[0], nullptr);
}

// ---- automatic indentation ---------------------------------------------------------

class AutoIndentTest : public EditorTest {};

TEST_F(AutoIndentTest, ContinuationLinesAreIndented) {
    struct Case {
        const char *earlier;
        const char *indent;
    };
    // Leading spaces of the last line count in whole levels of four, and a colon at its end adds
    // one: "    if y:" has one level and gets eight spaces. An open bracket adds none.
    const Case cases[] = {
        {"if x:\n", "    "},
        {"if x:\n    if y:\n", "        "},
        {"def f():\n    return 1\n", "    "},
        {"if x:\n     y\n", "    "},            // five spaces: one level
        {"for i in x:\n    a\n    \n", "    "},  // one blank line keeps the level
        {"for i in x:\n    a\n    \n    \n", ""}, // two blank lines close the block
        {"for i in x:\n    a\n\n", ""},          // an empty last line: no leading spaces
        {"x = (1,\n", ""},
        {"x\n", ""},
    };
    for (const Case &c : cases) {
        vstr_reset(&line_);
        start(c.earlier, "... ", true);
        EXPECT_EQ(text(), std::string(c.earlier) + c.indent) << c.earlier;
        EXPECT_EQ(take_output(), std::string("... ") + c.indent) << c.earlier;
    }
}

TEST_F(AutoIndentTest, PastedIndentationReplacesTheAutomaticOne) {
    start("if x:\n", "... ");
    type("    pass");
    EXPECT_EQ(text(), "if x:\n    pass");
    // The first space typed after indenting cuts the four spaces down to one, which takes three
    // \b. The next three spaces and "pass" are echoed as typed, so pasted code isn't indented
    // twice.
    EXPECT_EQ(take_output(), "\b\b\b" "   pass");
    // Automatic indentation stays off for the rest of the statement.
    vstr_add_byte(&line_, '\n');
    start(text(), "... ", false, false);
    // If indentation were still on, this line would get four spaces, since the one above it is
    // indented by one level.
    EXPECT_EQ(text(), "if x:\n    pass\n");
}

TEST_F(AutoIndentTest, TabRightAfterIndentingTurnsItOff) {
    start("if x:\n", "... ");
    type("\t");
    EXPECT_EQ(text(), "if x:\n    ");
    // Tab keeps the four spaces here; it neither sends anything nor adds four more, as it does
    // after other whitespace.
    EXPECT_EQ(take_output(), "");
    type("y\r");
    vstr_add_byte(&line_, '\n');
    start(text(), "... ", false, false);
    EXPECT_EQ(text(), "if x:\n    y\n");
}

TEST_F(AutoIndentTest, OtherKeysKeepItAndBackspaceRemovesALevel) {
    start("if x:\n", "... ");
    type("\x7f");
    // Backspace takes the whole level at once and, unlike a space or Tab, leaves indentation on
    // for the next line.
    EXPECT_EQ(text(), "if x:\n");
    EXPECT_EQ(take_output(), "\b\b\b\b" + ERASE_TO_END);
    type("y\r");
    vstr_add_byte(&line_, '\n');
    start(text(), "... ", false, false);
    EXPECT_EQ(text(), "if x:\ny\n");  // still on: nothing to indent after "y"
    vstr_reset(&line_);
    start("while 1:\n", "... ");
    type("  ");  // the first space after indenting is special, the second is not
    EXPECT_EQ(text(), "while 1:\n  ");
}

// ---- Tab -------------------------------------------------------------------------------

class TabTest : public EditorTest {};

TEST_F(TabTest, AfterWhitespaceInsertsFourSpaces) {
    start();
    type("a \t");
    EXPECT_EQ(text(), "a     ");
    EXPECT_EQ(take_output(), "a " "    ");
}

TEST_F(TabTest, CompletesNames) {
    start();
    type("pri\t");
    EXPECT_EQ(text(), "print");
    EXPECT_EQ(take_output(), "pri" "nt");
    start();
    type("ab" + LEFT + "im\t");
    EXPECT_EQ(text(), "aimb");  // "aim": nothing to complete
    start();
    type("imp\t");
    EXPECT_EQ(text(), "import ");
}

TEST_F(TabTest, ListsCandidatesAndRedrawsTheLine) {
    pv_store_global(qstr_from_str("alpha_one"), PV_OBJ_NEW_SMALL_INT(1));
    pv_store_global(qstr_from_str("alpha_two"), PV_OBJ_NEW_SMALL_INT(2));
    start();
    // The cursor stands before "1", so the word is "al". It matches the built-in "all" and both
    // globals, which share no longer prefix, so they are listed instead of completed.
    type("al1" + LEFT + "\t");
    EXPECT_EQ(text(), "al1");
    // Names are padded to columns of 16: 3 + 13 for "all", 9 + 7 for "alpha_one". Then the prompt
    // and the line are sent again, with one \b to put the cursor back before the "1".
    EXPECT_EQ(take_output(), "al1\b" "\r\nall" + std::string(13, ' ') + "alpha_one" + std::string(7, ' ') +
                                 "alpha_two\r\n" ">>> al" "1\b");
}

}  // namespace
}  // namespace readline_test
