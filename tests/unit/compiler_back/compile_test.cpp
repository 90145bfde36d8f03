// Source compiled to bytecode and compared as disassembly: statement and expression
// forms, scopes and closures, and the compile errors with their texts and lines.
#include <gtest/gtest.h>

#include <string>

#include "py/compile.h"
#include "py/disasm.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"

namespace {

void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

class CompileTest : public ::testing::Test {
protected:
    alignas(16) static inline uint8_t heap[512 * 1024];
    alignas(16) static inline uint8_t pystack[4096];

    void SetUp() override {
        gc_init(heap, heap + sizeof(heap));
        qstr_init();
        pv_pystack_init(pystack, pystack + sizeof(pystack));
    }
    void TearDown() override { gc_deinit(); }

    // The disassembly of every raw code, or "error: <type> <message> line <n>".
    std::string compile(const std::string &src) {
        std::string out;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            qstr file = qstr_from_str("t.py");
            pv_lexer_t *lex = pv_lexer_new_from_str_len(file, src.data(), src.size(), 0);
            pv_parse_tree_t tree = pv_parse(lex, PV_PARSE_FILE_INPUT);
            pv_module_context_t context = {};
            pv_raw_code_t *rc = pv_compile_to_raw_code(&tree, file, false, &context);
            pv_print_t print = {&out, append_to_string};
            pv_disasm_raw_code(&print, rc, context.constants.qstr_table, true);
            nlr_pop();
        } else {
            pv_obj_t exc = PV_OBJ_FROM_PTR(nlr.ret_val);
            out = "error: ";
            out += qstr_str(pv_obj_get_type_name(exc));
            pv_obj_exception_t *e = pv_obj_exception_get_native(exc);
            if (e->args != nullptr && e->args->len > 0) {
                size_t len;
                const char *s = pv_obj_str_get_data(e->args->items[0], &len);
                out += " " + std::string(s, len);
            }
            size_t n, *tb;
            pv_obj_exception_get_traceback(exc, &n, &tb);
            if (n >= 3) {
                out += " line " + std::to_string(tb[1]);
            }
        }
        return out;
    }
};

TEST_F(CompileTest, ModuleLevelAssignmentsUseNamesAndShortConstants) {
    EXPECT_EQ(compile("x = 48\ny = -17\nz = 47\n"),
              "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
              "args:\ncells:\nlines: 0:1 4:2 8:3\n"
              "00 LOAD_CONST_SMALL_INT 48\n"
              "02 STORE_NAME x\n"
              "04 LOAD_CONST_SMALL_INT -17\n"
              "06 STORE_NAME y\n"
              "08 LOAD_CONST_SMALL_INT_MULTI 47\n"
              "09 STORE_NAME z\n"
              "11 LOAD_CONST_NONE\n"
              "12 RETURN_VALUE\n");
}

TEST_F(CompileTest, ErrorsCarryTheirTextAndLine) {
    struct Case {
        const char *src;
        const char *error;
    };
    const Case cases[] = {
        {"return 1\n", "error: SyntaxError 'return' outside function line 1"},
        {"x = 1\nbreak\n", "error: SyntaxError 'break'/'continue' outside loop line 2"},
        {"def f(a, a):\n    pass\n", "error: SyntaxError argument name reused line 1"},
        {"def f():\n    nonlocal y\n", "error: SyntaxError no binding for nonlocal found line 2"},
        {"def f():\n    x = 1\n    global x\n", "error: SyntaxError identifier redefined as global line 3"},
        {"f(a=1, 2)\n", "error: SyntaxError positional arg after keyword arg line 1"},
        {"f(**k, *a)\n", "error: SyntaxError * arg after ** line 1"},
        {"{1: 2, 3}\n", "error: SyntaxError expecting key:value for dict line 1"},
        {"a, *b, *c = x\n", "error: SyntaxError multiple *x in assignment line 1"},
        {"@plovi.native\ndef f():\n    pass\n", "error: SyntaxError invalid plovi decorator line 1"},
        {"x = 1\nyield 2\nreturn 3\n", "error: SyntaxError 'yield' outside function line 2"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(compile(c.src), c.error) << c.src;
    }
}

}  // namespace
