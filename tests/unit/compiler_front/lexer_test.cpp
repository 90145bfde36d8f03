// The lexer: token kinds and texts for a table of sources (line ends, indentation,
// every operator and keyword, numbers, string and bytes literals with their escapes
// and joining, f-strings), the lexical error kinds, and token positions.
#include "py/malloc.h"
#include "tests/unit/compiler_front/front_fixture.h"

namespace front_test {
namespace {

// Checks the lexer by printing its tokens and comparing them with expected text. The table tests
// fill LexCase rows and pass them to expect_tokens, which runs lex_all on each source. For
// positions, buffer ownership and malformed f-strings, a test steps the lexer or trims the printed
// text itself. Expected texts use the fixture's escaped form, so one backslash in a token appears
// as two.
class LexerTest : public FrontTest {};

struct LexCase {
    const char *source;
    const char *tokens;
};

void expect_tokens(const LexCase *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(cases[i].source);
        EXPECT_EQ(lex_all(cases[i].source), cases[i].tokens);
    }
}

TEST_F(LexerTest, LineEndsAndLayout) {
    // A missing final line end still yields NEWLINE, and a block open at the end of input yields
    // its DEDENT before END. The deeper comment opens no block, and the return from column 3 to 1
    // after it gives two DEDENTs. In the last two rows INDENT stands in place of NAME(x), and
    // DEDENT_MISMATCH in place of NEWLINE, since column 3 matches neither 5 nor 1.
    const LexCase cases[] = {
        {"", "END"},
        {"x = 1\n", "NAME(x) = INTEGER(1) NEWLINE END"},
        {"x = 1", "NAME(x) = INTEGER(1) NEWLINE END"},
        {"a\r\nb\rc\n", "NAME(a) NEWLINE NAME(b) NEWLINE NAME(c) NEWLINE END"},
        {"\n\n# only a comment\n", "NEWLINE END"},
        {"x # comment\n", "NAME(x) NEWLINE END"},
        {"x = \\\n  1\n", "NAME(x) = INTEGER(1) NEWLINE END"},
        {"f(1,\n  2)\n[\n]\n", "NAME(f) ( INTEGER(1) , INTEGER(2) ) NEWLINE [ ] NEWLINE END"},
        {"if x:\n\tpass\n", "if NAME(x) : NEWLINE INDENT pass NEWLINE DEDENT END"},
        // A tab and eight spaces reach the same column.
        {"if x:\n\ta\n        b\n", "if NAME(x) : NEWLINE INDENT NAME(a) NEWLINE NAME(b) NEWLINE DEDENT END"},
        {"if a:\n if b:\n  c\n\n   # deeper comment\nd\n",
         "if NAME(a) : NEWLINE INDENT if NAME(b) : NEWLINE INDENT NAME(c) NEWLINE DEDENT DEDENT NAME(d) NEWLINE END"},
        {"if a:\n  b", "if NAME(a) : NEWLINE INDENT NAME(b) NEWLINE DEDENT END"},
        // An indented first line and a dedent to a column never used.
        {"  x\n", "INDENT NEWLINE END"},
        {"if x:\n    a\n  b\n", "if NAME(x) : NEWLINE INDENT NAME(a) DEDENT_MISMATCH DEDENT NAME(b) NEWLINE END"},
    };
    expect_tokens(cases, PV_ARRAY_SIZE(cases));
}

TEST_F(LexerTest, OperatorsKeywordsAndNames) {
    // The input doubles as the expected output because operators print as their own spelling.
    // Spaces keep neighbours from merging, and the brackets are closed because a line end inside
    // an open one gives no NEWLINE.
    const char *ops =
        "~ < > == <= >= != | ^ & << >> + - * @ // / % ** |= ^= &= <<= >>= += -= *= @= //= /= %= **= "
        "( ) [ ] { } , : . ; = -> := ...";
    EXPECT_EQ(lex_all(ops), std::string(ops) + " NEWLINE END");
    // __debug__ is not in this list because it comes back as True; a row below covers it.
    const char *keywords =
        "False None True and as assert async await break class continue def del elif else except finally for "
        "from global if import in is lambda nonlocal not or pass raise return try while with yield";
    EXPECT_EQ(lex_all(keywords), std::string(keywords) + " NEWLINE END");

    // <<<g splits into << and <, while .. falls back to two single dots. An INVALID token does not
    // stop the lexer. A capital R is lexed as a name, not as a raw-string prefix.
    const LexCase cases[] = {
        // Longest match, and the "c" pairs that continue a token.
        {"a<<=b>>c**=d//e->f<<<g", "NAME(a) <<= NAME(b) >> NAME(c) **= NAME(d) // NAME(e) -> NAME(f) << < NAME(g) "
                                   "NEWLINE END"},
        {"a.b ..", "NAME(a) . NAME(b) . . NEWLINE END"},
        {"!x $", "INVALID NAME(x) INVALID NEWLINE END"},
        // __debug__ is a constant at optimisation level 0.
        {"__debug__", "True NEWLINE END"},
        {"iff Truee _if __x9", "NAME(iff) NAME(Truee) NAME(_if) NAME(__x9) NEWLINE END"},
        {"\xc3\xa9t\xc3\xa9 = 1", "NAME(\\xc3\\xa9t\\xc3\\xa9) = INTEGER(1) NEWLINE END"},
        {"R'x'", "NAME(R) STRING(x) NEWLINE END"},
    };
    expect_tokens(cases, PV_ARRAY_SIZE(cases));
}

// A sign directly after e stays in the number, hence 1e-5 and 1e+j, but the e in 0xe1 is a hex
// digit and the token stays an INTEGER. Letters do not end a number, as 12abc shows; the space in
// 1 .x does.
TEST_F(LexerTest, NumberTokens) {
    // The text is only collected: underscores dropped, e normalised; malformed text
    // is left for the number parser to reject.
    const LexCase cases[] = {
        {"1_000 0x_ff 0b101 0o17 0xe1", "INTEGER(1000) INTEGER(0xff) INTEGER(0b101) INTEGER(0o17) INTEGER(0xe1) "
                                        "NEWLINE END"},
        {"1.5 .5 1e5 1E-5 1.5j 2J 1.", "FLOAT_OR_IMAG(1.5) FLOAT_OR_IMAG(.5) FLOAT_OR_IMAG(1e5) FLOAT_OR_IMAG(1e-5) "
                                       "FLOAT_OR_IMAG(1.5j) FLOAT_OR_IMAG(2J) FLOAT_OR_IMAG(1.) NEWLINE END"},
        {"12abc 1.2.3 1e+j", "INTEGER(12abc) FLOAT_OR_IMAG(1.2.3) FLOAT_OR_IMAG(1e+j) NEWLINE END"},
        {"x.y1 1 .x", "NAME(x) . NAME(y1) INTEGER(1) . NAME(x) NEWLINE END"},
    };
    expect_tokens(cases, PV_ARRAY_SIZE(cases));
}

TEST_F(LexerTest, StringAndBytesLiterals) {
    const LexCase cases[] = {
        {"'a' 'b'", "STRING(ab) NEWLINE END"},
        {"'a' b'b'", "STRING(a) BYTES(b) NEWLINE END"},
        {"b'a' 'b' b'c'", "BYTES(a) STRING(b) BYTES(c) NEWLINE END"},
        {"('a'\n  \"b\")", "( STRING(ab) ) NEWLINE END"},
        {"'a'\n'b'", "STRING(a) NEWLINE STRING(b) NEWLINE END"},
        {"'a' \\\n 'b'", "STRING(ab) NEWLINE END"},
        {"u'x' ''", "STRING(x) NEWLINE END"},
        {R"('\n\t\\\'\"\a\b\f\v\r')", R"(STRING(\x0a\x09\\'"\x07\x08\x0c\x0b\x0d) NEWLINE END)"},
        {R"('\101\0\7777')", R"(STRING(A\x00\xc7\xbf7) NEWLINE END)"},
        {R"('\x41\u00e9\U0001F600')", R"(STRING(A\xc3\xa9\xf0\x9f\x98\x80) NEWLINE END)"},
        {R"(b'\x41\xff\u0041\101')", R"(BYTES(A\xff\\u0041A) NEWLINE END)"},
        {R"('\q')", R"(STRING(\\q) NEWLINE END)"},
        {"'a\\\nb'", "STRING(ab) NEWLINE END"},
        {R"(r'\n\'' rb'\x' br'a')", R"(STRING(\\n\\') BYTES(\\xa) NEWLINE END)"},
        {R"('''a''b'c''' """x"y""")", R"(STRING(a''b'cx"y) NEWLINE END)"},
        {"'''a\nb'''", R"(STRING(a\x0ab) NEWLINE END)"},
        // Errors are token kinds; the parser raises for them.
        {"'abc\n", "LONELY_STRING_OPEN NEWLINE END"},
        {"'''abc", "LONELY_STRING_OPEN END"},
        {R"(b'\400')", "INVALID NEWLINE END"},
        {R"('\x4')", "INVALID NEWLINE END"},
        {R"('\u12' 'z')", "INVALID STRING(z) NEWLINE END"},
        {R"('\U00110000')", "INVALID NEWLINE END"},
        {R"('\N{DASH}')", "raise:NotImplementedError:unicode name escapes"},
    };
    expect_tokens(cases, PV_ARRAY_SIZE(cases));
}

TEST_F(LexerTest, FStringsBecomeFormatCalls) {
    // An f-string turns into a template and a call: f'{x!r:>5}' becomes '{!r:>5}'.format((x),).
    // The arguments keep source order, so in {d[1]:{w}} the value d[1] comes before the width w,
    // as automatic field numbering needs. Plain text joined to an f-string has its braces doubled,
    // so '{' before {} gives {{{}.
    const LexCase cases[] = {
        {R"(f'{x!r:>5}')", "STRING({!r:>5}) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END"},
        {R"(f'{x=}')", "STRING(x={}) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END"},
        {R"(f'{{}}')", "STRING({{}}) . NAME(format) ( ) NEWLINE END"},
        {R"(f'{a!s}{b!r}{c!=d}')",
         "STRING({!s}{!r}{}) . NAME(format) ( ( NAME(a) ) , ( NAME(b) ) , ( NAME(c) != NAME(d) ) , ) NEWLINE END"},
        {R"(f'a{b}c{d[1]:{w}}')", "STRING(a{}c{:{}}) . NAME(format) ( ( NAME(b) ) , ( NAME(d) [ INTEGER(1) ] ) , "
                                  "( NAME(w) ) , ) NEWLINE END"},
        {R"(y = f'{x}' + z)",
         "NAME(y) = STRING({}) . NAME(format) ( ( NAME(x) ) , ) + NAME(z) NEWLINE END"},
        // Joined plain text keeps its braces literal, before and after the f-string,
        // raw or decoded from an escape.
        {R"('{' f'{x}')", "STRING({{{}) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END"},
        {R"(f'{x}' '}' r'\{' '\x7b')", R"(STRING({}}}\\{{{{) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END)"},
        {R"(f'{x}' f'{y}')", "STRING({}{}) . NAME(format) ( ( NAME(x) ) , ( NAME(y) ) , ) NEWLINE END"},
    };
    expect_tokens(cases, PV_ARRAY_SIZE(cases));
}

TEST_F(LexerTest, MalformedFStrings) {
    // A field that does not end in the literal, an empty field, a nested f-string.
    const LexCase cases[] = {
        {R"(f'{x')", "MALFORMED_FSTRING"},
        {R"(f'{x' + 1)", "MALFORMED_FSTRING"},
        {"f'''{x\n}'''", "STRING({}) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END"},
        {"f'{x\n}'", "MALFORMED_FSTRING"},
        {R"(f'{ }')", "MALFORMED_FSTRING"},
        {R"(f'{=}')", "MALFORMED_FSTRING"},
        {R"(f'{f"{x}"}')", "STRING({}) . NAME(format) ( ( MALFORMED_FSTRING"},
    };
    for (const LexCase &c : cases) {
        SCOPED_TRACE(c.source);
        std::string tokens = lex_all(c.source);
        size_t at = tokens.find("MALFORMED_FSTRING");
        // Only the output up to the error kind is compared, as later tokens come from whatever
        // text is left; 17 is the length of MALFORMED_FSTRING. Rows without the error are compared
        // whole.
        EXPECT_EQ(at == std::string::npos ? tokens : tokens.substr(0, at + 17), c.tokens);
    }
    // What follows a malformed f-string on its line is lexed as ordinary input.
    EXPECT_EQ(lex_all("f'{x'\ny"), "MALFORMED_FSTRING LONELY_STRING_OPEN NEWLINE NAME(y) NEWLINE END");
}

TEST_F(LexerTest, TokenPositions) {
    std::string src = "a = 1\nif x:\n\tpass\n  # c\n(b,\n c)\n";
    struct Pos {
        size_t line, column;
        const char *token;
    };
    const Pos expected[] = {
        {1, 1, "NAME(a)"}, {1, 3, "="},      {1, 5, "INTEGER(1)"}, {1, 6, "NEWLINE"}, {2, 1, "if"},
        {2, 4, "NAME(x)"}, {2, 5, ":"},      {2, 6, "NEWLINE"},    {3, 9, "INDENT"},  {3, 9, "pass"},
        {3, 13, "NEWLINE"}, {5, 1, "DEDENT"}, {5, 1, "("},          {5, 2, "NAME(b)"}, {5, 3, ","},
        {6, 2, "NAME(c)"}, {6, 3, ")"},      {6, 4, "NEWLINE"},    {7, 1, "END"},
    };
    void *exc = memory_test::raised_by([&] {
        pv_lexer_t *lex = new_lexer(src);
        for (const Pos &p : expected) {
            SCOPED_TRACE(p.token);
            EXPECT_EQ(token_text(lex), p.token);
            EXPECT_EQ(lex->tok_line, p.line);
            EXPECT_EQ(lex->tok_column, p.column);
            pv_lexer_to_next(lex);
        }
        pv_lexer_free(lex);
    });
    EXPECT_EQ(exc, nullptr);
}

TEST_F(LexerTest, ReaderOwnershipAndDeepIndentation) {
    // A buffer handed over to the reader is freed with the lexer.
    const char text[] = "x\n";
    char *owned = (char *)m_malloc(sizeof(text));
    memcpy(owned, text, sizeof(text));
    // The length 2 leaves out the terminating zero, while the last argument gives the full 3
    // allocated bytes; being nonzero, it hands the buffer over.
    pv_lexer_t *lex = pv_lexer_new_from_str_len(qstr_from_str("t"), owned, sizeof(text) - 1, sizeof(text));
    EXPECT_EQ(token_text(lex), "NAME(x)");
    // The 3 bytes asked for occupy 16 on the heap. A size of 0 after the free shows that the lexer
    // released them; the pointer is looked up, not read.
    EXPECT_EQ(gc_nbytes(owned), 16u);
    pv_lexer_free(lex);
    EXPECT_EQ(gc_nbytes(owned), 0u);

    // Indentation is recorded in 16 bits: a deeper one is refused, not truncated.
    std::string deep = "if x:\n" + std::string(70000, ' ') + "y\n";
    // Cut to 16 bits, 70000 would become 4464 and pass as a normal indentation. The refusal prints
    // as INVALID where NEWLINE and INDENT would stand.
    EXPECT_EQ(lex_all(deep), "if NAME(x) : INVALID NAME(y) NEWLINE END");
    // Many levels grow the indentation stack.
    std::string nested;
    for (int i = 0; i < 30; i++) {
        nested += std::string(i, ' ') + "if x:\n";
    }
    nested += std::string(30, ' ') + "y\n";
    std::string tokens = lex_all(nested);
    size_t indents = 0, dedents = 0;
    for (size_t pos = 0; (pos = tokens.find(" INDENT", pos)) != std::string::npos; pos += 7) {
        indents += 1;
    }
    // The trailing space keeps DEDENT_MISMATCH out of the count. The step is 7 for an 8-character
    // pattern because that space also begins the next match; a step of 8 would miss every second
    // DEDENT in a run.
    for (size_t pos = 0; (pos = tokens.find(" DEDENT ", pos)) != std::string::npos; pos += 7) {
        dedents += 1;
    }
    EXPECT_EQ(indents, 30u);
    EXPECT_EQ(dedents, 30u);
    EXPECT_EQ(tokens.find("DEDENT_MISMATCH"), std::string::npos);
}

}  // namespace
}  // namespace front_test
