// The grammar: every rule of the parser in one table, in rule-id order. The ids are
// part of the compiler's contract (it dispatches on rule ids 0..57 and derives
// operator numbers from them), so a rule is never moved or inserted.
//
// PV_GRAMMAR(X) calls X(name, kind, args...) once per rule. Kinds:
//   OR             the first alternative that matches
//   AND            all arguments in order; a node of the rule-arguments and NAMEs
//   AND_IDENT      the same, but a single non-null argument stands for the node
//   AND_BLANK      the same, with an extra null child the compiler fills in later
//   LIST           item (separator item)...
//   ONE_OR_MORE    item item...
//   LIST_WITH_END  item (separator item)... [separator]
//   CONST          the holder of one constant object (no arguments, never parsed)
// Arguments: TOK(kind) a token (PV_TOKEN_ without prefix), RULE(name) a rule,
// OPT(name) an optional rule. Users define TOK, RULE and OPT before expanding.
#pragma once

#include <stdint.h>

// Nothing here takes effect until the macro is expanded with an X, and each expansion then sees
// the same rows in the same order. A row may refer to rules further down, because RULE(name) is
// plain text until that point. Binary operators bind by nesting: or_test is built from and_test,
// and so on down through arith_expr, term and factor, so in a + b * c the product is a single term
// inside the arith_expr. A // comment between rows would swallow the rows after it, because
// backslash-joined lines become one line before comments are removed.
#define PV_GRAMMAR(X) \
    X(file_input, AND_IDENT, OPT(file_input_2)) \
    X(file_input_2, ONE_OR_MORE, RULE(file_input_3)) \
    X(decorated, AND_IDENT, RULE(decorators), RULE(decorated_body)) \
    X(funcdef, AND_BLANK, TOK(KW_DEF), TOK(NAME), TOK(DEL_PAREN_OPEN), OPT(typedargslist), \
      TOK(DEL_PAREN_CLOSE), OPT(funcdefrettype), TOK(DEL_COLON), RULE(suite)) \
    X(simple_stmt_2, LIST_WITH_END, RULE(small_stmt), TOK(DEL_SEMICOLON)) \
    X(expr_stmt, AND, RULE(testlist_star_expr), OPT(expr_stmt_2)) \
    X(testlist_star_expr, LIST_WITH_END, RULE(testlist_star_expr_2), TOK(DEL_COMMA)) \
    X(del_stmt, AND, TOK(KW_DEL), RULE(exprlist)) \
    X(pass_stmt, AND, TOK(KW_PASS)) \
    X(break_stmt, AND, TOK(KW_BREAK)) \
    X(continue_stmt, AND, TOK(KW_CONTINUE)) \
    X(return_stmt, AND, TOK(KW_RETURN), OPT(testlist)) \
    X(yield_stmt, AND, RULE(yield_expr)) \
    X(raise_stmt, AND, TOK(KW_RAISE), OPT(raise_stmt_arg)) \
    X(import_name, AND, TOK(KW_IMPORT), RULE(dotted_as_names)) \
    X(import_from, AND, TOK(KW_FROM), RULE(import_from_2), TOK(KW_IMPORT), RULE(import_from_3)) \
    X(global_stmt, AND, TOK(KW_GLOBAL), RULE(name_list)) \
    X(nonlocal_stmt, AND, TOK(KW_NONLOCAL), RULE(name_list)) \
    X(assert_stmt, AND, TOK(KW_ASSERT), RULE(test), OPT(assert_stmt_extra)) \
    X(async_stmt, AND, TOK(KW_ASYNC), RULE(async_stmt_2)) \
    X(if_stmt, AND, TOK(KW_IF), RULE(namedexpr_test), TOK(DEL_COLON), RULE(suite), OPT(if_stmt_elif_list), \
      OPT(else_stmt)) \
    X(while_stmt, AND, TOK(KW_WHILE), RULE(namedexpr_test), TOK(DEL_COLON), RULE(suite), OPT(else_stmt)) \
    X(for_stmt, AND, TOK(KW_FOR), RULE(exprlist), TOK(KW_IN), RULE(testlist), TOK(DEL_COLON), RULE(suite), \
      OPT(else_stmt)) \
    X(try_stmt, AND, TOK(KW_TRY), TOK(DEL_COLON), RULE(suite), RULE(try_stmt_2)) \
    X(with_stmt, AND, TOK(KW_WITH), RULE(with_stmt_list), TOK(DEL_COLON), RULE(suite)) \
    X(suite_block_stmts, ONE_OR_MORE, RULE(stmt)) \
    X(namedexpr_test, AND_IDENT, RULE(test), OPT(namedexpr_test_2)) \
    X(test_if_expr, AND_IDENT, RULE(or_test), OPT(test_if_else)) \
    X(lambdef, AND_BLANK, TOK(KW_LAMBDA), OPT(varargslist), TOK(DEL_COLON), RULE(test)) \
    X(lambdef_nocond, AND_BLANK, TOK(KW_LAMBDA), OPT(varargslist), TOK(DEL_COLON), RULE(test_nocond)) \
    X(or_test, LIST, RULE(and_test), TOK(KW_OR)) \
    X(and_test, LIST, RULE(not_test), TOK(KW_AND)) \
    X(not_test_2, AND, TOK(KW_NOT), RULE(not_test)) \
    X(comparison, LIST, RULE(expr), RULE(comp_op)) \
    X(star_expr, AND, TOK(OP_STAR), RULE(expr)) \
    X(expr, LIST, RULE(xor_expr), TOK(OP_PIPE)) \
    X(xor_expr, LIST, RULE(and_expr), TOK(OP_CARET)) \
    X(and_expr, LIST, RULE(shift_expr), TOK(OP_AMPERSAND)) \
    X(shift_expr, LIST, RULE(arith_expr), RULE(shift_op)) \
    X(arith_expr, LIST, RULE(term), RULE(arith_op)) \
    X(term, LIST, RULE(factor), RULE(term_op)) \
    X(factor_2, AND_IDENT, RULE(factor_op), RULE(factor)) \
    X(power, AND_IDENT, RULE(atom_expr), OPT(power_dbl_star)) \
    X(atom_expr_await, AND, TOK(KW_AWAIT), RULE(atom), OPT(atom_expr_trailers)) \
    X(atom_expr_normal, AND_IDENT, RULE(atom), OPT(atom_expr_trailers)) \
    X(atom_paren, AND, TOK(DEL_PAREN_OPEN), OPT(atom_2b), TOK(DEL_PAREN_CLOSE)) \
    X(atom_bracket, AND, TOK(DEL_BRACKET_OPEN), OPT(testlist_comp), TOK(DEL_BRACKET_CLOSE)) \
    X(atom_brace, AND, TOK(DEL_BRACE_OPEN), OPT(dictorsetmaker), TOK(DEL_BRACE_CLOSE)) \
    X(trailer_paren, AND, TOK(DEL_PAREN_OPEN), OPT(arglist), TOK(DEL_PAREN_CLOSE)) \
    X(trailer_bracket, AND, TOK(DEL_BRACKET_OPEN), RULE(subscriptlist), TOK(DEL_BRACKET_CLOSE)) \
    X(trailer_period, AND, TOK(DEL_PERIOD), TOK(NAME)) \
    X(subscriptlist, LIST_WITH_END, RULE(subscript), TOK(DEL_COMMA)) \
    X(subscript_2, AND_IDENT, RULE(test), OPT(subscript_3)) \
    X(subscript_3, AND, TOK(DEL_COLON), OPT(subscript_3b)) \
    X(testlist, LIST_WITH_END, RULE(test), TOK(DEL_COMMA)) \
    X(dictorsetmaker_item, AND_IDENT, RULE(test), OPT(generic_colon_test)) \
    X(classdef, AND_BLANK, TOK(KW_CLASS), TOK(NAME), OPT(classdef_2), TOK(DEL_COLON), RULE(suite)) \
    X(yield_expr, AND, TOK(KW_YIELD), OPT(yield_arg)) \
    X(const_object, CONST) \
    X(generic_colon_test, AND_IDENT, TOK(DEL_COLON), RULE(test)) \
    X(generic_equal_test, AND_IDENT, TOK(DEL_EQUAL), RULE(test)) \
    X(single_input, OR, TOK(NEWLINE), RULE(simple_stmt), RULE(compound_stmt)) \
    X(file_input_3, OR, TOK(NEWLINE), RULE(stmt)) \
    X(eval_input, AND_IDENT, RULE(testlist), OPT(eval_input_2)) \
    X(eval_input_2, AND, TOK(NEWLINE)) \
    X(decorator, AND, TOK(OP_AT), RULE(dotted_name), OPT(trailer_paren), TOK(NEWLINE)) \
    X(decorators, ONE_OR_MORE, RULE(decorator)) \
    X(decorated_body, OR, RULE(classdef), RULE(funcdef), RULE(async_funcdef)) \
    X(async_funcdef, AND, TOK(KW_ASYNC), RULE(funcdef)) \
    X(funcdefrettype, AND_IDENT, TOK(DEL_MINUS_MORE), RULE(test)) \
    X(typedargslist, LIST_WITH_END, RULE(typedargslist_item), TOK(DEL_COMMA)) \
    X(typedargslist_item, OR, RULE(typedargslist_name), RULE(typedargslist_star), RULE(typedargslist_dbl_star)) \
    X(typedargslist_name, AND_IDENT, TOK(NAME), OPT(generic_colon_test), OPT(generic_equal_test)) \
    X(typedargslist_star, AND, TOK(OP_STAR), OPT(tfpdef)) \
    X(typedargslist_dbl_star, AND, TOK(OP_DBL_STAR), TOK(NAME), OPT(generic_colon_test)) \
    X(tfpdef, AND, TOK(NAME), OPT(generic_colon_test)) \
    X(varargslist, LIST_WITH_END, RULE(varargslist_item), TOK(DEL_COMMA)) \
    X(varargslist_item, OR, RULE(varargslist_name), RULE(varargslist_star), RULE(varargslist_dbl_star)) \
    X(varargslist_name, AND_IDENT, TOK(NAME), OPT(generic_equal_test)) \
    X(varargslist_star, AND, TOK(OP_STAR), OPT(vfpdef)) \
    X(varargslist_dbl_star, AND, TOK(OP_DBL_STAR), TOK(NAME)) \
    X(vfpdef, AND_IDENT, TOK(NAME)) \
    X(stmt, OR, RULE(compound_stmt), RULE(simple_stmt)) \
    X(simple_stmt, AND_IDENT, RULE(simple_stmt_2), TOK(NEWLINE)) \
    X(small_stmt, OR, RULE(del_stmt), RULE(pass_stmt), RULE(flow_stmt), RULE(import_stmt), RULE(global_stmt), \
      RULE(nonlocal_stmt), RULE(assert_stmt), RULE(expr_stmt)) \
    X(expr_stmt_2, OR, RULE(annassign), RULE(expr_stmt_augassign), RULE(expr_stmt_assign_list)) \
    X(expr_stmt_augassign, AND_IDENT, RULE(augassign), RULE(expr_stmt_6)) \
    X(expr_stmt_assign_list, ONE_OR_MORE, RULE(expr_stmt_assign)) \
    X(expr_stmt_assign, AND_IDENT, TOK(DEL_EQUAL), RULE(expr_stmt_6)) \
    X(expr_stmt_6, OR, RULE(yield_expr), RULE(testlist_star_expr)) \
    X(testlist_star_expr_2, OR, RULE(star_expr), RULE(test)) \
    X(annassign, AND, TOK(DEL_COLON), RULE(test), OPT(expr_stmt_assign)) \
    X(augassign, OR, TOK(DEL_PLUS_EQUAL), TOK(DEL_MINUS_EQUAL), TOK(DEL_STAR_EQUAL), TOK(DEL_AT_EQUAL), \
      TOK(DEL_SLASH_EQUAL), TOK(DEL_PERCENT_EQUAL), TOK(DEL_AMPERSAND_EQUAL), TOK(DEL_PIPE_EQUAL), \
      TOK(DEL_CARET_EQUAL), TOK(DEL_DBL_LESS_EQUAL), TOK(DEL_DBL_MORE_EQUAL), TOK(DEL_DBL_STAR_EQUAL), \
      TOK(DEL_DBL_SLASH_EQUAL)) \
    X(flow_stmt, OR, RULE(break_stmt), RULE(continue_stmt), RULE(return_stmt), RULE(raise_stmt), \
      RULE(yield_stmt)) \
    X(raise_stmt_arg, AND_IDENT, RULE(test), OPT(raise_stmt_from)) \
    X(raise_stmt_from, AND_IDENT, TOK(KW_FROM), RULE(test)) \
    X(import_stmt, OR, RULE(import_name), RULE(import_from)) \
    X(import_from_2, OR, RULE(dotted_name), RULE(import_from_2b)) \
    X(import_from_2b, AND_IDENT, RULE(one_or_more_period_or_ellipsis), OPT(dotted_name)) \
    X(import_from_3, OR, TOK(OP_STAR), RULE(import_as_names_paren), RULE(import_as_names)) \
    X(import_as_names_paren, AND_IDENT, TOK(DEL_PAREN_OPEN), RULE(import_as_names), TOK(DEL_PAREN_CLOSE)) \
    X(one_or_more_period_or_ellipsis, ONE_OR_MORE, RULE(period_or_ellipsis)) \
    X(period_or_ellipsis, OR, TOK(DEL_PERIOD), TOK(ELLIPSIS)) \
    X(import_as_name, AND, TOK(NAME), OPT(as_name)) \
    X(dotted_as_name, AND_IDENT, RULE(dotted_name), OPT(as_name)) \
    X(as_name, AND_IDENT, TOK(KW_AS), TOK(NAME)) \
    X(import_as_names, LIST_WITH_END, RULE(import_as_name), TOK(DEL_COMMA)) \
    X(dotted_as_names, LIST, RULE(dotted_as_name), TOK(DEL_COMMA)) \
    X(dotted_name, LIST, TOK(NAME), TOK(DEL_PERIOD)) \
    X(name_list, LIST, TOK(NAME), TOK(DEL_COMMA)) \
    X(assert_stmt_extra, AND_IDENT, TOK(DEL_COMMA), RULE(test)) \
    X(compound_stmt, OR, RULE(if_stmt), RULE(while_stmt), RULE(for_stmt), RULE(try_stmt), RULE(with_stmt), \
      RULE(funcdef), RULE(classdef), RULE(decorated), RULE(async_stmt)) \
    X(async_stmt_2, OR, RULE(funcdef), RULE(with_stmt), RULE(for_stmt)) \
    X(if_stmt_elif_list, ONE_OR_MORE, RULE(if_stmt_elif)) \
    X(if_stmt_elif, AND, TOK(KW_ELIF), RULE(namedexpr_test), TOK(DEL_COLON), RULE(suite)) \
    X(try_stmt_2, OR, RULE(try_stmt_except_and_more), RULE(try_stmt_finally)) \
    X(try_stmt_except_and_more, AND_IDENT, RULE(try_stmt_except_list), OPT(else_stmt), OPT(try_stmt_finally)) \
    X(try_stmt_except, AND, TOK(KW_EXCEPT), OPT(try_stmt_as_name), TOK(DEL_COLON), RULE(suite)) \
    X(try_stmt_as_name, AND_IDENT, RULE(test), OPT(as_name)) \
    X(try_stmt_except_list, ONE_OR_MORE, RULE(try_stmt_except)) \
    X(try_stmt_finally, AND, TOK(KW_FINALLY), TOK(DEL_COLON), RULE(suite)) \
    X(else_stmt, AND_IDENT, TOK(KW_ELSE), TOK(DEL_COLON), RULE(suite)) \
    X(with_stmt_list, LIST, RULE(with_item), TOK(DEL_COMMA)) \
    X(with_item, AND_IDENT, RULE(test), OPT(with_item_as)) \
    X(with_item_as, AND_IDENT, TOK(KW_AS), RULE(expr)) \
    X(suite, OR, RULE(suite_block), RULE(simple_stmt)) \
    X(suite_block, AND_IDENT, TOK(NEWLINE), TOK(INDENT), RULE(suite_block_stmts), TOK(DEDENT)) \
    X(namedexpr_test_2, AND_IDENT, TOK(OP_ASSIGN), RULE(test)) \
    X(test, OR, RULE(lambdef), RULE(test_if_expr)) \
    X(test_if_else, AND, TOK(KW_IF), RULE(or_test), TOK(KW_ELSE), RULE(test)) \
    X(test_nocond, OR, RULE(lambdef_nocond), RULE(or_test)) \
    X(not_test, OR, RULE(not_test_2), RULE(comparison)) \
    X(comp_op, OR, TOK(OP_LESS), TOK(OP_MORE), TOK(OP_DBL_EQUAL), TOK(OP_LESS_EQUAL), TOK(OP_MORE_EQUAL), \
      TOK(OP_NOT_EQUAL), TOK(KW_IN), RULE(comp_op_not_in), RULE(comp_op_is)) \
    X(comp_op_not_in, AND, TOK(KW_NOT), TOK(KW_IN)) \
    X(comp_op_is, AND, TOK(KW_IS), OPT(comp_op_is_not)) \
    X(comp_op_is_not, AND, TOK(KW_NOT)) \
    X(shift_op, OR, TOK(OP_DBL_LESS), TOK(OP_DBL_MORE)) \
    X(arith_op, OR, TOK(OP_PLUS), TOK(OP_MINUS)) \
    X(term_op, OR, TOK(OP_STAR), TOK(OP_AT), TOK(OP_SLASH), TOK(OP_PERCENT), TOK(OP_DBL_SLASH)) \
    X(factor, OR, RULE(factor_2), RULE(power)) \
    X(factor_op, OR, TOK(OP_PLUS), TOK(OP_MINUS), TOK(OP_TILDE)) \
    X(atom_expr, OR, RULE(atom_expr_await), RULE(atom_expr_normal)) \
    X(atom_expr_trailers, ONE_OR_MORE, RULE(trailer)) \
    X(power_dbl_star, AND_IDENT, TOK(OP_DBL_STAR), RULE(factor)) \
    X(atom, OR, TOK(NAME), TOK(INTEGER), TOK(FLOAT_OR_IMAG), TOK(STRING), TOK(BYTES), TOK(ELLIPSIS), \
      TOK(KW_NONE), TOK(KW_TRUE), TOK(KW_FALSE), RULE(atom_paren), RULE(atom_bracket), RULE(atom_brace)) \
    X(atom_2b, OR, RULE(yield_expr), RULE(testlist_comp)) \
    X(testlist_comp, AND_IDENT, RULE(testlist_comp_2), OPT(testlist_comp_3)) \
    X(testlist_comp_2, OR, RULE(star_expr), RULE(namedexpr_test)) \
    X(testlist_comp_3, OR, RULE(comp_for), RULE(testlist_comp_3b)) \
    X(testlist_comp_3b, AND_IDENT, TOK(DEL_COMMA), OPT(testlist_comp_3c)) \
    X(testlist_comp_3c, LIST_WITH_END, RULE(testlist_comp_2), TOK(DEL_COMMA)) \
    X(trailer, OR, RULE(trailer_paren), RULE(trailer_bracket), RULE(trailer_period)) \
    X(subscript, OR, RULE(subscript_3), RULE(subscript_2)) \
    X(subscript_3b, OR, RULE(subscript_3c), RULE(subscript_3d)) \
    X(subscript_3c, AND, TOK(DEL_COLON), OPT(test)) \
    X(subscript_3d, AND_IDENT, RULE(test), OPT(sliceop)) \
    X(sliceop, AND, TOK(DEL_COLON), OPT(test)) \
    X(exprlist, LIST_WITH_END, RULE(exprlist_2), TOK(DEL_COMMA)) \
    X(exprlist_2, OR, RULE(star_expr), RULE(expr)) \
    X(dictorsetmaker, AND_IDENT, RULE(dictorsetmaker_item), OPT(dictorsetmaker_tail)) \
    X(dictorsetmaker_tail, OR, RULE(comp_for), RULE(dictorsetmaker_list)) \
    X(dictorsetmaker_list, AND, TOK(DEL_COMMA), OPT(dictorsetmaker_list2)) \
    X(dictorsetmaker_list2, LIST_WITH_END, RULE(dictorsetmaker_item), TOK(DEL_COMMA)) \
    X(classdef_2, AND_IDENT, TOK(DEL_PAREN_OPEN), OPT(arglist), TOK(DEL_PAREN_CLOSE)) \
    X(arglist, LIST_WITH_END, RULE(arglist_2), TOK(DEL_COMMA)) \
    X(arglist_2, OR, RULE(arglist_star), RULE(arglist_dbl_star), RULE(argument)) \
    X(arglist_star, AND, TOK(OP_STAR), RULE(test)) \
    X(arglist_dbl_star, AND, TOK(OP_DBL_STAR), RULE(test)) \
    X(argument, AND_IDENT, RULE(test), OPT(argument_2)) \
    X(argument_2, OR, RULE(comp_for), RULE(generic_equal_test), RULE(argument_3)) \
    X(argument_3, AND, TOK(OP_ASSIGN), RULE(test)) \
    X(comp_iter, OR, RULE(comp_for), RULE(comp_if)) \
    X(comp_for, AND_BLANK, TOK(KW_FOR), RULE(exprlist), TOK(KW_IN), RULE(or_test), OPT(comp_iter)) \
    X(comp_if, AND, TOK(KW_IF), RULE(test_nocond), OPT(comp_iter)) \
    X(yield_arg, OR, RULE(yield_arg_from), RULE(testlist)) \
    X(yield_arg_from, AND, TOK(KW_FROM), RULE(test))

// Rule ids: PN_<name>.
enum pv_parse_rule_id_t : uint8_t {
// Only the name is used, pasted onto PN_ and followed by a comma. The kind is ignored and the
// arguments vanish into the dots, so TOK, RULE and OPT need not be defined for this expansion. No
// enumerator has an explicit value, so an id is simply the row's position counted from 0:
// file_input is 0, file_input_2 is 1, decorated is 2. PN_number_of comes after the last row and
// therefore equals the number of rows. Two rows with the same name would not compile, and neither
// would an id above 255, since the underlying type is uint8_t.
#define PV_GRAMMAR_RULE_ID(name, kind, ...) PN_##name,
    PV_GRAMMAR(PV_GRAMMAR_RULE_ID)
#undef PV_GRAMMAR_RULE_ID
    PN_number_of,
};
// Pins the border between the fixed ids and the rest: yield_expr is row 57, the holder of
// constants 58 and generic_colon_test 59. A row added or removed above const_object shifts both
// numbers and stops the build; one added before funcdef, for example, would make const_object 59.
// Swapping two rows above it leaves both numbers as they are, so the order within 0..57 has to be
// kept by hand.
static_assert(PN_const_object == 58 && PN_generic_colon_test == 59, "rule ids are fixed");
// With 176 rows the valid ids run from 0 to 175, and the last one is PN_yield_arg_from. This also
// catches a row added or lost after generic_colon_test, which the check on the two fixed ids
// cannot see. A rule appended at the end leaves the existing ids alone but makes the count 177, so
// this number has to change with it.
static_assert(PN_number_of == 176, "the grammar has 176 rules");
