// The parser: tree shapes for a table of sources (compact nodes, dropped
// parentheses and lonely constants, folded logic, arithmetic and tuples, const()),
// the three input modes, the error texts and their lines, and trees that survive
// garbage collections while they are built.
#include <string.h>

#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "tests/unit/compiler_front/front_fixture.h"

namespace front_test {
namespace {

// Sources are turned into trees by parse_dump, whose string is compared with an expected one, so
// shapes and errors share one kind of table. In that string a rule is "(name child ...)", "_" is
// an empty child, "<...>" holds a token, and a leading "#" marks a constant kept as an object
// rather than inside the node. A source that raises gives "raise:type:message@line" instead.
// NodeQueries and the two tests that parse random or large sources call pv_parse themselves,
// because they need the tree or the exception object, not its text.
class ParseTest : public FrontTest {};

// The expected text may be a tree or a "raise:" line; nothing else tells the two kinds of case
// apart. The source is a C string, so a zero byte would end it early.
struct ParseCase {
    const char *source;
    const char *tree;
};

// Mismatches are reported with EXPECT, so one bad case does not hide those after it. The kind
// defaults to file input; the other modes must be passed explicitly, since the same source can be
// valid in one mode and refused in another.
void expect_trees(const ParseCase *cases, size_t n, pv_parse_input_kind_t kind = PV_PARSE_FILE_INPUT) {
    for (size_t i = 0; i < n; i++) {
        // Without the trace a failure would show two trees but not which source made them.
        SCOPED_TRACE(cases[i].source);
        EXPECT_EQ(parse_dump(cases[i].source, kind), cases[i].tree);
    }
}

// An optional part that is absent still takes its place as "_", so children keep fixed positions:
// "x" gives (expr_stmt x _) and "x = 1" gives (expr_stmt x 1). Code that reads a node by index
// depends on this. Operators stay between their operands, so "a < b < c" becomes five children: a,
// the token, b, the token, c.
TEST_F(ParseTest, CompactNodes) {
    const ParseCase cases[] = {
        {"", "(file_input _)"},
        {"\n\n", "<NEWLINE>"},
        // One statement is the root itself; nodes exist only where a rule has more
        // than one part.
        {"x\n", "(expr_stmt x _)"},
        {"x = 1\ny = 2\n", "(file_input_2 (expr_stmt x 1) (expr_stmt y 2))"},
        {"a, b = b, a\n", "(expr_stmt (testlist_star_expr a b) (testlist_star_expr b a))"},
        {"a = b = c\n", "(expr_stmt a (expr_stmt_assign_list b c))"},
        {"a += 1\n", "(expr_stmt a (expr_stmt_augassign <+=> 1))"},
        {"a: int = 1\n", "(expr_stmt a (annassign int 1))"},
        {"x = a < b < c\n", "(expr_stmt x (comparison a <<> b <<> c))"},
        {"x = a not in b is not c is d\n",
         "(expr_stmt x (comparison a (comp_op_not_in) b (comp_op_is (comp_op_is_not)) c (comp_op_is _) d))"},
        {"x = 1 if y else 2\n", "(expr_stmt x (test_if_expr 1 (test_if_else y 2)))"},
        {"f(a, *b, c=1, **d)\n",
         "(expr_stmt (atom_expr_normal f (trailer_paren (arglist a (arglist_star b) (argument c 1) "
         "(arglist_dbl_star d)))) _)"},
        {"a.b[c](d)\n",
         "(expr_stmt (atom_expr_normal a (atom_expr_trailers (trailer_period b) (trailer_bracket c) "
         "(trailer_paren d))) _)"},
        {"x[1:2, ::3]\n",
         "(expr_stmt (atom_expr_normal x (trailer_bracket (subscriptlist (subscript_2 1 (subscript_3 2)) "
         "(subscript_3 (subscript_3c 3))))) _)"},
        {"x = [i for i in y if i]\n",
         "(expr_stmt x (atom_bracket (testlist_comp i (comp_for i y (comp_if i _) _))))"},
        {"x = {1: 2, 3: 4}\n",
         "(expr_stmt x (atom_brace (dictorsetmaker (dictorsetmaker_item 1 2) "
         "(dictorsetmaker_list (dictorsetmaker_item 3 4)))))"},
        {"f = lambda x: x\n", "(expr_stmt f (lambdef x x _))"},
        {"if (n := 10) > 5: pass\n", "(if_stmt (comparison (namedexpr_test n 10) <>> 5) (pass_stmt) _ _)"},
        {"def f(a, b=1, *c, d, **e): pass\n",
         "(funcdef f (typedargslist a (typedargslist_name b _ 1) (typedargslist_star (tfpdef c _)) d "
         "(typedargslist_dbl_star e _)) _ (pass_stmt) _)"},
        {"@a.b(1)\ndef f(): pass\n",
         "(decorated (decorator (dotted_name a b) (trailer_paren 1)) (funcdef f _ _ (pass_stmt) _))"},
        {"class A(B): pass\n", "(classdef A B (pass_stmt) _)"},
        {"from . import (a as b, c)\n",
         "(import_from <.> (import_as_names (import_as_name a b) (import_as_name c _)))"},
        {"import a.b as c, d\n", "(import_name (dotted_as_names (dotted_as_name (dotted_name a b) c) d))"},
        {"try:\n  a\nexcept E as e:\n  b\nelse:\n  c\nfinally:\n  d\n",
         "(try_stmt (expr_stmt a _) (try_stmt_except_and_more (try_stmt_except (try_stmt_as_name E e) "
         "(expr_stmt b _)) (expr_stmt c _) (try_stmt_finally (expr_stmt d _))))"},
        {"while x:\n  a\n  b\n", "(while_stmt x (suite_block_stmts (expr_stmt a _) (expr_stmt b _)) _)"},
        // __debug__ is a constant, so assigning it is left for the compiler to refuse.
        {"__debug__ = 1\n", "(expr_stmt <True> 1)"},
    };
    // The default file mode matters for the first case: an empty source is a valid file, while the
    // single and eval modes refuse it in InputModes.
    expect_trees(cases, PV_ARRAY_SIZE(cases));
}

// A tuple becomes one constant only if its items are constants: (1, 2) folds, (1, x) keeps its
// testlist_comp. Lists keep their node even with constant items, because evaluating a list display
// has to make a new list. The trailing comma has to survive as well: "[x]" holds x directly, while
// "[x,]" holds a testlist_comp with one item, just as "(x)" and "(x,)" differ.
TEST_F(ParseTest, ParenthesesTuplesAndLonelyConstants) {
    const ParseCase cases[] = {
        {"(x)\n", "(expr_stmt x _)"},
        {"a = ((x))\n", "(expr_stmt a x)"},
        {"a = ()\n", "(expr_stmt a (atom_paren _))"},
        {"a = (1,)\n", "(expr_stmt a #(1,))"},
        {"a = (1, 2)\n", "(expr_stmt a #(1, 2))"},
        {"a = (1, 2, 3,)\n", "(expr_stmt a #(1, 2, 3))"},
        {"a = (1, (), 'x', None, ...)\n", "(expr_stmt a #(1, (), 'x', None, Ellipsis))"},
        {"a = (1, x)\n", "(expr_stmt a (atom_paren (testlist_comp 1 x)))"},
        {"a = (x, 1, 2)\n", "(expr_stmt a (atom_paren (testlist_comp x 1 2)))"},
        {"a = (x,)\n", "(expr_stmt a (atom_paren (testlist_comp x)))"},
        {"a = (x for x in y)\n", "(expr_stmt a (atom_paren (testlist_comp x (comp_for x y _ _))))"},
        {"a = [1, 2, 3]\n", "(expr_stmt a (atom_bracket (testlist_comp 1 2 3)))"},
        {"a = [x]\n", "(expr_stmt a (atom_bracket x))"},
        {"a = [x,]\n", "(expr_stmt a (atom_bracket (testlist_comp x)))"},
        {"a = 1, 2\n", "(expr_stmt a #(1, 2))"},
        {"x[1, 2]\n", "(expr_stmt (atom_expr_normal x (trailer_bracket #(1, 2))) _)"},
        {"return 1, 2\n", "(return_stmt #(1, 2))"},
        // Lonely constants (doc strings) vanish; other bare expressions stay.
        {"'doc'\n", "(pass_stmt)"},
        {"1\n...\n(1, 2)\nx\n", "(file_input_2 (pass_stmt) (pass_stmt) (pass_stmt) (expr_stmt x _))"},
        {"def f():\n    '''doc'''\n    return 1\n",
         "(funcdef f _ _ (suite_block_stmts (pass_stmt) (return_stmt 1)) _)"},
    };
    // A dropped constant leaves a pass_stmt in its place, so the statement count does not change:
    // the four lines "1", "...", "(1, 2)" and "x" still give four children.
    expect_trees(cases, PV_ARRAY_SIZE(cases));
}

// In a logical chain, constants that cannot decide the result are dropped from the front and the
// first deciding one ends the chain. For "0 or '' or y or 1 or z", 0 and '' go, y stays, 1 ends it
// and z goes, leaving (or_test y 1). A false constant at the end, as in "y or 0", must stay
// because it is the result when y is false. Integer division rounds down: 7 // -2 is -4, so 7 % -2
// is 7 - 8 = -1.
TEST_F(ParseTest, ConstantFolding) {
    const ParseCase cases[] = {
        {"x = 1 or y\n", "(expr_stmt x 1)"},
        {"x = 0 and y\n", "(expr_stmt x 0)"},
        {"x = 0 or y\n", "(expr_stmt x y)"},
        {"x = y or 0\n", "(expr_stmt x (or_test y 0))"},
        {"x = 0 or '' or y or 1 or z\n", "(expr_stmt x (or_test y 1))"},
        {"x = 1 and y and 0 and z\n", "(expr_stmt x (and_test y 0))"},
        {"x = not 0\n", "(expr_stmt x <True>)"},
        {"x = not (1, 2)\n", "(expr_stmt x <False>)"},
        {"x = not x\n", "(expr_stmt x (not_test_2 x))"},
        {"x = 1 + 2 * 3 - 4\n", "(expr_stmt x 3)"},
        {"x = 3 | 4 ^ 1 & 7\n", "(expr_stmt x 7)"},
        {"x = 1 << 4 >> 1\n", "(expr_stmt x 8)"},
        {"x = 7 // -2, 7 % -2, -7 // 2, -7 % 2\n", "(expr_stmt x #(-4, -1, -4, 1))"},
        {"x = -1, +2, ~5, --3\n", "(expr_stmt x #(-1, 2, -6, 3))"},
        {"x = 2 ** 10, 2 ** 0, (-1) ** 7\n", "(expr_stmt x #(1024, 1, -1))"},
        {"x = -2 ** 2\n", "(expr_stmt x -4)"},
        {"x = 1073741823 + 0\n", "(expr_stmt x 1073741823)"},
        {"x = 1 / 4, 7 / 2\n", "(expr_stmt x #(float:0.25, float:3.5))"},
        {"x = 2 ** 100\n", "(expr_stmt x #1267650600228229401496703205376)"},
        {"x = (2 ** 100) ** 2 // 2 ** 120 // 2 ** 70\n", "(expr_stmt x 1024)"},
        {"x = 1 << 255\n", "(expr_stmt x #57896044618658097711785492504343953926634992332820282019728792003956564819968)"},
        // Left for run time: exceptions, complex numbers, names, ~ on a float, and
        // values too large to compute while compiling.
        {"x = 1 / 0\n", "(expr_stmt x (term 1 </> 0))"},
        {"x = 1 % 0\n", "(expr_stmt x (term 1 <%> 0))"},
        {"x = 1 + 2j\n", "(expr_stmt x (arith_expr 1 <+> #complex(0, 2)))"},
        {"x = 1 + y\n", "(expr_stmt x (arith_expr 1 <+> y))"},
        {"x = ~1.5\n", "(expr_stmt x (factor_2 <~> #float:1.5))"},
        {"x = 9 ** 9 ** 9\n", "(expr_stmt x (power 9 387420489))"},
        {"x = 2 ** 200\n", "(expr_stmt x (power 2 200))"},
        {"x = 1 << 300\n", "(expr_stmt x (shift_expr 1 <<<> 300))"},
        {"x = 2 ** 2 ** 100\n", "(expr_stmt x (power 2 #1267650600228229401496703205376))"},
        {"x = 1 << -1\n", "(expr_stmt x (shift_expr 1 <<<> -1))"},
        {"x = 'a' * 3\n", "(expr_stmt x (term 'a' <*> 3))"},
        {"x = 1 if 0 else 2\n", "(expr_stmt x (test_if_expr 1 (test_if_else 0 2)))"},
        {"x = a.b\n", "(expr_stmt x (atom_expr_normal a (trailer_period b)))"},
        // Int attributes of the errno module are constants.
        {"x = errno.ENOENT, errno.EINVAL\n", "(expr_stmt x #(2, 22))"},
        {"x = errno.errorcode\n", "(expr_stmt x (atom_expr_normal errno (trailer_period errorcode)))"},
        {"x = errno.ENOENT.real\n",
         "(expr_stmt x (atom_expr_normal errno (atom_expr_trailers (trailer_period ENOENT) (trailer_period real))))"},
    };
    // Folding works from the inside out, so an outer operation can stay while its operand is
    // folded: in "9 ** 9 ** 9" the right-hand power becomes 387420489 and the left one is left
    // alone. The limit on powers is not the size of the result alone: (2 ** 100) ** 2 is folded,
    // yet 2 ** 200, the same value, is not. For shifts, 1 << 255 is folded and 1 << 300 is kept.
    expect_trees(cases, PV_ARRAY_SIZE(cases));
}

// Floats fold through the float type's own operations.
TEST_F(ParseTest, FloatFolding) {
    // A trial multiplication decides whether the test can run. The result leaves the lambda
    // through the captured variable, which stays null if the operation raises.
    pv_obj_t product = PV_OBJ_NULL;
    void *exc = memory_test::raised_by(
        [&] { product = pv_binary_op(PV_BINARY_OP_MULTIPLY, pv_obj_new_float(1.5f), PV_OBJ_NEW_SMALL_INT(2)); });
    // Both outcomes have to be checked: the operation may raise, or return without giving a value.
    if (exc != nullptr || product == PV_OBJ_NULL) {
        GTEST_SKIP() << "the float type has no arithmetic yet";
    }
    // The values have exact binary forms, so the printed text is not subject to rounding. Division
    // by zero stays a term node, which leaves the exception to the moment the expression runs.
    const ParseCase cases[] = {
        {"x = -1.5, 1.5 * 2, 2 - 0.5\n", "(expr_stmt x #(float:-1.5, float:3, float:1.5))"},
        {"x = 1.5 / 0\n", "(expr_stmt x (term #float:1.5 </> 0))"},
    };
    expect_trees(cases, PV_ARRAY_SIZE(cases));
}

// The "#" separates a string object from an interned name: 'abc' is interned, a longer sentence is
// not. An f-string turns into a call of format on a plain string, so f'{a}b' becomes
// '{}b'.format(a). Joining a plain '{' to an f-string must double that brace, giving '{{{}':
// format turns the first two into one brace and fills the last pair with y.
TEST_F(ParseTest, Literals) {
    const ParseCase cases[] = {
        {"x = 'abc'\n", "(expr_stmt x 'abc')"},
        {"x = 'a' 'b'\n", "(expr_stmt x 'ab')"},
        // Longer texts are interned only when they already are.
        {"x = 'a text not interned'\n", "(expr_stmt x #'a text not interned')"},
        {"x = 'NotImplementedError'\n", "(expr_stmt x 'NotImplementedError')"},
        {"x = b'ab\\x00'\n", "(expr_stmt x #b'ab\\x00')"},
        {"x = 1.5, 1e3, .5j\n", "(expr_stmt x #(float:1.5, float:1000, complex(0, 0.5)))"},
        {"x = 0x_ff, 0o17, 0b101, 1_000, 00\n", "(expr_stmt x #(255, 15, 5, 1000, 0))"},
        {"x = f'{a}b'\n",
         "(expr_stmt x (atom_expr_normal '{}b' (atom_expr_trailers (trailer_period format) "
         "(trailer_paren (arglist a)))))"},
        {"x = '{' f'{y}'\n",
         "(expr_stmt x (atom_expr_normal '{{{}' (atom_expr_trailers (trailer_period format) "
         "(trailer_paren (arglist y)))))"},
    };
    expect_trees(cases, PV_ARRAY_SIZE(cases));
}

TEST_F(ParseTest, BigIntegerLiterals) {
    // This is 2^30 - 1, the largest small int, so it needs no big-integer support and is checked
    // before the test may skip.
    EXPECT_EQ(parse_dump("x = 1073741823\n"), "(expr_stmt x 1073741823)");
    std::string tree = parse_dump("x = 123_456_789_012_345_678_901\n");
    // The probe result is examined as text, so a build without big ints skips here instead of
    // failing on the tree.
    if (is_missing_big_int(tree)) {
        GTEST_SKIP() << "the int type has no big ints yet";
    }
    // Beyond the small-int range the value is held as a constant object, hence the "#". The
    // underscores leave no trace.
    EXPECT_EQ(tree, "(expr_stmt x #123456789012345678901)");
}

TEST_F(ParseTest, ConstDefinitions) {
    const ParseCase cases[] = {
        {"_X = const(5)\ny = _X\n", "(file_input_2 (pass_stmt) (expr_stmt y 5))"},
        {"X = const(5)\ny = X\n", "(file_input_2 (expr_stmt X 5) (expr_stmt y 5))"},
        {"X = const(1 + 2)\ny = X * 2\n", "(file_input_2 (expr_stmt X 3) (expr_stmt y 6))"},
        {"_T = const((1, 'a'))\ny = _T\n", "(file_input_2 (pass_stmt) (expr_stmt y #(1, 'a')))"},
        {"_S = const('a text not interned')\ny = _S\n",
         "(file_input_2 (pass_stmt) (expr_stmt y #'a text not interned'))"},
        // Only atoms are replaced: attribute names and parameters keep the name.
        {"_X = const(1)\na._X = _X\ndef f(_X): pass\n",
         "(file_input_2 (pass_stmt) (expr_stmt (atom_expr_normal a (trailer_period _X)) 1) "
         "(funcdef f _X _ (pass_stmt) _))"},
        // A second definition finds its target already replaced: the compiler refuses it.
        {"X = const(5)\nX = const(6)\n",
         "(file_input_2 (expr_stmt X 5) (expr_stmt 5 (atom_expr_normal const (trailer_paren 6))))"},
        // Not a definition: chained or augmented assignment, other calls.
        {"X = Y = const(1)\n", "(expr_stmt X (expr_stmt_assign_list Y (atom_expr_normal const (trailer_paren 1))))"},
        {"X = const(1, 2)\n", "(expr_stmt X (atom_expr_normal const (trailer_paren (arglist 1 2))))"},
        {"X = const()\n", "(expr_stmt X (atom_expr_normal const (trailer_paren _)))"},
        {"X = const(y)\n", "raise:SyntaxError:not a constant@1"},
        {"x = 1\n\nX = const(\n  y)\n", "raise:SyntaxError:not a constant@3"},
    };
    expect_trees(cases, PV_ARRAY_SIZE(cases));
}

TEST_F(ParseTest, InputModes) {
    // The REPL prints bare constants, so they are kept.
    const ParseCase single[] = {
        {"'abc'\n", "(expr_stmt 'abc' _)"},
        {"\n", "<NEWLINE>"},
        {"if x:\n  pass\n", "(if_stmt x (pass_stmt) _ _)"},
        {"", "raise:SyntaxError:invalid syntax@1"},
        {"x\ny\n", "raise:SyntaxError:invalid syntax@2"},
    };
    expect_trees(single, PV_ARRAY_SIZE(single), PV_PARSE_SINGLE_INPUT);
    // An expression needs no final newline here. The root has two children, the expression and an
    // eval_input_2 node with no parts, so the expression is the first child and not the root
    // itself. Assignment is a statement and is refused.
    const ParseCase eval[] = {
        {"1 + x", "(eval_input (arith_expr 1 <+> x) (eval_input_2))"},
        {"1, 2\n", "(eval_input #(1, 2) (eval_input_2))"},
        {"", "raise:SyntaxError:invalid syntax@1"},
        {"x = 1", "raise:SyntaxError:invalid syntax@1"},
    };
    expect_trees(eval, PV_ARRAY_SIZE(eval), PV_PARSE_EVAL_INPUT);
}

TEST_F(ParseTest, ErrorsNameTheirTokenAndLine) {
    const ParseCase cases[] = {
        {"  x = 1\n", "raise:IndentationError:unexpected indent@1"},
        {"x = 1\n  y = 2\n", "raise:IndentationError:unexpected indent@2"},
        {"if x:\n    a\n  b\n", "raise:IndentationError:unindent doesn't match any outer indent level@3"},
        {"if x:\npass\n", "raise:SyntaxError:invalid syntax@2"},
        {"x = 1\ny = = 2\n", "raise:SyntaxError:invalid syntax@2"},
        {"x = 1\n\n\ny = (1,\n 2))\nz = =\n", "raise:SyntaxError:invalid syntax@5"},
        {"x = (\n", "raise:SyntaxError:invalid syntax@2"},
        {"x = 1 2\n", "raise:SyntaxError:invalid syntax@1"},
        {"def f(:\n", "raise:SyntaxError:invalid syntax@1"},
        {"a.\n", "raise:SyntaxError:invalid syntax@1"},
        {"x = 'abc\n", "raise:SyntaxError:invalid syntax@1"},
        {"x = 'a' b'b'\n", "raise:SyntaxError:invalid syntax@1"},
        {"x = $\n", "raise:SyntaxError:invalid syntax@1"},
        {"x = f'{y'\n", "raise:SyntaxError:malformed f-string@1"},
        {"x = 1\ny = 0b102\n", "raise:SyntaxError:invalid syntax for integer with base 2@2"},
        {"y = 012\n", "raise:SyntaxError:invalid syntax for integer with base 0@1"},
        {"y = 12abc\n", "raise:SyntaxError:invalid syntax for integer with base 10@1"},
        {"y = 0x\n", "raise:SyntaxError:invalid syntax for integer with base 16@1"},
        {"y = 1e\n", "raise:SyntaxError:invalid syntax for number@1"},
        {"y = 1.2.3\n", "raise:SyntaxError:invalid syntax for number@1"},
        {"y = '\\N{DASH}'\n", "raise:NotImplementedError:unicode name escapes@1"},
    };
    expect_trees(cases, PV_ARRAY_SIZE(cases));
    // Names the interner cannot hold.
    EXPECT_EQ(parse_dump("\nx = 1 + a" + std::string(300, 'b') + "\n"), "raise:SyntaxError:name too long@2");
    // One "a" and 254 "b" make a name of 255 characters, which is accepted; the one above has 301
    // and is refused. Comparing the first 22 characters is enough to tell a tree from an error
    // text.
    EXPECT_EQ(parse_dump("x = 1 + a" + std::string(254, 'b') + "\n").substr(0, 22), "(expr_stmt x (arith_ex");
}

TEST_F(ParseTest, DeepNestingUsesTheHeapNotTheMachineStack) {
    // The 400 pairs of parentheses disappear from the tree, so the dump is as short as for "x = 1"
    // and can be compared whole.
    std::string src = "x = " + std::string(400, '(') + "1" + std::string(400, ')') + "\n";
    EXPECT_EQ(parse_dump(src), "(expr_stmt x 1)");
    // Brackets do leave nodes, one inside another, so this tree is itself deep. The check below
    // compares the first 30 characters, enough to show that two levels were built and no error was
    // raised.
    std::string list = "x = " + std::string(200, '[') + std::string(200, ']') + "\n";
    std::string tree = parse_dump(list);
    EXPECT_EQ(tree.substr(0, 30), "(expr_stmt x (atom_bracket (at");
}

TEST_F(ParseTest, NodeQueries) {
    // The tree is handled inside raised_by so that an exception comes back as a value. An ASSERT
    // in here leaves just the lambda, and the test then goes on to the check of exc at its end.
    void *exc = memory_test::raised_by([] {
        pv_parse_tree_t tree = pv_parse(new_lexer("x = (1, 2), (), 0, '', None, ..., y\n"), PV_PARSE_FILE_INPUT);
        pv_parse_node_struct_t *stmt = pv_parse_node_to_struct(tree.root);
        ASSERT_EQ(pv_parse_node_struct_kind(stmt), PN_expr_stmt);
        // The right-hand side is copied to a local because pv_parse_node_extract_list takes the
        // address of a node, and may return that address as the list.
        pv_parse_node_t value = stmt->nodes[1];
        pv_parse_node_t *items;
        // The variable y keeps this from folding into one tuple constant, so the seven items can
        // be examined one by one.
        ASSERT_EQ(pv_parse_node_extract_list(&value, PN_testlist_star_expr, &items), 7u);
        EXPECT_TRUE(pv_parse_node_is_const_true(items[0]));
        EXPECT_TRUE(pv_parse_node_is_const(items[1]));
        // The empty tuple must be the shared object itself, not just an equal one; the comparison
        // is of object words.
        EXPECT_EQ(pv_parse_node_convert_to_obj(items[1]), pv_const_empty_tuple);
        EXPECT_TRUE(pv_parse_node_is_const_false(items[1]));
        EXPECT_TRUE(pv_parse_node_is_const_false(items[2]));
        EXPECT_TRUE(pv_parse_node_is_const_false(items[3]));
        EXPECT_TRUE(pv_parse_node_is_const_false(items[4]));
        EXPECT_EQ(pv_parse_node_convert_to_obj(items[5]), pv_const_ellipsis);
        // A name has no value while parsing, so it is neither constant nor known to be true.
        EXPECT_FALSE(pv_parse_node_is_const(items[6]));
        EXPECT_FALSE(pv_parse_node_is_const_true(items[6]));
        EXPECT_FALSE(pv_parse_node_is_const(stmt->nodes[0]));
        EXPECT_EQ(stmt->source_line, 1u);

        // The two remaining forms of a list: a null node has no items, and a node of another kind
        // counts as a list of one. In the second case items points at the caller's own variable,
        // which must therefore stay in scope while the list is used.
        pv_parse_node_t none = PV_PARSE_NODE_NULL;
        EXPECT_EQ(pv_parse_node_extract_list(&none, PN_testlist, &items), 0u);
        pv_parse_node_t single = stmt->nodes[0];
        EXPECT_EQ(pv_parse_node_extract_list(&single, PN_testlist, &items), 1u);
        EXPECT_EQ(items, &single);
        // The nodes read above belong to the tree, so clearing comes after the last use of stmt
        // and items. The chunk pointer is reset to null.
        pv_parse_tree_clear(&tree);
        EXPECT_EQ(tree.chunk, nullptr);
    });
    EXPECT_EQ(exc, nullptr);
}

// Any byte sequence gives a tree or one of the parser's errors: never a crash, a
// hang or another exception. Sources are random runs of fragments that stress the
// lexer's states (a bounded, deterministic stand-in for fuzzing).
TEST_F(ParseTest, AnyInputGivesATreeOrASyntaxError) {
    static const char *const fragments[] = {
        "x", "1", "0x", "1e", "1.", "9**9**9", "'", "\"", "'''", "f'{", "f'", "}", "{", "(", ")", "[", "]", ":",
        ",", "=", "+", "-", "~", "**", "not", "and", "or", "if", "else", "def", "class", "lambda", "return",
        "\n", "  ", "\t", "\\", "#", "\\\n", "b'", "r'", "\\x", "\\u", "\\N", ".", "...", "@", "->", ":=", "*",
        "yield", "const(", "_A", "A", "\x00", "\xff", "\r", "for", "in", "==", "!", "!r", "=}", "1j", "()", "0b2",
    };
    constexpr size_t N_FRAGMENTS = sizeof(fragments) / sizeof(fragments[0]);
    // The fixed start value gives the same sources on each run, so a failure can be repeated. It
    // must not be zero, since the shifts and XORs below would then yield zero forever.
    uint32_t seed = 0x2545F491;
    auto next = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    const pv_parse_input_kind_t modes[] = {PV_PARSE_SINGLE_INPUT, PV_PARSE_FILE_INPUT, PV_PARSE_EVAL_INPUT};
    size_t trees = 0;
    for (int i = 0; i < 2000; i++) {
        std::string src;
        // Between 0 and 13 pieces are joined; with 0 the source is empty, which is also a case to
        // try.
        for (uint32_t n = next() % 14; n > 0; n--) {
            uint32_t r = next();
            // The low four bits choose between a raw byte and a fragment, and the bits above them
            // choose which. For r = 0x4120 the low bits are 0 and the byte is 0x41; for r = 0x25
            // they are 5 and fragment 2, "0x", is added.
            if (r % 16 == 0) {
                src += (char)(r >> 8);
            } else {
                src += fragments[(r >> 4) % N_FRAGMENTS];
            }
        }
        // One source goes through the three modes, so 2000 sources make 6000 parses, and trees
        // counts parses rather than sources.
        for (pv_parse_input_kind_t mode : modes) {
            void *exc = memory_test::raised_by([&] {
                pv_parse_tree_t tree = pv_parse(new_lexer(src), mode);
                pv_parse_tree_clear(&tree);
            });
            if (exc == nullptr) {
                trees++;
                continue;
            }
            // The match accepts subclasses, so an IndentationError passes as a SyntaxError.
            // Anything else stops the test at once and prints the source, with unprintable bytes
            // escaped, for replaying.
            pv_obj_t o = PV_OBJ_FROM_PTR(exc);
            ASSERT_TRUE(pv_obj_exception_match(o, &pv_type_SyntaxError) ||
                        pv_obj_exception_match(o, &pv_type_NotImplementedError))
                << describe_raised(exc).type << " for " << testing::PrintToString(src);
        }
    }
    EXPECT_GT(trees, 100u);  // the generator reaches valid programs too
}

// A small heap: the parse collects garbage many times while the tree is built, and
// every constant object in it must survive.
class ParseUnderCollectionTest : public memory_test::MemoryTest {};

TEST_F(ParseUnderCollectionTest, TreeSurvivesCollections) {
    std::string src;
    std::string expected = "(file_input_2";
    // A statement for 7 reads v7 = ('long text number 7', 7.5, b'7'). Its text, float and bytes
    // are held by a constant tuple, so an object lost in a collection would show up as a wrong
    // value in the dump. The fraction .5 is exact in binary and prints back unchanged.
    for (int i = 0; i < 150; i++) {
        std::string n = std::to_string(i);
        src += "v" + n + " = ('long text number " + n + "', " + n + ".5, b'" + n + "')\n";
        expected += " (expr_stmt v" + n + " #('long text number " + n + "', float:" + n + ".5, b'" + n + "'))";
    }
    expected += ")";
    std::string got;
    void *exc = memory_test::raised_by([&] {
        pv_parse_tree_t tree = pv_parse(new_lexer(src), PV_PARSE_FILE_INPUT);
        // Collecting again once parsing is done checks the finished tree too. The stack is
        // scrubbed between the two collections so that a leftover word there does not keep a
        // constant alive that the tree itself fails to hold.
        gc_collect();
        memory_test::scrub_stack();
        gc_collect();
        // The dump has to be taken before the tree is cleared, as it reads the nodes and constants
        // the tree owns.
        got = dump_node(tree.root);
        pv_parse_tree_clear(&tree);
    });
    // The message after << is built only when the assertion fails, that is, when exc is not null
    // and can be described.
    ASSERT_EQ(exc, nullptr) << describe_raised(exc).type << ": " << describe_raised(exc).message;
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace front_test
