// Binding a call's arguments to the parameters of a bytecode function, and the native
// argument checks: every argument form and the exact TypeError texts. Functions are
// built from hand-made preludes so that only the binding is exercised.
#include <string>
#include <vector>

#include "py/argcheck.h"
#include "py/bc.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/scope.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

// A function signature: parameter names in slot order (positional, keyword-only, then
// *args and **kwargs when the flags say so), counts, flags and cell slots.
struct signature_t {
    // The index in this list is the slot of the local. The list may be longer than n_pos +
    // n_kwonly, as starred parameters and plain locals follow those.
    std::vector<const char *> names;
    // The defaults belong to the last n_def of the n_pos positional parameters.
    uint32_t n_pos, n_kwonly, n_def, flags;
    std::vector<uint8_t> cells;
};

// Builds a bytecode function whose prelude has the signature; the body is never run.
pv_obj_t make_function(const signature_t &s, pv_obj_t pos_defaults, pv_obj_t kw_defaults) {
    size_t n_locals = s.names.size();
    // Entries 0 and 1 hold "<test>" and "f", so the name of local k sits at 2 + k.
    size_t n_table = 2 + n_locals;
    qstr_short_t *qstr_table = m_new(qstr_short_t, n_table);
    qstr_table[0] = (qstr_short_t)qstr_from_str("<test>");
    qstr_table[1] = (qstr_short_t)qstr_from_str("f");
    for (size_t k = 0; k < n_locals; k++) {
        qstr_table[2 + k] = (qstr_short_t)qstr_from_str(s.names[k]);
    }
    uint8_t info[64];
    size_t n_info = pv_encode_uint(info, 1);
    // Only parameters that can be passed by keyword are listed; the names of *args, **kwargs and
    // other locals are not. For f(a, b) the info holds the indices 1, 2 and 3.
    for (size_t k = 0; k < s.n_pos + s.n_kwonly; k++) {
        n_info += pv_encode_uint(info + n_info, (uint32_t)(2 + k));
    }
    // The state has two slots more than there are locals; bind() leaves them out again when it
    // walks the locals.
    pv_bc_signature_t sig = {(uint32_t)n_locals + 2, 0, s.flags, s.n_pos, s.n_kwonly, s.n_def};
    uint8_t *code = m_new(uint8_t, 128);
    // The reader expects this order: signature, sizes, info, cell slots, then code. The info is
    // built apart because its length has to be written before it.
    size_t n = pv_bc_encode_signature(code, &sig);
    n += pv_bc_encode_sizes(code + n, (uint32_t)n_info, (uint32_t)s.cells.size());
    memcpy(code + n, info, n_info);
    n += n_info;
    for (uint8_t c : s.cells) {
        code[n++] = c;
    }
    code[n++] = PV_BC_RETURN_VALUE;

    pv_module_context_t *context = m_new_obj(pv_module_context_t);
    context->module.globals = PV_STATE_VM(dict_main);
    context->constants.qstr_table = qstr_table;
    pv_obj_t def_args[2] = {pos_defaults, kw_defaults};
    return pv_obj_new_fun_bc(def_args, code, context, nullptr);
}

// Binds the arguments and shows every local ("cell(x)" for a cell), or the error.
std::string bind(pv_obj_t fun, std::initializer_list<pv_obj_t> pos,
                 std::initializer_list<std::pair<const char *, pv_obj_t>> kw = {}) {
    // Positional values come first, then name and value pairs, at most 16 entries in all.
    // kw.size() below counts pairs, not entries.
    pv_obj_t args[16];
    size_t n = 0;
    for (pv_obj_t a : pos) {
        args[n++] = a;
    }
    for (auto &k : kw) {
        args[n++] = q(k.first);
        args[n++] = k.second;
    }
    pv_obj_fun_bc_t *f = (pv_obj_fun_bc_t *)PV_OBJ_TO_PTR(fun);
    const uint8_t *ip = f->bytecode;
    pv_bc_signature_t sig;
    pv_bc_decode_signature(&ip, &sig);
    std::string out;
    pv_obj_t exc = raised_by([&] {
        pv_code_state_t *cs = (pv_code_state_t *)pv_pystack_alloc(pv_code_state_size(sig.n_state, 0));
        // Both fields must be set before pv_setup_code_state(), which gets the function and the
        // size of the state through cs alone.
        cs->fun_bc = f;
        cs->n_state = (uint16_t)sig.n_state;
        pv_setup_code_state(cs, pos.size(), kw.size(), args);
        EXPECT_EQ(cs->sp, &cs->state[0] - 1);
        EXPECT_EQ(*cs->ip, PV_BC_RETURN_VALUE);
        // Writing k + 2 < n_state leaves out the two extra slots without an unsigned subtraction
        // that could wrap.
        for (size_t k = 0; k + 2 < sig.n_state; k++) {
            // Locals lie at the top of the state in falling order. With two locals n_state is 4,
            // so local 0 is state[3] and local 1 is state[2].
            pv_obj_t local = cs->state[sig.n_state - 1 - k];
            if (k > 0) {
                out += " ";
            }
            if (local == PV_OBJ_NULL) {
                out += "-";
            } else if (pv_obj_is_type(local, &pv_type_cell)) {
                out += "cell(" + print_obj(pv_obj_cell_get(local)) + ")";
            } else {
                out += print_obj(local);
            }
        }
        pv_pystack_free(cs);
    });
    return exc != PV_OBJ_NULL ? exc_text(exc) : out;
}

class BindingTest : public RuntimeTest {};

TEST_F(BindingTest, PositionalParametersWithDefaults) {
    // def f(a, b=1)
    pv_obj_t f = make_function({{"a", "b"}, 2, 0, 1, 0, {}}, tuple({i(1)}), PV_OBJ_NULL);
    // The calls run while this array is filled. Too few arguments report the number required, 2 -
    // 1 = 1, and too many the full 2. Once keywords are given, a gap is reported by its position
    // (#1) instead of by a count.
    struct {
        std::string got, want;
    } cases[] = {
        {bind(f, {}), "TypeError: function takes 1 positional arguments but 0 were given"},
        {bind(f, {i(5)}), "5 1"},
        {bind(f, {i(5), i(6)}), "5 6"},
        {bind(f, {i(5), i(6), i(7)}), "TypeError: function takes 2 positional arguments but 3 were given"},
        {bind(f, {}, {{"b", i(6)}, {"a", i(5)}}), "5 6"},
        {bind(f, {i(5)}, {{"a", i(6)}}), "TypeError: function got multiple values for argument 'a'"},
        {bind(f, {}, {{"b", i(6)}}), "TypeError: function missing required positional argument #1"},
        {bind(f, {i(5)}, {{"c", i(6)}}), "TypeError: unexpected keyword argument 'c'"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST_F(BindingTest, StarParametersAndKeywordOnly) {
    // def g(a, *args, b, **kw): slots a=0, b=1, args=2, kw=3
    pv_obj_t g = make_function({{"a", "b", "args", "kw"}, 1, 1, 0, PV_SCOPE_HAS_VARARGS | PV_SCOPE_HAS_VARKW, {}},
                               PV_OBJ_NULL, PV_OBJ_NULL);
    // With no keywords at all the text doesn't name the parameter; the call with x=5 below gets
    // the text that names 'b'.
    EXPECT_EQ(bind(g, {i(1)}), "TypeError: function missing keyword-only argument");
    EXPECT_EQ(bind(g, {i(1)}, {{"b", i(2)}}), "1 2 () {}");
    // The output follows the slots, not the signature: a=1, b=4, then the surplus (2, 3) in args
    // and the unmatched x in kw.
    EXPECT_EQ(bind(g, {i(1), i(2), i(3)}, {{"b", i(4)}, {"x", i(5)}}), "1 4 (2, 3) {'x': 5}");
    EXPECT_EQ(bind(g, {i(1)}, {{"x", i(5)}}), "TypeError: function missing required keyword argument 'b'");

    // def h(a, *, c=5): the keyword-only default comes from the defaults dict.
    pv_obj_t kw_defaults = pv_obj_new_dict(1);
    pv_obj_dict_store(kw_defaults, q("c"), i(5));
    pv_obj_t h = make_function({{"a", "c"}, 1, 1, 0, PV_SCOPE_HAS_KW_DEFAULTS, {}}, PV_OBJ_NULL, kw_defaults);
    EXPECT_EQ(bind(h, {i(1)}), "1 5");
    EXPECT_EQ(bind(h, {i(1)}, {{"c", i(6)}}), "1 6");
    EXPECT_EQ(bind(h, {i(1), i(2)}), "TypeError: function takes 1 positional arguments but 2 were given");
}

TEST_F(BindingTest, CellLocalsAreBoxedAfterBinding) {
    // def m(a, b): a is captured by an inner function; b is not; local 2 is a cell
    // variable that is not a parameter and starts unbound.
    pv_obj_t m = make_function({{"a", "b", "x"}, 2, 0, 0, 0, {0, 2}}, PV_OBJ_NULL, PV_OBJ_NULL);
    // Slots 0 and 2 become cells. Slot 0 keeps its bound 1 inside the cell, slot 1 stays a plain
    // 2, and slot 2 had no value, so its cell is empty and prints as (nil).
    EXPECT_EQ(bind(m, {i(1), i(2)}), "cell(1) 2 cell((nil))");
}

TEST_F(BindingTest, BytecodeFunctionAttributes) {
    pv_obj_t f = make_function({{"a"}, 1, 0, 0, 0, {}}, PV_OBJ_NULL, PV_OBJ_NULL);
    EXPECT_EQ(print_obj(pv_load_attr(f, PV_QSTR___name__)), "'f'");
    EXPECT_EQ(pv_load_attr(f, PV_QSTR___globals__), PV_OBJ_FROM_PTR(PV_STATE_VM(dict_main)));
    EXPECT_EQ(print_obj(f).rfind("<function f at ", 0), 0u);
}

TEST_F(BindingTest, NativeArgumentCounts) {
    // PV_OBJ_FUN_MAKE_SIG takes the minimum, the maximum and whether keywords are allowed. Equal
    // bounds give "takes 2"; a range gives "at most 3" above it or the number missing below it. An
    // empty want means that nothing is raised.
    struct {
        uint32_t sig;
        size_t n_args, n_kw;
        const char *want;
    } cases[] = {
        {PV_OBJ_FUN_MAKE_SIG(1, 3, false), 4, 0, "TypeError: function expected at most 3 arguments, got 4"},
        {PV_OBJ_FUN_MAKE_SIG(2, 3, false), 0, 0, "TypeError: function missing 2 required positional arguments"},
        {PV_OBJ_FUN_MAKE_SIG(2, 2, false), 3, 0, "TypeError: function takes 2 positional arguments but 3 were given"},
        {PV_OBJ_FUN_MAKE_SIG(0, 2, false), 1, 1, "TypeError: function doesn't take keyword arguments"},
        {PV_OBJ_FUN_MAKE_SIG(0, 2, true), 2, 1, ""},
    };
    for (auto &c : cases) {
        EXPECT_EQ(exc_text(raised_by([&] { pv_arg_check_num_sig(c.n_args, c.n_kw, c.sig); })), c.want);
    }
}

TEST_F(BindingTest, TableDrivenParsing) {
    // The first argument may come by position or by name and must be given, flush defaults to
    // true, and sep works by name only. Results arrive in vals in this order, so vals[1] is flush.
    static const pv_arg_t allowed[] = {
        {PV_QSTR_value, PV_ARG_REQUIRED | PV_ARG_INT, {.u_int = 0}},
        {PV_QSTR_flush, PV_ARG_BOOL, {.u_bool = true}},
        {PV_QSTR_sep, PV_ARG_KW_ONLY | PV_ARG_OBJ, {.u_rom_obj = PV_ROM_NONE}},
    };
    auto parse = [&](std::initializer_list<pv_obj_t> pos, std::initializer_list<std::pair<const char *, pv_obj_t>> kw) {
        pv_obj_t args[8];
        size_t n = 0;
        for (pv_obj_t a : pos) {
            args[n++] = a;
        }
        for (auto &k : kw) {
            args[n++] = q(k.first);
            args[n++] = k.second;
        }
        pv_arg_val_t vals[3];
        std::string out;
        pv_obj_t exc = raised_by([&] {
            pv_arg_parse_all_kw_array(pos.size(), kw.size(), args, 3, allowed, vals);
            out = std::to_string(vals[0].u_int) + " " + (vals[1].u_bool ? "T" : "F") + " " + print_obj(vals[2].u_obj);
        });
        return exc != PV_OBJ_NULL ? exc_text(exc) : out;
    };
    EXPECT_EQ(parse({i(3)}, {}), "3 T None");
    EXPECT_EQ(parse({i(3), i(0)}, {{"sep", q("x")}}), "3 F 'x'");
    // True is accepted for an integer argument and becomes 1, while 0 becomes false for flush.
    EXPECT_EQ(parse({}, {{"value", pv_const_true}, {"flush", i(0)}}), "1 F None");
    EXPECT_EQ(parse({}, {}), "TypeError: 'value' argument required");
    // sep can't be given by position, so only two positional values fit although the table has
    // three entries.
    EXPECT_EQ(parse({i(1), i(2), i(3)}, {}), "TypeError: extra positional arguments given");
    // The value was already taken from its position, so the keyword is left over and gets the same
    // text as an unknown one. Bytecode functions report multiple values in this case instead.
    EXPECT_EQ(parse({i(1)}, {{"value", i(2)}}), "TypeError: unexpected keyword argument 'value'");
    EXPECT_EQ(parse({i(1)}, {{"bogus", i(2)}}), "TypeError: unexpected keyword argument 'bogus'");
    EXPECT_EQ(parse({q("a")}, {}), "TypeError: can't convert str to int");
}

TEST_F(BindingTest, Validators) {
    EXPECT_EQ(exc_text(raised_by([] { pv_arg_validate_int_range(9, 1, 8, PV_QSTR_value); })),
              "ValueError: value must be 1-8");
    EXPECT_EQ(exc_text(raised_by([] { pv_arg_validate_int_min(-1, 0, PV_QSTR_value); })),
              "ValueError: value must be >= 0");
    EXPECT_EQ(exc_text(raised_by([] { pv_arg_validate_length(3, 4, PV_QSTR_value); })),
              "ValueError: value length must be 4");
    EXPECT_EQ(exc_text(raised_by([] { pv_arg_validate_index_range(5, 0, 4, PV_QSTR_index); })),
              "IndexError: index out of range");
    EXPECT_EQ(exc_text(raised_by([] { pv_arg_validate_type(i(1), &pv_type_list, PV_QSTR_value); })),
              "TypeError: value must be of type list, not int");
    EXPECT_EQ(exc_text(raised_by([] { pv_arg_validate_type_or_none(i(1), &pv_type_list, PV_QSTR_value); })),
              "TypeError: value must be of type list or None, not int");
    EXPECT_EQ(exc_text(raised_by([] { pv_arg_validate_type_or_none(pv_const_none, &pv_type_list, PV_QSTR_value); })),
              "");
    // True is refused here, unlike in the table-driven parsing above, which turns it into 1.
    EXPECT_EQ(exc_text(raised_by([] { pv_arg_validate_type_int(pv_const_true, PV_QSTR_value); })),
              "TypeError: value must be of type int, not bool");
}

}  // namespace
}  // namespace runtime_test
