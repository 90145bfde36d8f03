// Source compiled through the lexer, parser and compiler, compared as disassembly
// with the bytecode the language's compilation rules prescribe: every statement
// form, the tricky combinations of blocks, closures and calls, the prelude and
// line-number table, the compile errors with their texts and lines, the encoding
// limits, and input that must fail cleanly (deep nesting, huge constants, random
// bytes).
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "tests/unit/support/test_support.h"
#include "py/compile.h"
#include "py/disasm.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/pvstate.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "tests/unit/compiler_back/bytecode_check.h"

namespace {

using test_support::append_to_string;
using test_support::thread_stack_top;

// Drops the lines of a disassembly that a case does not look at: empty argument and
// cell lists, the line table (tested on its own) and the child separators.
std::string compact(const std::string &full) {
    // Lines are collected here with their newline put back by the loop, so a text that lacks a
    // final newline gains one. An error description from compile_full therefore leaves as "error:
    // ...\n". Expected listings must end in a newline for the same reason.
    std::string out;
    size_t pos = 0;
    while (pos < full.size()) {
        // At the last line without a newline, find gives npos. The count npos - pos is then larger
        // than what is left, and substr cuts it at the end of the text. The position is set to
        // full.size() in that case, because nl + 1 would wrap to 0 and start the loop again from
        // the top.
        size_t nl = full.find('\n', pos);
        std::string line = full.substr(pos, nl - pos);
        pos = nl == std::string::npos ? full.size() : nl + 1;
        // The two list labels are matched whole, the other two as prefixes. A list that has
        // content stays: "args: *" is kept, and so is "args: " with its trailing space, which is
        // how the nameless parameter of a comprehension prints. Expected texts for comprehensions
        // rely on that line being there.
        if (line == "args:" || line == "cells:" || line.rfind("lines:", 0) == 0 || line.rfind("-- child", 0) == 0) {
            continue;
        }
        out += line + "\n";
    }
    return out;
}

// Fixture that gives each test a newly initialised VM and the helpers that turn source into
// comparable text. The helpers build on one another: listing, listing_of, lines_of and error_of
// are different cuts of what compile_full returns, while code_bytes runs its own compilation to
// reach the raw bytes. Several compilations in one test share the same VM unless restart_vm is
// called between them.
class CompileTest : public ::testing::Test {
protected:
    // The buffers below are static, so they are not part of the fixture object that is built for
    // each test. They are reused from test to test, and SetUp has to hand them to the VM again
    // each time. Nothing that points into them may be kept past TearDown.
    static constexpr size_t HEAP_BYTES = 2 * 1024 * 1024;
    alignas(16) static inline uint8_t heap[HEAP_BYTES];
    alignas(16) static inline uint8_t pystack[4096];

    void SetUp() override {
        // The clearing has to come before the other calls, since a memset after them would wipe
        // whatever they had stored in the context. It also means a test starts without values left
        // behind by the test before it.
        memset(&pv_state_ctx, 0, sizeof(pv_state_ctx));
        pv_stack_set_top(thread_stack_top());
        pv_stack_set_limit(stack_limit());
        // Both memory areas are given as a start and an end one past the last byte, here and in
        // the gc_init call. They are in place, together with the stack limit, before pv_init runs.
        pv_pystack_init(pystack, pystack + sizeof(pystack));
        gc_init(heap, heap + sizeof(heap));
        pv_init();
    }
    // Undoes SetUp from the inside out: the VM first, then the interned strings, and the heap
    // last, so that the earlier steps still run with the heap in place. restart_vm depends on this
    // leaving a state from which SetUp can run again in the same test.
    void TearDown() override {
        pv_deinit();
        qstr_reset();
        gc_deinit();
    }

    // Native stack the compiler may use: the sanitizers' frames are several times larger.
    static size_t stack_limit() {
#ifdef TESSALY_SANITIZE
        // The limit is a budget for recursion, counted from the stack top that SetUp sets, and
        // must be smaller than the native stack the thread really has.
        // DeepNestingRaisesWithALineInsteadOfOverflowingTheStack replaces it with a smaller one
        // for its own duration.
        return 2 * 1024 * 1024;
#else
        return 512 * 1024;
#endif
    }

    // The exception as "Type: message [line N, block]" (the block when it has one),
    // noting a traceback that is not exactly one entry.
    static std::string describe(pv_obj_t exc) {
        // The text is built in the order type, message, place, traceback note. The expected
        // strings in the error tests are compared with it whole, so any change of punctuation here
        // changes each of them.
        std::string out = qstr_str(pv_obj_get_type_name(exc));
        pv_obj_exception_t *e = pv_obj_exception_get_native(exc);
        out += ":";
        // An exception without arguments gives just "Type:" with nothing behind the colon. With
        // arguments, the first is used as the message and has to be a string object; further
        // arguments are not shown. Building the std::string from pointer and length keeps any zero
        // bytes in the message.
        if (e->args != nullptr && e->args->len > 0) {
            size_t len;
            const char *s = pv_obj_str_get_data(e->args->items[0], &len);
            out += " " + std::string(s, len);
        }
        // The traceback arrives as a flat array of words in groups of three, and n counts words
        // rather than entries. In a group, word 1 is the line and word 2 the block name as a qstr.
        size_t n, *tb;
        pv_obj_exception_get_traceback(exc, &n, &tb);
        if (n >= 3) {
            out += " [line " + std::to_string(tb[1]);
            if (tb[2] != 0) {
                out += ", " + std::string(qstr_str((qstr)tb[2]));
            }
            out += "]";
        }
        // One entry is three words, so n = 3 adds nothing. With n = 6 the text gains " (2
        // traceback entries)", and with n = 0 it has no line part but gains " (0 traceback
        // entries)". A comparison with a plain expected error therefore also checks that there is
        // exactly one entry.
        if (n != 3) {
            out += " (" + std::to_string(n / 3) + " traceback entries)";
        }
        return out;
    }

    // Compiles src; the full disassembly of every raw code (children after their
    // parent, depth first), or "error: " and the description of what was raised. The
    // result is also put through the structural check.
    std::string compile_full(const std::string &src, pv_parse_input_kind_t kind = PV_PARSE_FILE_INPUT,
                             bool is_repl = false) {
        std::string out;
        nlr_buf_t nlr;
        // nlr_push returns 0 on the first pass, and the work is done inside that branch. If the
        // lexer, parser or compiler raises, control comes back to this point with a nonzero result
        // and goes to the else branch, where nlr.ret_val holds the exception.
        if (nlr_push(&nlr) == 0) {
            qstr file = qstr_from_str("t.py");
            // The source is passed with its length, so it may contain zero bytes and needs no
            // terminator. The data belongs to src, which outlives the compilation because the
            // caller holds it.
            pv_lexer_t *lex = pv_lexer_new_from_str_len(file, src.data(), src.size(), 0);
            pv_parse_tree_t tree = pv_parse(lex, kind);
            // The context starts zeroed and is filled by the compiler with the module's tables.
            // Raw code refers to names and constants by index into those tables, so the code can
            // be read only together with this context: the same one goes to the disassembler and
            // to the structural check.
            pv_module_context_t context = {};
            pv_raw_code_t *rc = pv_compile_to_raw_code(&tree, file, is_repl, &context);
            pv_print_t print = {&out, append_to_string};
            pv_disasm_raw_code(&print, rc, context.constants.qstr_table, true);
            // A structural fault does not raise here. It is added as an extra line, which compact
            // keeps, so comparing a whole listing with its expected text fails and shows the
            // reason. The disassembly stands before it and helps to find the place.
            std::string fault = compile_check::check_raw_code_tree(rc, &context);
            if (!fault.empty()) {
                out += "check failed: " + fault + "\n";
            }
            // The buffer is popped on the path that ran to the end. The else branch is entered by
            // the jump itself and does no pop.
            nlr_pop();
        } else {
            // Assignment, not appending: text gathered before the exception is dropped, so the
            // result begins with "error: ". error_of uses that prefix to tell the two outcomes
            // apart.
            out = "error: " + describe(PV_OBJ_FROM_PTR(nlr.ret_val));
        }
        return out;
    }

    // The module's code followed by that of its children, without the lines compact removes. A
    // source that does not compile gives its error text here, so a listing comparison shows the
    // exception in its failure message.
    std::string listing(const std::string &src) {
        return compact(compile_full(src));
    }

    // Only the raw code named `name` (the first with that name).
    std::string listing_of(const std::string &src, const std::string &name) {
        std::string all = listing(src);
        // The trailing space belongs to the search: it ends the name, so that asking for "f" does
        // not stop at a block called "f2". Names with angle brackets, such as "<module>", are
        // found the same way.
        size_t start = all.find("code " + name + " ");
        if (start == std::string::npos) {
            // When the name is absent the whole text is returned, which is also what happens after
            // a compile error. The comparison then fails and displays what was compiled instead of
            // an empty string.
            return all;
        }
        // The next header ends the cut, so children of the named function are not included even
        // though they come directly after it. The count end + 1 - start takes in the newline
        // before that header, which keeps the cut ending in a newline like the expected texts. For
        // the last block there is no next header and the rest is taken.
        size_t end = all.find("\ncode ", start);
        return all.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    }

    // The "lines:" entry of the named raw code: (offset:line) where the line changes.
    std::string lines_of(const std::string &src, const std::string &name) {
        // This starts from compile_full and not from listing, because compact removes the line
        // this function is looking for.
        std::string all = compile_full(src);
        size_t start = all.find("code " + name + " ");
        // The search for the table starts at the header of the named block, so it finds that
        // block's entry and not one from a block printed earlier. A name that was not found passes
        // on as npos and leads to the return of the whole text.
        size_t at = start == std::string::npos ? start : all.find("lines:", start);
        if (at == std::string::npos) {
            return all;
        }
        // The cut stops before the newline, so expected values such as "lines: 0:1 3:2" are
        // written without one, unlike the listings.
        return all.substr(at, all.find('\n', at) - at);
    }

    // Reduces the outcome to one line: the description without its prefix, or "compiled". The
    // number 7 is the length of "error: " with its space and has to follow any change to that
    // prefix in compile_full.
    std::string error_of(const std::string &src) {
        std::string out = compile_full(src);
        return out.rfind("error: ", 0) == 0 ? out.substr(7) : "compiled";
    }

    // The code bytes (prelude included) in hex of the module, or of its child `child`,
    // for byte-exact checks.
    std::string code_bytes(const std::string &src, int child = -1) {
        std::string out;
        nlr_buf_t nlr;
        // Same protection as in compile_full, with the same pairing of push and pop. An exception
        // gives an "error: " text in place of the hex digits.
        if (nlr_push(&nlr) == 0) {
            qstr file = qstr_from_str("t.py");
            pv_lexer_t *lex = pv_lexer_new_from_str_len(file, src.data(), src.size(), 0);
            pv_parse_tree_t tree = pv_parse(lex, PV_PARSE_FILE_INPUT);
            pv_module_context_t context = {};
            const pv_raw_code_t *rc = pv_compile_to_raw_code(&tree, file, false, &context);
            // A negative child selects the module's own code. Otherwise the number is an index
            // into the direct children of the module, in the order in which the listing prints
            // them, and it is used without a range check, so the source must define enough
            // functions.
            if (child >= 0) {
                rc = rc->children[child];
            }
            // Four bytes are just enough for a space, two hex digits and the terminator. The first
            // byte is printed without the space, so the text has none at either end, and k bytes
            // take 3k - 1 characters. LineNumberTable uses this to cut off a prelude: 6 bytes are
            // 17 characters.
            char hex[4];
            for (size_t i = 0; i < rc->fun_data_len; i++) {
                snprintf(hex, sizeof(hex), i ? " %02x" : "%02x", rc->fun_data[i]);
                out += hex;
            }
            nlr_pop();
        } else {
            out = "error: " + describe(PV_OBJ_FROM_PTR(nlr.ret_val));
        }
        return out;
    }

    // The VM state of one compilation, for loops that compile many sources.
    void restart_vm() {
        // Everything the earlier compilation allocated is gone afterwards, so a caller may keep
        // std::string results but no VM objects. The SetUp here is matched by the TearDown that
        // the test framework calls at the end of the test, so calls stay paired however often this
        // runs.
        TearDown();
        SetUp();
    }
};

// One row of a listing table. The name is printed when the comparison fails, and the expected text
// must match character for character, header line included.
struct Case {
    const char *name;
    const char *src;
    const char *expect;
};

// ---- statements ---------------------------------------------------------------------

TEST_F(CompileTest, AssignmentForms) {
    // The header of a listing gives the frame size, the depth of the handler stack, flags and
    // parameter counts; then come decimal byte offsets. At module level n_state is the deepest use
    // of the value stack: in x = y[0] = f() the kept value, y and 0 make 3. The first row
    // straddles the edge of the one-byte integer load: 47 takes one byte, 48 and -17 take two.
    // UNPACK_EX 257 is 0x101, one byte for each of its two counts. In-place operators are numbered
    // 13 below their plain forms: += is 14 and + is 27.
    const Case cases[] = {
        {"module-level names and the small-int forms", "x = 48\ny = -17\nz = 47\n",
         "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_CONST_SMALL_INT 48\n"
         "02 STORE_NAME x\n"
         "04 LOAD_CONST_SMALL_INT -17\n"
         "06 STORE_NAME y\n"
         "08 LOAD_CONST_SMALL_INT_MULTI 47\n"
         "09 STORE_NAME z\n"
         "11 LOAD_CONST_NONE\n"
         "12 RETURN_VALUE\n"},
        {"swap: both right items, ROT_TWO, no tuple", "a, b = b, a\n",
         "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME b\n"
         "02 LOAD_NAME a\n"
         "04 ROT_TWO\n"
         "05 STORE_NAME a\n"
         "07 STORE_NAME b\n"
         "09 LOAD_CONST_NONE\n"
         "10 RETURN_VALUE\n"},
        {"star target: UNPACK_EX 1 before, 1 after", "a, *b, c = x\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME x\n"
         "02 UNPACK_EX 257\n"
         "05 STORE_NAME a\n"
         "07 STORE_NAME b\n"
         "09 STORE_NAME c\n"
         "11 LOAD_CONST_NONE\n"
         "12 RETURN_VALUE\n"},
        {"nested targets and [] unpack in order", "[a, (b, c)] = x\n[] = y\n",
         "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME x\n"
         "02 UNPACK_SEQUENCE 2\n"
         "04 STORE_NAME a\n"
         "06 UNPACK_SEQUENCE 2\n"
         "08 STORE_NAME b\n"
         "10 STORE_NAME c\n"
         "12 LOAD_NAME y\n"
         "14 UNPACK_SEQUENCE 0\n"
         "16 LOAD_CONST_NONE\n"
         "17 RETURN_VALUE\n"},
        {"chained: one value, duplicated, stored left to right", "x = y[0] = f()\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME f\n"
         "02 CALL_FUNCTION 0\n"
         "04 DUP_TOP\n"
         "05 STORE_NAME x\n"
         "07 LOAD_NAME y\n"
         "09 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "10 STORE_SUBSCR\n"
         "11 LOAD_CONST_NONE\n"
         "12 RETURN_VALUE\n"},
        {"augmented: name, attribute and subscript, in-place operations 14 and 15",
         "x += 1\na.b += 2\na[i] -= 3\n",
         "code <module> n_state=4 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME x\n"
         "02 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "03 BINARY_OP_MULTI 14\n"
         "04 STORE_NAME x\n"
         "06 LOAD_NAME a\n"
         "08 DUP_TOP\n"
         "09 LOAD_ATTR b\n"
         "11 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "12 BINARY_OP_MULTI 14\n"
         "13 ROT_TWO\n"
         "14 STORE_ATTR b\n"
         "16 LOAD_NAME a\n"
         "18 LOAD_NAME i\n"
         "20 DUP_TOP_TWO\n"
         "21 LOAD_SUBSCR\n"
         "22 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "23 BINARY_OP_MULTI 15\n"
         "24 ROT_THREE\n"
         "25 STORE_SUBSCR\n"
         "26 LOAD_CONST_NONE\n"
         "27 RETURN_VALUE\n"},
        {"|= and **= are the first and last in-place operations", "x |= y\nx **= y\n",
         "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME x\n"
         "02 LOAD_NAME y\n"
         "04 BINARY_OP_MULTI 9\n"
         "05 STORE_NAME x\n"
         "07 LOAD_NAME x\n"
         "09 LOAD_NAME y\n"
         "11 BINARY_OP_MULTI 21\n"
         "12 STORE_NAME x\n"
         "14 LOAD_CONST_NONE\n"
         "15 RETURN_VALUE\n"},
        {"annotation: never evaluated; with a value it is a plain assignment", "x: int\ny: f() = 3\n",
         "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "01 STORE_NAME y\n"
         "03 LOAD_CONST_NONE\n"
         "04 RETURN_VALUE\n"},
        {"expression statements: constants vanish, others are popped", "5\n'doc'\nNone\nf\n",
         "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME f\n"
         "02 POP_TOP\n"
         "03 LOAD_CONST_NONE\n"
         "04 RETURN_VALUE\n"},
        {"del: name, attribute and subscript store a null; lists each in turn",
         "del a, b.c, d[e]\ndel (f, [g])\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 DELETE_NAME a\n"
         "02 LOAD_NAME b\n"
         "04 LOAD_NULL\n"
         "05 ROT_TWO\n"
         "06 STORE_ATTR c\n"
         "08 LOAD_NAME d\n"
         "10 LOAD_NAME e\n"
         "12 LOAD_NULL\n"
         "13 ROT_THREE\n"
         "14 STORE_SUBSCR\n"
         "15 DELETE_NAME f\n"
         "17 DELETE_NAME g\n"
         "19 LOAD_CONST_NONE\n"
         "20 RETURN_VALUE\n"},
        {"del of an empty tuple or list deletes nothing", "del ()\ndel []\n",
         "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_CONST_NONE\n"
         "01 RETURN_VALUE\n"},
    };
    // The rows share the VM of the test and are compiled one after another. EXPECT_EQ lets the
    // loop go on after a mismatch, so one run shows the failing rows together.
    for (const Case &c : cases) {
        EXPECT_EQ(listing(c.src), c.expect) << c.name;
    }
}

// Checks how a name is resolved: a slot in the frame, a cell shared with an inner function, a
// global, or a class name. The decision depends on the whole function, since a variable becomes a
// cell when some inner function uses it, even if that comes after its first store.
TEST_F(CompileTest, FunctionScopesUseFastLocalsGlobalsAndDerefs) {
    // In a function n_state covers the slots as well as the stack: f with x and g has two slots
    // and one stack word, giving 3. Captured locals are numbered behind the plain ones, which is
    // why g has slot 0 and x slot 1 though x is assigned first. A parameter cannot move like that,
    // since the caller fills its slot. LOAD_FAST_MULTI on a cell's slot pushes the cell itself for
    // MAKE_CLOSURE, while LOAD_DEREF reads the value inside it. The inner function sees the cell
    // as a leading argument, printed as "*" and counted in pos.
    const Case cases[] = {
        {"a store is fast, an unassigned read is global; del, global", "def f():\n x = 1\n del x\n global g\n g = y\n",
         "code f n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "01 STORE_FAST_MULTI 0\n"
         "02 DELETE_FAST 0\n"
         "04 LOAD_GLOBAL y\n"
         "06 STORE_GLOBAL g\n"
         "08 LOAD_CONST_NONE\n"
         "09 RETURN_VALUE\n"},
        {"x becomes a cell after the plain local g; g gets it as hidden argument 0",
         "def f():\n x = 1\n def g(): return x\n",
         "code f n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "cells: 1\n"
         "00 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "01 STORE_DEREF 1\n"
         "03 LOAD_FAST_MULTI 1\n"
         "04 MAKE_CLOSURE child#0 n=1\n"
         "07 STORE_FAST_MULTI 0\n"
         "08 LOAD_CONST_NONE\n"
         "09 RETURN_VALUE\n"
         "code g n_state=2 n_exc_stack=0 flags=0x00 pos=1 kwonly=0 defaults=0\n"
         "args: *\n"
         "00 LOAD_DEREF 0\n"
         "02 RETURN_VALUE\n"},
        {"a closure over a parameter keeps the parameter's slot as the cell",
         "def f(a, b):\n def g(c):\n  return a + c\n return g\n",
         "code f n_state=4 n_exc_stack=0 flags=0x00 pos=2 kwonly=0 defaults=0\n"
         "args: a b\n"
         "cells: 0\n"
         "00 LOAD_FAST_MULTI 0\n"
         "01 MAKE_CLOSURE child#0 n=1\n"
         "04 STORE_FAST_MULTI 2\n"
         "05 LOAD_FAST_MULTI 2\n"
         "06 RETURN_VALUE\n"
         "code g n_state=4 n_exc_stack=0 flags=0x00 pos=2 kwonly=0 defaults=0\n"
         "args: * c\n"
         "00 LOAD_DEREF 0\n"
         "02 LOAD_FAST_MULTI 1\n"
         "03 BINARY_OP_MULTI 27\n"
         "04 RETURN_VALUE\n"},
        {"nonlocal passes the cell through; the store goes through it",
         "def f():\n n = 0\n def g():\n  nonlocal n\n  n = 5\n",
         "code f n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "cells: 1\n"
         "00 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "01 STORE_DEREF 1\n"
         "03 LOAD_FAST_MULTI 1\n"
         "04 MAKE_CLOSURE child#0 n=1\n"
         "07 STORE_FAST_MULTI 0\n"
         "08 LOAD_CONST_NONE\n"
         "09 RETURN_VALUE\n"
         "code g n_state=2 n_exc_stack=0 flags=0x00 pos=1 kwonly=0 defaults=0\n"
         "args: *\n"
         "00 LOAD_CONST_SMALL_INT_MULTI 5\n"
         "01 STORE_DEREF 0\n"
         "03 LOAD_CONST_NONE\n"
         "04 RETURN_VALUE\n"},
        {"a name free two levels down is passed through the middle scope",
         "def f():\n x = 1\n def g():\n  def h(): return x\n",
         "code f n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "cells: 1\n"
         "00 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "01 STORE_DEREF 1\n"
         "03 LOAD_FAST_MULTI 1\n"
         "04 MAKE_CLOSURE child#0 n=1\n"
         "07 STORE_FAST_MULTI 0\n"
         "08 LOAD_CONST_NONE\n"
         "09 RETURN_VALUE\n"
         "code g n_state=3 n_exc_stack=0 flags=0x00 pos=1 kwonly=0 defaults=0\n"
         "args: *\n"
         "00 LOAD_FAST_MULTI 0\n"
         "01 MAKE_CLOSURE child#0 n=1\n"
         "04 STORE_FAST_MULTI 1\n"
         "05 LOAD_CONST_NONE\n"
         "06 RETURN_VALUE\n"
         "code h n_state=2 n_exc_stack=0 flags=0x00 pos=1 kwonly=0 defaults=0\n"
         "args: *\n"
         "00 LOAD_DEREF 0\n"
         "02 RETURN_VALUE\n"},
        {"a class's names are never captured: the method reads the global",
         "class C:\n x = 1\n def m(self): return x\n",
         "code C n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME __name__\n"
         "02 STORE_NAME __module__\n"
         "04 LOAD_CONST_STRING C\n"
         "06 STORE_NAME __qualname__\n"
         "08 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "09 STORE_NAME x\n"
         "11 MAKE_FUNCTION child#0\n"
         "13 STORE_NAME m\n"
         "15 LOAD_CONST_NONE\n"
         "16 RETURN_VALUE\n"
         "code m n_state=2 n_exc_stack=0 flags=0x00 pos=1 kwonly=0 defaults=0\n"
         "args: self\n"
         "00 LOAD_GLOBAL x\n"
         "02 RETURN_VALUE\n"},
    };
    for (const Case &c : cases) {
        std::string all = listing(c.src);
        // The module's own listing is cut off by starting at the second header, and the functions
        // behind it are compared together. If there is no second header, find gives npos and npos
        // + 1 wraps to 0, so the whole text, such as an error, is compared and shown.
        EXPECT_EQ(all.substr(all.find("\ncode ") + 1), c.expect) << c.name;
    }
}

// The prelude flags can be read off the results: 0x06 combines the bits for *args and **kw, and
// 0x08 appears when a keyword-only parameter has a default, as in f and g but not in h. The
// defaults field counts positional defaults alone. MAKE_FUNCTION_DEFARGS expects two values below
// it, so the missing half is filled with a null: g has no positional defaults, h no keyword ones.
// The frame of the first f is 8 words, four parameters and the four values of the returned tuple.
TEST_F(CompileTest, ParametersDefaultsAndSlots) {
    // a=0, b=1, args=2, kw=3: *args goes behind the keyword-only parameter.
    EXPECT_EQ(listing_of("def f(a, *args, b, **kw):\n return a, b, args, kw\n", "f"),
              "code f n_state=8 n_exc_stack=0 flags=0x06 pos=1 kwonly=1 defaults=0\n"
              "args: a b\n"
              "00 LOAD_FAST_MULTI 0\n"
              "01 LOAD_FAST_MULTI 1\n"
              "02 LOAD_FAST_MULTI 2\n"
              "03 LOAD_FAST_MULTI 3\n"
              "04 BUILD_TUPLE 4\n"
              "06 RETURN_VALUE\n");
    // Positional defaults as a tuple, keyword-only ones in a dict (value, name,
    // STORE_MAP), a null for absent positional defaults.
    EXPECT_EQ(listing("def f(a=1, *, b=2): pass\ndef g(*, b=2): pass\ndef h(a, b=1, *, c): pass\n"),
              "code <module> n_state=4 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
              "00 LOAD_CONST_SMALL_INT_MULTI 1\n"
              "01 BUILD_TUPLE 1\n"
              "03 BUILD_MAP 0\n"
              "05 LOAD_CONST_SMALL_INT_MULTI 2\n"
              "06 LOAD_CONST_STRING b\n"
              "08 STORE_MAP\n"
              "09 MAKE_FUNCTION_DEFARGS child#0\n"
              "11 STORE_NAME f\n"
              "13 LOAD_NULL\n"
              "14 BUILD_MAP 0\n"
              "16 LOAD_CONST_SMALL_INT_MULTI 2\n"
              "17 LOAD_CONST_STRING b\n"
              "19 STORE_MAP\n"
              "20 MAKE_FUNCTION_DEFARGS child#1\n"
              "22 STORE_NAME g\n"
              "24 LOAD_CONST_SMALL_INT_MULTI 1\n"
              "25 BUILD_TUPLE 1\n"
              "27 LOAD_NULL\n"
              "28 MAKE_FUNCTION_DEFARGS child#2\n"
              "30 STORE_NAME h\n"
              "32 LOAD_CONST_NONE\n"
              "33 RETURN_VALUE\n"
              "code f n_state=3 n_exc_stack=0 flags=0x08 pos=1 kwonly=1 defaults=1\n"
              "args: a b\n"
              "00 LOAD_CONST_NONE\n"
              "01 RETURN_VALUE\n"
              "code g n_state=2 n_exc_stack=0 flags=0x08 pos=0 kwonly=1 defaults=0\n"
              "args: b\n"
              "00 LOAD_CONST_NONE\n"
              "01 RETURN_VALUE\n"
              "code h n_state=4 n_exc_stack=0 flags=0x00 pos=2 kwonly=1 defaults=1\n"
              "args: a b c\n"
              "00 LOAD_CONST_NONE\n"
              "01 RETURN_VALUE\n");
    // A closure with defaults: the defaults, then the cells, then the DEFARGS form.
    EXPECT_EQ(listing_of("def f(x):\n def g(a=1): return x\n", "f"),
              "code f n_state=5 n_exc_stack=0 flags=0x00 pos=1 kwonly=0 defaults=0\n"
              "args: x\n"
              "cells: 0\n"
              "00 LOAD_CONST_SMALL_INT_MULTI 1\n"
              "01 BUILD_TUPLE 1\n"
              "03 LOAD_NULL\n"
              "04 LOAD_FAST_MULTI 0\n"
              "05 MAKE_CLOSURE_DEFARGS child#0 n=1\n"
              "08 STORE_FAST_MULTI 1\n"
              "09 LOAD_CONST_NONE\n"
              "10 RETURN_VALUE\n");
}

// Covers where jumps lead and what lies on the value stack when they are taken. The loops differ
// in what they keep there during the body, and each way out of a loop has to remove exactly that
// much.
TEST_F(CompileTest, ControlFlowStatements) {
    // A general for loop keeps its iterator in four words, so with the current item n_state is 5,
    // and break pops four. A range loop with a constant end keeps just the counter. With range(n)
    // the end lies below the counter, and the test copies both: n i becomes n i n i, ROT_TWO makes
    // it n i i n, and i < n is computed. Its normal end pops two words at 17 and 18, runs the else
    // and jumps over the separate pops at 26 and 27 that break uses. Without that jump the stack
    // would be popped twice.
    const Case cases[] = {
        {"if/elif/else: each failed test jumps to the next clause, bodies to the end",
         "if a:\n f()\nelif b:\n g()\nelse:\n h()\n",
         "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME a\n"
         "02 POP_JUMP_IF_FALSE ->11\n"
         "04 LOAD_NAME f\n"
         "06 CALL_FUNCTION 0\n"
         "08 POP_TOP\n"
         "09 JUMP ->27\n"
         "11 LOAD_NAME b\n"
         "13 POP_JUMP_IF_FALSE ->22\n"
         "15 LOAD_NAME g\n"
         "17 CALL_FUNCTION 0\n"
         "19 POP_TOP\n"
         "20 JUMP ->27\n"
         "22 LOAD_NAME h\n"
         "24 CALL_FUNCTION 0\n"
         "26 POP_TOP\n"
         "27 LOAD_CONST_NONE\n"
         "28 RETURN_VALUE\n"},
        {"constant tests: a false one vanishes, a true one ends the chain", "if 0:\n f()\nelif 1:\n g()\nelse:\n h()\n",
         "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME g\n"
         "02 CALL_FUNCTION 0\n"
         "04 POP_TOP\n"
         "05 LOAD_CONST_NONE\n"
         "06 RETURN_VALUE\n"},
        {"not, and, or in a condition become jumps", "if not a and (b or c):\n f()\n",
         "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME a\n"
         "02 POP_JUMP_IF_TRUE ->17\n"
         "04 LOAD_NAME b\n"
         "06 POP_JUMP_IF_TRUE ->12\n"
         "08 LOAD_NAME c\n"
         "10 POP_JUMP_IF_FALSE ->17\n"
         "12 LOAD_NAME f\n"
         "14 CALL_FUNCTION 0\n"
         "16 POP_TOP\n"
         "17 LOAD_CONST_NONE\n"
         "18 RETURN_VALUE\n"},
        {"while: jump to the test at the bottom, else after the loop", "while a:\n f()\nelse:\n g()\n",
         "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 JUMP ->07\n"
         "02 LOAD_NAME f\n"
         "04 CALL_FUNCTION 0\n"
         "06 POP_TOP\n"
         "07 LOAD_NAME a\n"
         "09 POP_JUMP_IF_TRUE ->02\n"
         "11 LOAD_NAME g\n"
         "13 CALL_FUNCTION 0\n"
         "15 POP_TOP\n"
         "16 LOAD_CONST_NONE\n"
         "17 RETURN_VALUE\n"},
        {"while 1 has no test; while 0 only its else; break and continue are jumps",
         "while 1:\n if a: break\n continue\nwhile 0:\n f()\nelse:\n g()\n",
         "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME a\n"
         "02 POP_JUMP_IF_FALSE ->06\n"
         "04 JUMP ->10\n"
         "06 JUMP ->08\n"
         "08 JUMP ->00\n"
         "10 LOAD_NAME g\n"
         "12 CALL_FUNCTION 0\n"
         "14 POP_TOP\n"
         "15 LOAD_CONST_NONE\n"
         "16 RETURN_VALUE\n"},
        {"for: iterator in four slots; break pops them and jumps past the else",
         "for x in y:\n if x: break\nelse:\n g()\n",
         "code <module> n_state=5 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME y\n"
         "02 GET_ITER_STACK\n"
         "03 FOR_ITER ->19\n"
         "05 STORE_NAME x\n"
         "07 LOAD_NAME x\n"
         "09 POP_JUMP_IF_FALSE ->17\n"
         "11 POP_TOP\n"
         "12 POP_TOP\n"
         "13 POP_TOP\n"
         "14 POP_TOP\n"
         "15 JUMP ->24\n"
         "17 JUMP ->03\n"
         "19 LOAD_NAME g\n"
         "21 CALL_FUNCTION 0\n"
         "23 POP_TOP\n"
         "24 LOAD_CONST_NONE\n"
         "25 RETURN_VALUE\n"},
        {"for over range with a constant end: counter only, less-than test", "for i in range(3):\n f(i)\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "01 JUMP ->15\n"
         "03 DUP_TOP\n"
         "04 STORE_NAME i\n"
         "06 LOAD_NAME f\n"
         "08 LOAD_NAME i\n"
         "10 CALL_FUNCTION 1\n"
         "12 POP_TOP\n"
         "13 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "14 BINARY_OP_MULTI 14\n"
         "15 DUP_TOP\n"
         "16 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "17 BINARY_OP_MULTI 0\n"
         "18 POP_JUMP_IF_TRUE ->03\n"
         "20 POP_TOP\n"
         "21 LOAD_CONST_NONE\n"
         "22 RETURN_VALUE\n"},
        {"for over range counting down: more-than test", "for i in range(10, 0, -2):\n pass\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_CONST_SMALL_INT_MULTI 10\n"
         "01 JUMP ->08\n"
         "03 DUP_TOP\n"
         "04 STORE_NAME i\n"
         "06 LOAD_CONST_SMALL_INT_MULTI -2\n"
         "07 BINARY_OP_MULTI 14\n"
         "08 DUP_TOP\n"
         "09 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "10 BINARY_OP_MULTI 1\n"
         "11 POP_JUMP_IF_TRUE ->03\n"
         "13 POP_TOP\n"
         "14 LOAD_CONST_NONE\n"
         "15 RETURN_VALUE\n"},
        {"for over range(n) keeps n on the stack; else and break pop both", "for i in range(n):\n break\nelse:\n g()\n",
         "code <module> n_state=4 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME n\n"
         "02 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "03 JUMP ->12\n"
         "05 DUP_TOP\n"
         "06 STORE_NAME i\n"
         "08 JUMP ->26\n"
         "10 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "11 BINARY_OP_MULTI 14\n"
         "12 DUP_TOP_TWO\n"
         "13 ROT_TWO\n"
         "14 BINARY_OP_MULTI 0\n"
         "15 POP_JUMP_IF_TRUE ->05\n"
         "17 POP_TOP\n"
         "18 POP_TOP\n"
         "19 LOAD_NAME g\n"
         "21 CALL_FUNCTION 0\n"
         "23 POP_TOP\n"
         "24 JUMP ->28\n"
         "26 POP_TOP\n"
         "27 POP_TOP\n"
         "28 LOAD_CONST_NONE\n"
         "29 RETURN_VALUE\n"},
        {"range with * arguments takes the general form", "for i in range(*a):\n pass\n",
         "code <module> n_state=5 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME range\n"
         "02 LOAD_NAME a\n"
         "04 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "05 CALL_FUNCTION_VAR_KW 1\n"
         "07 GET_ITER_STACK\n"
         "08 FOR_ITER ->14\n"
         "10 STORE_NAME i\n"
         "12 JUMP ->08\n"
         "14 LOAD_CONST_NONE\n"
         "15 RETURN_VALUE\n"},
    };
    // Whole module listings are compared, so the offsets check the length of the instructions too:
    // a jump that took a longer form would shift the lines after it.
    for (const Case &c : cases) {
        EXPECT_EQ(listing(c.src), c.expect) << c.name;
    }
}

// Covers the nesting of handlers, recorded as n_exc_stack, and the ways of leaving them. A plain
// jump out of a protected block would leave its handler active, so normal ends use POP_EXCEPT_JUMP
// and break or continue use UNWIND_JUMP with the number of handlers to leave.
TEST_F(CompileTest, ExceptionHandlingBlocks) {
    // The named except clause needs a second handler, a finally that stores None in e and then
    // deletes it; the store comes first so that the delete works even if the body already deleted
    // e. This is why the first row has n_exc_stack=2. In the loop with two context managers both
    // exits carry depth=2. Only break is marked "for", because it also leaves the iterator,
    // whereas continue goes back to FOR_ITER at 03, which still needs it. Code ending in
    // RAISE_FROM has no return of None behind it, as nothing can reach that place.
    const Case cases[] = {
        {"try/except as/bare except/else: the name is unbound on the way out",
         "try:\n f()\nexcept E as e:\n g(e)\nexcept:\n h()\nelse:\n k()\n",
         "code <module> n_state=6 n_exc_stack=2 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 SETUP_EXCEPT ->09\n"
         "02 LOAD_NAME f\n"
         "04 CALL_FUNCTION 0\n"
         "06 POP_TOP\n"
         "07 POP_EXCEPT_JUMP ->44\n"
         "09 DUP_TOP\n"
         "10 LOAD_NAME E\n"
         "12 BINARY_OP_MULTI 8\n"
         "13 POP_JUMP_IF_FALSE ->35\n"
         "15 STORE_NAME e\n"
         "17 SETUP_FINALLY ->27\n"
         "19 LOAD_NAME g\n"
         "21 LOAD_NAME e\n"
         "23 CALL_FUNCTION 1\n"
         "25 POP_TOP\n"
         "26 LOAD_CONST_NONE\n"
         "27 LOAD_CONST_NONE\n"
         "28 STORE_NAME e\n"
         "30 DELETE_NAME e\n"
         "32 END_FINALLY\n"
         "33 POP_EXCEPT_JUMP ->49\n"
         "35 POP_TOP\n"
         "36 LOAD_NAME h\n"
         "38 CALL_FUNCTION 0\n"
         "40 POP_TOP\n"
         "41 POP_EXCEPT_JUMP ->49\n"
         "43 END_FINALLY\n"
         "44 LOAD_NAME k\n"
         "46 CALL_FUNCTION 0\n"
         "48 POP_TOP\n"
         "49 LOAD_CONST_NONE\n"
         "50 RETURN_VALUE\n"},
        {"a handler that ends in raise or return drops its jump out", "def f():\n try:\n  x = 1\n except E:\n  return 3\n",
         "code f n_state=7 n_exc_stack=1 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 SETUP_EXCEPT ->06\n"
         "02 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "03 STORE_FAST_MULTI 0\n"
         "04 POP_EXCEPT_JUMP ->16\n"
         "06 DUP_TOP\n"
         "07 LOAD_GLOBAL E\n"
         "09 BINARY_OP_MULTI 8\n"
         "10 POP_JUMP_IF_FALSE ->15\n"
         "12 POP_TOP\n"
         "13 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "14 RETURN_VALUE\n"
         "15 END_FINALLY\n"
         "16 LOAD_CONST_NONE\n"
         "17 RETURN_VALUE\n"},
        {"try/finally with return: the finally runs with two more words on the stack",
         "def f():\n try:\n  return 1\n finally:\n  g()\n",
         "code f n_state=3 n_exc_stack=1 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 SETUP_FINALLY ->04\n"
         "02 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "03 RETURN_VALUE\n"
         "04 LOAD_GLOBAL g\n"
         "06 CALL_FUNCTION 0\n"
         "08 POP_TOP\n"
         "09 END_FINALLY\n"
         "10 LOAD_CONST_NONE\n"
         "11 RETURN_VALUE\n"},
        {"break and continue through try/finally in a for loop unwind one handler",
         "def f():\n for x in y:\n  try:\n   if x: break\n   continue\n  finally:\n   g()\n",
         "code f n_state=8 n_exc_stack=1 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_GLOBAL y\n"
         "02 GET_ITER_STACK\n"
         "03 FOR_ITER ->25\n"
         "05 STORE_FAST_MULTI 0\n"
         "06 SETUP_FINALLY ->17\n"
         "08 LOAD_FAST_MULTI 0\n"
         "09 POP_JUMP_IF_FALSE ->14\n"
         "11 UNWIND_JUMP ->25 depth=1 for\n"
         "14 UNWIND_JUMP ->03 depth=1\n"
         "17 LOAD_GLOBAL g\n"
         "19 CALL_FUNCTION 0\n"
         "21 POP_TOP\n"
         "22 END_FINALLY\n"
         "23 JUMP ->03\n"
         "25 LOAD_CONST_NONE\n"
         "26 RETURN_VALUE\n"},
        {"try/except/finally nests the except inside the finally",
         "try:\n f()\nexcept E:\n g()\nfinally:\n h()\n",
         "code <module> n_state=6 n_exc_stack=2 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 SETUP_FINALLY ->27\n"
         "02 SETUP_EXCEPT ->11\n"
         "04 LOAD_NAME f\n"
         "06 CALL_FUNCTION 0\n"
         "08 POP_TOP\n"
         "09 POP_EXCEPT_JUMP ->26\n"
         "11 DUP_TOP\n"
         "12 LOAD_NAME E\n"
         "14 BINARY_OP_MULTI 8\n"
         "15 POP_JUMP_IF_FALSE ->25\n"
         "17 POP_TOP\n"
         "18 LOAD_NAME g\n"
         "20 CALL_FUNCTION 0\n"
         "22 POP_TOP\n"
         "23 POP_EXCEPT_JUMP ->26\n"
         "25 END_FINALLY\n"
         "26 LOAD_CONST_NONE\n"
         "27 LOAD_NAME h\n"
         "29 CALL_FUNCTION 0\n"
         "31 POP_TOP\n"
         "32 END_FINALLY\n"
         "33 LOAD_CONST_NONE\n"
         "34 RETURN_VALUE\n"},
        {"with inside for: items nest, break and continue leave both blocks",
         "for x in y:\n with a as b, c:\n  if b: break\n  continue\n",
         "code <module> n_state=11 n_exc_stack=2 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME y\n"
         "02 GET_ITER_STACK\n"
         "03 FOR_ITER ->35\n"
         "05 STORE_NAME x\n"
         "07 LOAD_NAME a\n"
         "09 SETUP_WITH ->31\n"
         "11 STORE_NAME b\n"
         "13 LOAD_NAME c\n"
         "15 SETUP_WITH ->28\n"
         "17 POP_TOP\n"
         "18 LOAD_NAME b\n"
         "20 POP_JUMP_IF_FALSE ->25\n"
         "22 UNWIND_JUMP ->35 depth=2 for\n"
         "25 UNWIND_JUMP ->03 depth=2\n"
         "28 WITH_CLEANUP\n"
         "29 END_FINALLY\n"
         "30 LOAD_CONST_NONE\n"
         "31 WITH_CLEANUP\n"
         "32 END_FINALLY\n"
         "33 JUMP ->03\n"
         "35 LOAD_CONST_NONE\n"
         "36 RETURN_VALUE\n"},
        {"raise forms; code after a raise is dropped", "if a:\n raise\n f()\nif b:\n raise E\nraise E from c\n",
         "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME a\n"
         "02 POP_JUMP_IF_FALSE ->05\n"
         "04 RAISE_LAST\n"
         "05 LOAD_NAME b\n"
         "07 POP_JUMP_IF_FALSE ->12\n"
         "09 LOAD_NAME E\n"
         "11 RAISE_OBJ\n"
         "12 LOAD_NAME E\n"
         "14 LOAD_NAME c\n"
         "16 RAISE_FROM\n"},
        {"assert: jump over the raise when the test holds", "assert x, 'm'\nassert y\n",
         "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME x\n"
         "02 POP_JUMP_IF_TRUE ->11\n"
         "04 LOAD_GLOBAL AssertionError\n"
         "06 LOAD_CONST_STRING m\n"
         "08 CALL_FUNCTION 1\n"
         "10 RAISE_OBJ\n"
         "11 LOAD_NAME y\n"
         "13 POP_JUMP_IF_TRUE ->18\n"
         "15 LOAD_GLOBAL AssertionError\n"
         "17 RAISE_OBJ\n"
         "18 LOAD_CONST_NONE\n"
         "19 RETURN_VALUE\n"},
    };
    for (const Case &c : cases) {
        std::string got = listing(c.src);
        // Rows whose source begins with "def f" are about that function, so the module's few
        // instructions around it are left out of the comparison. The other rows compare the whole
        // listing. A new function row must name its function f for this selection to work.
        if (strncmp(c.src, "def f", 5) == 0) {
            got = listing_of(c.src, "f");
        }
        EXPECT_EQ(got, c.expect) << c.name;
    }
}

// An import pushes two values, the number of leading dots and the list of wanted names, with None
// for a plain import. In import a.b.c the name stored is a, the top package, whereas with "as" the
// code walks down by LOAD_ATTR and stores the innermost module. IMPORT_FROM leaves the module on
// the stack for the next name, which is why a POP_TOP follows the last one; there is none after
// IMPORT_STAR. For "from . import q" the module name is empty, so IMPORT_NAME prints with nothing
// behind it.
TEST_F(CompileTest, ImportsAndDeclarations) {
    EXPECT_EQ(listing("import a.b.c\nimport a.b as d\nfrom ..x import y as z, w\nfrom . import q\nfrom m import *\n"),
              "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
              "00 LOAD_CONST_SMALL_INT_MULTI 0\n"
              "01 LOAD_CONST_NONE\n"
              "02 IMPORT_NAME a.b.c\n"
              "04 STORE_NAME a\n"
              "06 LOAD_CONST_SMALL_INT_MULTI 0\n"
              "07 LOAD_CONST_NONE\n"
              "08 IMPORT_NAME a.b\n"
              "10 LOAD_ATTR b\n"
              "12 STORE_NAME d\n"
              "14 LOAD_CONST_SMALL_INT_MULTI 2\n"
              "15 LOAD_CONST_STRING y\n"
              "17 LOAD_CONST_STRING w\n"
              "19 BUILD_TUPLE 2\n"
              "21 IMPORT_NAME x\n"
              "23 IMPORT_FROM y\n"
              "25 STORE_NAME z\n"
              "27 IMPORT_FROM w\n"
              "29 STORE_NAME w\n"
              "31 POP_TOP\n"
              "32 LOAD_CONST_SMALL_INT_MULTI 1\n"
              "33 LOAD_CONST_STRING q\n"
              "35 BUILD_TUPLE 1\n"
              "37 IMPORT_NAME \n"
              "39 IMPORT_FROM q\n"
              "41 STORE_NAME q\n"
              "43 POP_TOP\n"
              "44 LOAD_CONST_SMALL_INT_MULTI 0\n"
              "45 LOAD_CONST_STRING *\n"
              "47 BUILD_TUPLE 1\n"
              "49 IMPORT_NAME m\n"
              "51 IMPORT_STAR\n"
              "52 LOAD_CONST_NONE\n"
              "53 RETURN_VALUE\n");
    // `...` counts three levels; in a function the imported names are fast locals.
    EXPECT_EQ(listing_of("def f():\n from ... import v\n", "f"),
              "code f n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
              "00 LOAD_CONST_SMALL_INT_MULTI 3\n"
              "01 LOAD_CONST_STRING v\n"
              "03 BUILD_TUPLE 1\n"
              "05 IMPORT_NAME \n"
              "07 IMPORT_FROM v\n"
              "09 STORE_FAST_MULTI 0\n"
              "10 POP_TOP\n"
              "11 LOAD_CONST_NONE\n"
              "12 RETURN_VALUE\n");
}

// A class statement is a call: the build function receives the body as a function, the class name,
// then the bases. CALL_FUNCTION 259 is 3 + 256, that is three positional arguments (body, name, B)
// in the low byte and one keyword pair above it. Without bases the operand is 2. Using super() in
// a method makes the class body own a cell, handed to the method as hidden argument 0 and returned
// by the body in place of None.
TEST_F(CompileTest, ClassesAndDecorators) {
    // Decorators stay on the stack below the function or class until it is built, so the calls
    // after it apply them from the innermost outwards. For the async function, flags=0x11 is the
    // generator bit 0x01, which plain generators also show in other tests, together with 0x10 for
    // async.
    const Case cases[] = {
        {"class: build-class, body function, name, bases and keywords as call arguments; C() has no bases",
         "class C(B, metaclass=M):\n pass\nclass D():\n pass\n",
         "code <module> n_state=6 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_BUILD_CLASS\n"
         "01 MAKE_FUNCTION child#0\n"
         "03 LOAD_CONST_STRING C\n"
         "05 LOAD_NAME B\n"
         "07 LOAD_CONST_STRING metaclass\n"
         "09 LOAD_NAME M\n"
         "11 CALL_FUNCTION 259\n"
         "14 STORE_NAME C\n"
         "16 LOAD_BUILD_CLASS\n"
         "17 MAKE_FUNCTION child#1\n"
         "19 LOAD_CONST_STRING D\n"
         "21 CALL_FUNCTION 2\n"
         "23 STORE_NAME D\n"
         "25 LOAD_CONST_NONE\n"
         "26 RETURN_VALUE\n"
         "code C n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME __name__\n"
         "02 STORE_NAME __module__\n"
         "04 LOAD_CONST_STRING C\n"
         "06 STORE_NAME __qualname__\n"
         "08 LOAD_CONST_NONE\n"
         "09 RETURN_VALUE\n"
         "code D n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME __name__\n"
         "02 STORE_NAME __module__\n"
         "04 LOAD_CONST_STRING D\n"
         "06 STORE_NAME __qualname__\n"
         "08 LOAD_CONST_NONE\n"
         "09 RETURN_VALUE\n"},
        {"super().m(1): __class__ becomes the class's cell, returned by the body; LOAD_SUPER_METHOD",
         "class C(B):\n def m(self):\n  super().m(1)\n",
         "code <module> n_state=4 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_BUILD_CLASS\n"
         "01 MAKE_FUNCTION child#0\n"
         "03 LOAD_CONST_STRING C\n"
         "05 LOAD_NAME B\n"
         "07 CALL_FUNCTION 3\n"
         "09 STORE_NAME C\n"
         "11 LOAD_CONST_NONE\n"
         "12 RETURN_VALUE\n"
         "code C n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "cells: 0\n"
         "00 LOAD_NAME __name__\n"
         "02 STORE_NAME __module__\n"
         "04 LOAD_CONST_STRING C\n"
         "06 STORE_NAME __qualname__\n"
         "08 LOAD_FAST_MULTI 0\n"
         "09 MAKE_CLOSURE child#0 n=1\n"
         "12 STORE_NAME m\n"
         "14 LOAD_FAST_MULTI 0\n"
         "15 RETURN_VALUE\n"
         "code m n_state=5 n_exc_stack=0 flags=0x00 pos=2 kwonly=0 defaults=0\n"
         "args: * self\n"
         "00 LOAD_GLOBAL super\n"
         "02 LOAD_DEREF 0\n"
         "04 LOAD_FAST_MULTI 1\n"
         "05 LOAD_SUPER_METHOD m\n"
         "07 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "08 CALL_METHOD 1\n"
         "10 POP_TOP\n"
         "11 LOAD_CONST_NONE\n"
         "12 RETURN_VALUE\n"},
        {"decorators: loaded top to bottom, applied bottom up; plovi.bytecode emits nothing",
         "@d1\n@d2.e(3)\n@plovi.bytecode\ndef f(): pass\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME d1\n"
         "02 LOAD_NAME d2\n"
         "04 LOAD_ATTR e\n"
         "06 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "07 CALL_FUNCTION 1\n"
         "09 MAKE_FUNCTION child#0\n"
         "11 CALL_FUNCTION 1\n"
         "13 CALL_FUNCTION 1\n"
         "15 STORE_NAME f\n"
         "17 LOAD_CONST_NONE\n"
         "18 RETURN_VALUE\n"
         "code f n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_CONST_NONE\n"
         "01 RETURN_VALUE\n"},
        {"a decorated class and an async def: generator and async flags", "@a.b\nclass C: pass\n@d\nasync def f(): pass\n",
         "code <module> n_state=4 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME a\n"
         "02 LOAD_ATTR b\n"
         "04 LOAD_BUILD_CLASS\n"
         "05 MAKE_FUNCTION child#0\n"
         "07 LOAD_CONST_STRING C\n"
         "09 CALL_FUNCTION 2\n"
         "11 CALL_FUNCTION 1\n"
         "13 STORE_NAME C\n"
         "15 LOAD_NAME d\n"
         "17 MAKE_FUNCTION child#1\n"
         "19 CALL_FUNCTION 1\n"
         "21 STORE_NAME f\n"
         "23 LOAD_CONST_NONE\n"
         "24 RETURN_VALUE\n"
         "code C n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME __name__\n"
         "02 STORE_NAME __module__\n"
         "04 LOAD_CONST_STRING C\n"
         "06 STORE_NAME __qualname__\n"
         "08 LOAD_CONST_NONE\n"
         "09 RETURN_VALUE\n"
         "code f n_state=1 n_exc_stack=0 flags=0x11 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_CONST_NONE\n"
         "01 RETURN_VALUE\n"},
    };
    // Listings here include the class bodies and methods after the module's code, as the link
    // between them is what matters: the cell made in one block is the hidden argument of the next.
    // The super() call that is not followed by a method call is compared separately below.
    for (const Case &c : cases) {
        EXPECT_EQ(listing(c.src), c.expect) << c.name;
    }
    // A plain super() call passes the class and self to super.
    EXPECT_EQ(listing_of("class C:\n def m(self):\n  return super()\n", "m"),
              "code m n_state=5 n_exc_stack=0 flags=0x00 pos=2 kwonly=0 defaults=0\n"
              "args: * self\n"
              "00 LOAD_GLOBAL super\n"
              "02 LOAD_DEREF 0\n"
              "04 LOAD_FAST_MULTI 1\n"
              "05 CALL_FUNCTION 2\n"
              "07 RETURN_VALUE\n");
}

// Expressions are checked through small statements that store or drop the result, so a value left
// on the stack or taken twice shows up as a wrong instruction. Evaluation order is part of what is
// fixed here, for example that a dict entry loads its value before its key.
TEST_F(CompileTest, ExpressionForms) {
    // In a < b != c the middle operand is copied and moved below: a b b becomes b a b. If a < b is
    // false, the jump to 14 finds b under the result and removes it; if it is true, the kept b is
    // compared with c. In star calls 258 is 0x102, two positional arguments and one key/value
    // pair, and the last value pushed is a bitmap of starred positions: f(*a, b) gives 1, o.m(x,
    // *a) gives 2, and a class base gives 4 as body and name take bits 0 and 1.
    const Case cases[] = {
        {"operators: numbers from the rules and tokens, precedence as nested operands",
         "v = -a | b ^ c & d << e + f - g * h @ i // j / k % l ** ~m\nw = not +n\n",
         "code <module> n_state=8 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME a\n"
         "02 UNARY_OP_MULTI 1\n"
         "03 LOAD_NAME b\n"
         "05 LOAD_NAME c\n"
         "07 LOAD_NAME d\n"
         "09 LOAD_NAME e\n"
         "11 LOAD_NAME f\n"
         "13 BINARY_OP_MULTI 27\n"
         "14 LOAD_NAME g\n"
         "16 LOAD_NAME h\n"
         "18 BINARY_OP_MULTI 29\n"
         "19 LOAD_NAME i\n"
         "21 BINARY_OP_MULTI 30\n"
         "22 LOAD_NAME j\n"
         "24 BINARY_OP_MULTI 31\n"
         "25 LOAD_NAME k\n"
         "27 BINARY_OP_MULTI 32\n"
         "28 LOAD_NAME l\n"
         "30 LOAD_NAME m\n"
         "32 UNARY_OP_MULTI 2\n"
         "33 BINARY_OP_MULTI 34\n"
         "34 BINARY_OP_MULTI 33\n"
         "35 BINARY_OP_MULTI 28\n"
         "36 BINARY_OP_MULTI 25\n"
         "37 BINARY_OP_MULTI 24\n"
         "38 BINARY_OP_MULTI 23\n"
         "39 BINARY_OP_MULTI 22\n"
         "40 STORE_NAME v\n"
         "42 LOAD_NAME n\n"
         "44 UNARY_OP_MULTI 0\n"
         "45 UNARY_OP_MULTI 3\n"
         "46 STORE_NAME w\n"
         "48 LOAD_CONST_NONE\n"
         "49 RETURN_VALUE\n"},
        {"comparisons: single, not in and is not as the test and not", "x = a <= b\ny = a not in b\nz = a is not b\n",
         "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME a\n"
         "02 LOAD_NAME b\n"
         "04 BINARY_OP_MULTI 3\n"
         "05 STORE_NAME x\n"
         "07 LOAD_NAME a\n"
         "09 LOAD_NAME b\n"
         "11 BINARY_OP_MULTI 6\n"
         "12 UNARY_OP_MULTI 3\n"
         "13 STORE_NAME y\n"
         "15 LOAD_NAME a\n"
         "17 LOAD_NAME b\n"
         "19 BINARY_OP_MULTI 7\n"
         "20 UNARY_OP_MULTI 3\n"
         "21 STORE_NAME z\n"
         "23 LOAD_CONST_NONE\n"
         "24 RETURN_VALUE\n"},
        {"chained comparison: b evaluated once, one boolean left", "x = a < b != c\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME a\n"
         "02 LOAD_NAME b\n"
         "04 DUP_TOP\n"
         "05 ROT_THREE\n"
         "06 BINARY_OP_MULTI 0\n"
         "07 JUMP_IF_FALSE_OR_POP ->14\n"
         "09 LOAD_NAME c\n"
         "11 BINARY_OP_MULTI 5\n"
         "12 JUMP ->16\n"
         "14 ROT_TWO\n"
         "15 POP_TOP\n"
         "16 STORE_NAME x\n"
         "18 LOAD_CONST_NONE\n"
         "19 RETURN_VALUE\n"},
        {"conditional and short-circuit values", "x = a if c else b\ny = a or b or c\nz = a and b\n",
         "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME c\n"
         "02 POP_JUMP_IF_FALSE ->08\n"
         "04 LOAD_NAME a\n"
         "06 JUMP ->10\n"
         "08 LOAD_NAME b\n"
         "10 STORE_NAME x\n"
         "12 LOAD_NAME a\n"
         "14 JUMP_IF_TRUE_OR_POP ->22\n"
         "16 LOAD_NAME b\n"
         "18 JUMP_IF_TRUE_OR_POP ->22\n"
         "20 LOAD_NAME c\n"
         "22 STORE_NAME y\n"
         "24 LOAD_NAME a\n"
         "26 JUMP_IF_FALSE_OR_POP ->30\n"
         "28 LOAD_NAME b\n"
         "30 STORE_NAME z\n"
         "32 LOAD_CONST_NONE\n"
         "33 RETURN_VALUE\n"},
        {"displays: tuples, lists, dicts (value before key), sets; a constant tuple is one object",
         "t = (a, b)\nu = ()\nv = (1, 2)\nl = [a]\nd = {k: v, 1: 2}\ns = {a, b}\ne = {}\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME a\n"
         "02 LOAD_NAME b\n"
         "04 BUILD_TUPLE 2\n"
         "06 STORE_NAME t\n"
         "08 BUILD_TUPLE 0\n"
         "10 STORE_NAME u\n"
         "12 LOAD_CONST_OBJ const#0\n"
         "14 STORE_NAME v\n"
         "16 LOAD_NAME a\n"
         "18 BUILD_LIST 1\n"
         "20 STORE_NAME l\n"
         "22 BUILD_MAP 2\n"
         "24 LOAD_NAME v\n"
         "26 LOAD_NAME k\n"
         "28 STORE_MAP\n"
         "29 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "30 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "31 STORE_MAP\n"
         "32 STORE_NAME d\n"
         "34 LOAD_NAME a\n"
         "36 LOAD_NAME b\n"
         "38 BUILD_SET 2\n"
         "40 STORE_NAME s\n"
         "42 BUILD_MAP 0\n"
         "44 STORE_NAME e\n"
         "46 LOAD_CONST_NONE\n"
         "47 RETURN_VALUE\n"},
        {"subscripts and slices: None for absent parts, a step only with two colons, lists as tuples",
         "x = a[i]\ny = a[1:]\nz = a[::2]\nw = a[:j, 3]\n",
         "code <module> n_state=4 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME a\n"
         "02 LOAD_NAME i\n"
         "04 LOAD_SUBSCR\n"
         "05 STORE_NAME x\n"
         "07 LOAD_NAME a\n"
         "09 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "10 LOAD_CONST_NONE\n"
         "11 BUILD_SLICE 2\n"
         "13 LOAD_SUBSCR\n"
         "14 STORE_NAME y\n"
         "16 LOAD_NAME a\n"
         "18 LOAD_CONST_NONE\n"
         "19 LOAD_CONST_NONE\n"
         "20 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "21 BUILD_SLICE 3\n"
         "23 LOAD_SUBSCR\n"
         "24 STORE_NAME z\n"
         "26 LOAD_NAME a\n"
         "28 LOAD_CONST_NONE\n"
         "29 LOAD_NAME j\n"
         "31 BUILD_SLICE 2\n"
         "33 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "34 BUILD_TUPLE 2\n"
         "36 LOAD_SUBSCR\n"
         "37 STORE_NAME w\n"
         "39 LOAD_CONST_NONE\n"
         "40 RETURN_VALUE\n"},
        {"attribute, method call, and a parenthesised attribute called as a function",
         "obj.m(1)\n(obj.m)(1)\nobj.a.b\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME obj\n"
         "02 LOAD_METHOD m\n"
         "04 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "05 CALL_METHOD 1\n"
         "07 POP_TOP\n"
         "08 LOAD_NAME obj\n"
         "10 LOAD_ATTR m\n"
         "12 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "13 CALL_FUNCTION 1\n"
         "15 POP_TOP\n"
         "16 LOAD_NAME obj\n"
         "18 LOAD_ATTR a\n"
         "20 LOAD_ATTR b\n"
         "22 POP_TOP\n"
         "23 LOAD_CONST_NONE\n"
         "24 RETURN_VALUE\n"},
        {"star calls: positional args, then key/value pairs (null key for **), then the bitmap",
         "f(*a, b, **k)\no.m(x, *a, k=1)\ng(k=1, *a)\n",
         "code <module> n_state=7 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME f\n"
         "02 LOAD_NAME a\n"
         "04 LOAD_NAME b\n"
         "06 LOAD_NULL\n"
         "07 LOAD_NAME k\n"
         "09 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "10 CALL_FUNCTION_VAR_KW 258\n"
         "13 POP_TOP\n"
         "14 LOAD_NAME o\n"
         "16 LOAD_METHOD m\n"
         "18 LOAD_NAME x\n"
         "20 LOAD_NAME a\n"
         "22 LOAD_CONST_STRING k\n"
         "24 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "25 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "26 CALL_METHOD_VAR_KW 258\n"
         "29 POP_TOP\n"
         "30 LOAD_NAME g\n"
         "32 LOAD_NAME a\n"
         "34 LOAD_CONST_STRING k\n"
         "36 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "37 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "38 CALL_FUNCTION_VAR_KW 257\n"
         "41 POP_TOP\n"
         "42 LOAD_CONST_NONE\n"
         "43 RETURN_VALUE\n"},
        {"a starred base of a class counts the two hidden arguments in the bitmap", "class C(*bases): pass\n",
         "code <module> n_state=5 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_BUILD_CLASS\n"
         "01 MAKE_FUNCTION child#0\n"
         "03 LOAD_CONST_STRING C\n"
         "05 LOAD_NAME bases\n"
         "07 LOAD_CONST_SMALL_INT_MULTI 4\n"
         "08 CALL_FUNCTION_VAR_KW 3\n"
         "10 STORE_NAME C\n"
         "12 LOAD_CONST_NONE\n"
         "13 RETURN_VALUE\n"
         "code C n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME __name__\n"
         "02 STORE_NAME __module__\n"
         "04 LOAD_CONST_STRING C\n"
         "06 STORE_NAME __qualname__\n"
         "08 LOAD_CONST_NONE\n"
         "09 RETURN_VALUE\n"},
        {"OrderedDict of a dict display stores straight into the new ordered dict", "OrderedDict({1: a, 2: b})\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_NAME OrderedDict\n"
         "02 CALL_FUNCTION 0\n"
         "04 LOAD_NAME a\n"
         "06 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "07 STORE_MAP\n"
         "08 LOAD_NAME b\n"
         "10 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "11 STORE_MAP\n"
         "12 POP_TOP\n"
         "13 LOAD_CONST_NONE\n"
         "14 RETURN_VALUE\n"},
        {"assignment expression: value, DUP_TOP, store", "x = (y := 5)\nf(z := 1)\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_CONST_SMALL_INT_MULTI 5\n"
         "01 DUP_TOP\n"
         "02 STORE_NAME y\n"
         "04 STORE_NAME x\n"
         "06 LOAD_NAME f\n"
         "08 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "09 DUP_TOP\n"
         "10 STORE_NAME z\n"
         "12 CALL_FUNCTION 1\n"
         "14 POP_TOP\n"
         "15 LOAD_CONST_NONE\n"
         "16 RETURN_VALUE\n"},
        {"f-strings become format calls; a plain literal joined to one has its braces escaped",
         "x = f\"a{b}c\"\ny = f\"{x!r}\" f\"{y:>{w}}\"\nz = '{' f'{x}'\n",
         "code <module> n_state=5 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_CONST_STRING a{}c\n"
         "02 LOAD_METHOD format\n"
         "04 LOAD_NAME b\n"
         "06 CALL_METHOD 1\n"
         "08 STORE_NAME x\n"
         "10 LOAD_CONST_STRING {!r}{:>{}}\n"
         "12 LOAD_METHOD format\n"
         "14 LOAD_NAME x\n"
         "16 LOAD_NAME y\n"
         "18 LOAD_NAME w\n"
         "20 CALL_METHOD 3\n"
         "22 STORE_NAME y\n"
         "24 LOAD_CONST_STRING {{{}\n"
         "26 LOAD_METHOD format\n"
         "28 LOAD_NAME x\n"
         "30 CALL_METHOD 1\n"
         "32 STORE_NAME z\n"
         "34 LOAD_CONST_NONE\n"
         "35 RETURN_VALUE\n"},
        {"const(): public names are stored, private ones vanish; both are substituted",
         "from plovi import const\nX = const(5)\n_Y = const(X * 2)\nprint(X, _Y)\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "01 LOAD_CONST_STRING const\n"
         "03 BUILD_TUPLE 1\n"
         "05 IMPORT_NAME plovi\n"
         "07 IMPORT_FROM const\n"
         "09 STORE_NAME const\n"
         "11 POP_TOP\n"
         "12 LOAD_CONST_SMALL_INT_MULTI 5\n"
         "13 STORE_NAME X\n"
         "15 LOAD_NAME print\n"
         "17 LOAD_CONST_SMALL_INT_MULTI 5\n"
         "18 LOAD_CONST_SMALL_INT_MULTI 10\n"
         "19 CALL_FUNCTION 2\n"
         "21 POP_TOP\n"
         "22 LOAD_CONST_NONE\n"
         "23 RETURN_VALUE\n"},
    };
    // Each source holds several statements in one module, which lets a row show neighbouring forms
    // side by side. Adding a statement to a source moves the offsets of the ones behind it,
    // including jump targets, and they have to be renumbered in the expected text.
    for (const Case &c : cases) {
        EXPECT_EQ(listing(c.src), c.expect) << c.name;
    }
}

// A comprehension is compiled as a function of its own with one nameless argument, the outermost
// iterable, which is evaluated by the code around it. The loop variables are locals of that
// function and do not reach the surrounding scope.
TEST_F(CompileTest, ComprehensionsAndLambdas) {
    // The STORE_COMP operand is four times the distance down to the collection plus its kind, 0
    // for a list, 1 for a dict and 2 for a set. A list with one loop has the iterator's four words
    // and the item above it: 4 * 5 + 0 = 20. A dict has key and value: 4 * 6 + 1 = 25. A set with
    // two loops has eight iterator words and the item: 4 * 9 + 2 = 38. The frame follows: three
    // slots, the set, eight words and two operands make 14. A generator expression has no
    // collection, so the same shape takes 13.
    const Case cases[] = {
        {"list comprehension: called with the outer iterable; the if jumps back to the loop head",
         "[x for x in range(3) if x]\n",
         "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 MAKE_FUNCTION child#0\n"
         "02 LOAD_NAME range\n"
         "04 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "05 CALL_FUNCTION 1\n"
         "07 CALL_FUNCTION 1\n"
         "09 POP_TOP\n"
         "10 LOAD_CONST_NONE\n"
         "11 RETURN_VALUE\n"
         "code <listcomp> n_state=8 n_exc_stack=0 flags=0x00 pos=1 kwonly=0 defaults=0\n"
         "args: \n"
         "00 BUILD_LIST 0\n"
         "02 LOAD_FAST_MULTI 0\n"
         "03 GET_ITER_STACK\n"
         "04 FOR_ITER ->15\n"
         "06 STORE_FAST_MULTI 1\n"
         "07 LOAD_FAST_MULTI 1\n"
         "08 POP_JUMP_IF_FALSE ->04\n"
         "10 LOAD_FAST_MULTI 1\n"
         "11 STORE_COMP 20\n"
         "13 JUMP ->04\n"
         "15 RETURN_VALUE\n"},
        {"dict comprehension: value then key, collection index one further", "{k: v for k, v in d}\n",
         "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 MAKE_FUNCTION child#0\n"
         "02 LOAD_NAME d\n"
         "04 CALL_FUNCTION 1\n"
         "06 POP_TOP\n"
         "07 LOAD_CONST_NONE\n"
         "08 RETURN_VALUE\n"
         "code <dictcomp> n_state=10 n_exc_stack=0 flags=0x00 pos=1 kwonly=0 defaults=0\n"
         "args: \n"
         "00 BUILD_MAP 0\n"
         "02 LOAD_FAST_MULTI 0\n"
         "03 GET_ITER_STACK\n"
         "04 FOR_ITER ->16\n"
         "06 UNPACK_SEQUENCE 2\n"
         "08 STORE_FAST_MULTI 1\n"
         "09 STORE_FAST_MULTI 2\n"
         "10 LOAD_FAST_MULTI 2\n"
         "11 LOAD_FAST_MULTI 1\n"
         "12 STORE_COMP 25\n"
         "14 JUMP ->04\n"
         "16 RETURN_VALUE\n"},
        {"set comprehension over a nested for: collection 9 below at depth 1",
         "s = {x + y for x in a for y in x}\n",
         "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 MAKE_FUNCTION child#0\n"
         "02 LOAD_NAME a\n"
         "04 CALL_FUNCTION 1\n"
         "06 STORE_NAME s\n"
         "08 LOAD_CONST_NONE\n"
         "09 RETURN_VALUE\n"
         "code <setcomp> n_state=14 n_exc_stack=0 flags=0x00 pos=1 kwonly=0 defaults=0\n"
         "args: \n"
         "00 BUILD_SET 0\n"
         "02 LOAD_FAST_MULTI 0\n"
         "03 GET_ITER_STACK\n"
         "04 FOR_ITER ->21\n"
         "06 STORE_FAST_MULTI 1\n"
         "07 LOAD_FAST_MULTI 1\n"
         "08 GET_ITER_STACK\n"
         "09 FOR_ITER ->19\n"
         "11 STORE_FAST_MULTI 2\n"
         "12 LOAD_FAST_MULTI 1\n"
         "13 LOAD_FAST_MULTI 2\n"
         "14 BINARY_OP_MULTI 27\n"
         "15 STORE_COMP 38\n"
         "17 JUMP ->09\n"
         "19 JUMP ->04\n"
         "21 RETURN_VALUE\n"},
        {"generator expression: the iterator passed in, four slots by hand, yield and pop",
         "g = (x * y for x in a for y in b)\n",
         "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 MAKE_FUNCTION child#0\n"
         "02 LOAD_NAME a\n"
         "04 GET_ITER\n"
         "05 CALL_FUNCTION 1\n"
         "07 STORE_NAME g\n"
         "09 LOAD_CONST_NONE\n"
         "10 RETURN_VALUE\n"
         "code <genexpr> n_state=13 n_exc_stack=0 flags=0x01 pos=1 kwonly=0 defaults=0\n"
         "args: \n"
         "00 LOAD_NULL\n"
         "01 LOAD_FAST_MULTI 0\n"
         "02 LOAD_NULL\n"
         "03 LOAD_NULL\n"
         "04 FOR_ITER ->22\n"
         "06 STORE_FAST_MULTI 1\n"
         "07 LOAD_GLOBAL b\n"
         "09 GET_ITER_STACK\n"
         "10 FOR_ITER ->20\n"
         "12 STORE_FAST_MULTI 2\n"
         "13 LOAD_FAST_MULTI 1\n"
         "14 LOAD_FAST_MULTI 2\n"
         "15 BINARY_OP_MULTI 29\n"
         "16 YIELD_VALUE\n"
         "17 POP_TOP\n"
         "18 JUMP ->10\n"
         "20 JUMP ->04\n"
         "22 LOAD_CONST_NONE\n"
         "23 RETURN_VALUE\n"},
        {"a comprehension in a function closes over the function's local; f(x for ...) is a call",
         "def f(n):\n return sum(i * n for i in r)\n",
         "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 MAKE_FUNCTION child#0\n"
         "02 STORE_NAME f\n"
         "04 LOAD_CONST_NONE\n"
         "05 RETURN_VALUE\n"
         "code f n_state=4 n_exc_stack=0 flags=0x00 pos=1 kwonly=0 defaults=0\n"
         "args: n\n"
         "cells: 0\n"
         "00 LOAD_GLOBAL sum\n"
         "02 LOAD_FAST_MULTI 0\n"
         "03 MAKE_CLOSURE child#0 n=1\n"
         "06 LOAD_GLOBAL r\n"
         "08 GET_ITER\n"
         "09 CALL_FUNCTION 1\n"
         "11 CALL_FUNCTION 1\n"
         "13 RETURN_VALUE\n"
         "code <genexpr> n_state=9 n_exc_stack=0 flags=0x01 pos=2 kwonly=0 defaults=0\n"
         "args: * \n"
         "00 LOAD_NULL\n"
         "01 LOAD_FAST_MULTI 1\n"
         "02 LOAD_NULL\n"
         "03 LOAD_NULL\n"
         "04 FOR_ITER ->15\n"
         "06 STORE_FAST_MULTI 2\n"
         "07 LOAD_FAST_MULTI 2\n"
         "08 LOAD_DEREF 0\n"
         "10 BINARY_OP_MULTI 29\n"
         "11 YIELD_VALUE\n"
         "12 POP_TOP\n"
         "13 JUMP ->04\n"
         "15 LOAD_CONST_NONE\n"
         "16 RETURN_VALUE\n"},
        {"walrus in a module-level comprehension binds the global", "[y := i for i in a]\n",
         "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 MAKE_FUNCTION child#0\n"
         "02 LOAD_NAME a\n"
         "04 CALL_FUNCTION 1\n"
         "06 POP_TOP\n"
         "07 LOAD_CONST_NONE\n"
         "08 RETURN_VALUE\n"
         "code <listcomp> n_state=9 n_exc_stack=0 flags=0x00 pos=1 kwonly=0 defaults=0\n"
         "args: \n"
         "00 BUILD_LIST 0\n"
         "02 LOAD_FAST_MULTI 0\n"
         "03 GET_ITER_STACK\n"
         "04 FOR_ITER ->15\n"
         "06 STORE_FAST_MULTI 1\n"
         "07 LOAD_FAST_MULTI 1\n"
         "08 DUP_TOP\n"
         "09 STORE_GLOBAL y\n"
         "11 STORE_COMP 20\n"
         "13 JUMP ->04\n"
         "15 RETURN_VALUE\n"},
        {"lambda: (yield) returns None from its generator; lambda with a default", "f = lambda: (yield)\ng = lambda a=1: a\n",
         "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
         "00 MAKE_FUNCTION child#0\n"
         "02 STORE_NAME f\n"
         "04 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "05 BUILD_TUPLE 1\n"
         "07 LOAD_NULL\n"
         "08 MAKE_FUNCTION_DEFARGS child#1\n"
         "10 STORE_NAME g\n"
         "12 LOAD_CONST_NONE\n"
         "13 RETURN_VALUE\n"
         "code <lambda> n_state=1 n_exc_stack=0 flags=0x01 pos=0 kwonly=0 defaults=0\n"
         "00 LOAD_CONST_NONE\n"
         "01 YIELD_VALUE\n"
         "02 POP_TOP\n"
         "03 LOAD_CONST_NONE\n"
         "04 RETURN_VALUE\n"
         "code <lambda> n_state=2 n_exc_stack=0 flags=0x00 pos=1 kwonly=0 defaults=1\n"
         "args: a\n"
         "00 LOAD_FAST_MULTI 0\n"
         "01 RETURN_VALUE\n"},
    };
    // Both the call site and the comprehension's own block are in the compared text. They have to
    // agree: for a generator expression the caller runs GET_ITER and passes the iterator, while
    // for the other kinds the inner code does it with GET_ITER_STACK.
    for (const Case &c : cases) {
        EXPECT_EQ(listing(c.src), c.expect) << c.name;
    }
}

TEST_F(CompileTest, GeneratorsAndAsync) {
    // YIELD_VALUE leaves the value sent in by the caller on the stack. A yield used as a statement
    // must therefore pop it, while x = yield stores it. For yield from, the None above the
    // iterator is the first value to send. One slot for x and two stack words give n_state=3.
    EXPECT_EQ(listing_of("def g():\n yield\n yield 1\n yield from h\n x = yield\n", "g"),
              "code g n_state=3 n_exc_stack=0 flags=0x01 pos=0 kwonly=0 defaults=0\n"
              "00 LOAD_CONST_NONE\n"
              "01 YIELD_VALUE\n"
              "02 POP_TOP\n"
              "03 LOAD_CONST_SMALL_INT_MULTI 1\n"
              "04 YIELD_VALUE\n"
              "05 POP_TOP\n"
              "06 LOAD_GLOBAL h\n"
              "08 GET_ITER\n"
              "09 LOAD_CONST_NONE\n"
              "10 YIELD_FROM\n"
              "11 POP_TOP\n"
              "12 LOAD_CONST_NONE\n"
              "13 YIELD_VALUE\n"
              "14 STORE_FAST_MULTI 0\n"
              "15 LOAD_CONST_NONE\n"
              "16 RETURN_VALUE\n");
    // The handler covers just the step that fetches the next item, from 06 to 17. The loop body at
    // 29 runs outside it, so a StopAsyncIteration raised by the body is not mistaken for the end
    // of the loop. When the items run out the code goes to the else at 37, and the POP_TOP at 42
    // removes the async iterator, which stayed on the stack during the loop. The await at 43 calls
    // __await__ and delegates to what it returns.
    EXPECT_EQ(listing_of("async def f():\n async for x in y:\n  g(x)\n else:\n  h()\n await z\n", "f"),
              "code f n_state=5 n_exc_stack=1 flags=0x11 pos=0 kwonly=0 defaults=0\n"
              "00 LOAD_GLOBAL y\n"
              "02 LOAD_METHOD __aiter__\n"
              "04 CALL_METHOD 0\n"
              "06 SETUP_EXCEPT ->19\n"
              "08 DUP_TOP\n"
              "09 LOAD_METHOD __anext__\n"
              "11 CALL_METHOD 0\n"
              "13 GET_ITER\n"
              "14 LOAD_CONST_NONE\n"
              "15 YIELD_FROM\n"
              "16 STORE_FAST_MULTI 0\n"
              "17 POP_EXCEPT_JUMP ->29\n"
              "19 DUP_TOP\n"
              "20 LOAD_GLOBAL StopAsyncIteration\n"
              "22 BINARY_OP_MULTI 8\n"
              "23 POP_JUMP_IF_FALSE ->28\n"
              "25 POP_TOP\n"
              "26 POP_EXCEPT_JUMP ->37\n"
              "28 END_FINALLY\n"
              "29 LOAD_GLOBAL g\n"
              "31 LOAD_FAST_MULTI 0\n"
              "32 CALL_FUNCTION 1\n"
              "34 POP_TOP\n"
              "35 JUMP ->06\n"
              "37 LOAD_GLOBAL h\n"
              "39 CALL_FUNCTION 0\n"
              "41 POP_TOP\n"
              "42 POP_TOP\n"
              "43 LOAD_GLOBAL z\n"
              "45 LOAD_METHOD __await__\n"
              "47 CALL_METHOD 0\n"
              "49 LOAD_CONST_NONE\n"
              "50 YIELD_FROM\n"
              "51 POP_TOP\n"
              "52 LOAD_CONST_NONE\n"
              "53 RETURN_VALUE\n");
    // After a normal body a None is put below the manager and the code jumps to 53, where
    // __aexit__ gets three Nones; END_FINALLY then finds the None and does nothing. An exception
    // goes through 28 to 44, which calls __aexit__ with its class, the exception and None. If the
    // result is false, the jump to 64 leaves the exception for END_FINALLY to raise again. If it
    // is true, the exception is replaced by None and execution goes on. The path at 51 takes a
    // value that is not an exception and still calls __aexit__ with Nones.
    EXPECT_EQ(listing_of("async def f():\n async with a as b:\n  g()\n", "f"),
              "code f n_state=8 n_exc_stack=1 flags=0x11 pos=0 kwonly=0 defaults=0\n"
              "00 LOAD_GLOBAL a\n"
              "02 DUP_TOP\n"
              "03 LOAD_METHOD __aenter__\n"
              "05 CALL_METHOD 0\n"
              "07 GET_ITER\n"
              "08 LOAD_CONST_NONE\n"
              "09 YIELD_FROM\n"
              "10 STORE_FAST_MULTI 0\n"
              "11 SETUP_FINALLY ->22\n"
              "13 LOAD_GLOBAL g\n"
              "15 CALL_FUNCTION 0\n"
              "17 POP_TOP\n"
              "18 LOAD_CONST_NONE\n"
              "19 ROT_TWO\n"
              "20 JUMP ->53\n"
              "22 DUP_TOP\n"
              "23 LOAD_GLOBAL BaseException\n"
              "25 BINARY_OP_MULTI 8\n"
              "26 POP_JUMP_IF_FALSE ->51\n"
              "28 DUP_TOP\n"
              "29 ROT_THREE\n"
              "30 ROT_TWO\n"
              "31 LOAD_METHOD __aexit__\n"
              "33 ROT_THREE\n"
              "34 ROT_THREE\n"
              "35 DUP_TOP\n"
              "36 LOAD_ATTR __class__\n"
              "38 ROT_TWO\n"
              "39 LOAD_CONST_NONE\n"
              "40 CALL_METHOD 3\n"
              "42 GET_ITER\n"
              "43 LOAD_CONST_NONE\n"
              "44 YIELD_FROM\n"
              "45 POP_JUMP_IF_FALSE ->64\n"
              "47 POP_TOP\n"
              "48 LOAD_CONST_NONE\n"
              "49 JUMP ->64\n"
              "51 ROT_THREE\n"
              "52 ROT_THREE\n"
              "53 LOAD_METHOD __aexit__\n"
              "55 LOAD_CONST_NONE\n"
              "56 DUP_TOP\n"
              "57 DUP_TOP\n"
              "58 CALL_METHOD 3\n"
              "60 GET_ITER\n"
              "61 LOAD_CONST_NONE\n"
              "62 YIELD_FROM\n"
              "63 POP_TOP\n"
              "64 END_FINALLY\n"
              "65 LOAD_CONST_NONE\n"
              "66 RETURN_VALUE\n");
}

// The parse kind decides what counts as a complete input and the REPL flag whether a result is
// printed. Printing is an ordinary call: the function is loaded before the expression, so it takes
// one more stack word than the expression alone, 3 for 1 + x.
TEST_F(CompileTest, ReplLinesAndExpressions) {
    // A REPL expression statement is printed through __repl_print__; a statement that
    // is not an expression is not.
    EXPECT_EQ(compact(compile_full("1 + x\n", PV_PARSE_SINGLE_INPUT, true)),
              "code <module> n_state=3 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
              "00 LOAD_NAME __repl_print__\n"
              "02 LOAD_CONST_SMALL_INT_MULTI 1\n"
              "03 LOAD_NAME x\n"
              "05 BINARY_OP_MULTI 27\n"
              "06 CALL_FUNCTION 1\n"
              "08 POP_TOP\n"
              "09 LOAD_CONST_NONE\n"
              "10 RETURN_VALUE\n");
    // The same two settings as for the expression before, so the difference in the result comes
    // from the statement alone: there is no load of __repl_print__ and no call.
    EXPECT_EQ(compact(compile_full("x = 5\n", PV_PARSE_SINGLE_INPUT, true)),
              "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
              "00 LOAD_CONST_SMALL_INT_MULTI 5\n"
              "01 STORE_NAME x\n"
              "03 LOAD_CONST_NONE\n"
              "04 RETURN_VALUE\n");
    // Eval input returns the expression's value.
    EXPECT_EQ(compact(compile_full("a[0]", PV_PARSE_EVAL_INPUT)),
              "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
              "00 LOAD_NAME a\n"
              "02 LOAD_CONST_SMALL_INT_MULTI 0\n"
              "03 LOAD_SUBSCR\n"
              "04 RETURN_VALUE\n");
    // Empty input, blank lines only: just the return of None.
    for (const char *src : {"", "\n\n", "# comment\n"}) {
        // The three sources reach the compiler without a statement, yet the code may not be empty,
        // since execution must end in a return. One state word is needed for the None that is
        // returned.
        EXPECT_EQ(compact(compile_full(src)),
                  "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
                  "00 LOAD_CONST_NONE\n"
                  "01 RETURN_VALUE\n")
            << src;
    }
}

// ---- the code layout, byte for byte ---------------------------------------------------

TEST_F(CompileTest, CodeBytesOfModuleAndFunction) {
    // Signature 00 (n_state 1); sizes 06 (3 bytes of source info, no cells); source info:
    // the name <module> (qstr index 1; 0 is the file), line steps of 4 bytes and 1 line;
    // then x = 48 (LOAD_CONST_SMALL_INT 0x30), y = -17 (0x6F), z = 47 (0xAF).
    EXPECT_EQ(code_bytes("x = 48\ny = -17\nz = 47\n"), "00 06 01 24 24 22 30 16 02 22 6f 16 03 af 16 04 51 63");
    // def f(a, b=1, *, c): n_state 4 (S=3), A=2, K=1, D=1: 9a 09; sizes 0a; the name f
    // and the names a, b, c; one line step; LOAD_FAST_MULTI 0, RETURN_VALUE.
    EXPECT_EQ(code_bytes("def f(a, b=1, *, c):\n    return a\n", 0), "9a 09 0a 02 03 04 05 20 b0 63");
    // An empty function still has one state word; its body is on its own line, so
    // there is no line step.
    EXPECT_EQ(code_bytes("def f(): pass\n", 0), "00 02 02 51 63");
    // break through try/finally in a for loop: UNWIND_JUMP 40 43 81, its offset (+3)
    // counted from after the count byte; FOR_ITER +10, SETUP_FINALLY +3, JUMP -12.
    EXPECT_EQ(code_bytes("for x in y:\n try:\n  break\n finally:\n  pass\n"),
              "2c 08 01 27 22 43 11 02 5f 4b 0a 16 03 49 03 40 43 81 5d 42 34 51 63");
}

// A table entry has a one-byte and a two-byte form. In one byte the low 5 bits count code bytes
// and the 2 bits above them count lines: 0x24 is 4 bytes and 1 line. With the top bit set, the low
// 4 bits count code bytes, and the next 3 bits together with the second byte count lines, so a
// step covers at most 2047 lines. Longer distances are split over several entries.
TEST_F(CompileTest, LineNumberTable) {
    // Two statements 5000 lines apart: three two-byte steps of 2047, 2047 and 906 lines,
    // the first also taking the 3 bytes of x = 1.
    std::string src = "x = 1\n" + std::string(4999, '\n') + "y = 2\n";
    EXPECT_EQ(code_bytes(src), "00 0e 01 f3 ff f0 ff b0 8a 81 16 02 82 16 03 51 63");
    // Decoding shows one change although the table holds three steps, because the steps with 0
    // code bytes add lines at the same offset 3.
    EXPECT_EQ(lines_of(src, "<module>"), "lines: 0:1 3:5001");
    // A step is recorded only for a line above the last one: the loop test at the
    // bottom stays with the body's line.
    EXPECT_EQ(lines_of("while a:\n f()\nelse:\n g()\n", "<module>"), "lines: 0:1 2:2 11:4");
    // More than 31 bytes before the next line: a 31-byte step without lines (1f), then
    // 7 bytes and the line (27). n_state 17 takes two signature bytes.
    std::string wide = "x = [a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a]\ny = 1\n";
    // Seventeen characters are the first six bytes: two of signature, the sizes, the name and the
    // two steps. The first statement is 17 loads of 2 bytes, BUILD_LIST and STORE_NAME with 2
    // each, 38 in total. That is more than the 31 a short step can count, hence 31 + 7.
    EXPECT_EQ(code_bytes(wide).substr(0, 17), "80 10 06 01 1f 27");
    // The step without lines is not visible in the decoded form: the line changes once, at offset
    // 38, where the second statement begins.
    EXPECT_EQ(lines_of(wide, "<module>"), "lines: 0:1 38:2");
    // In a function the table starts at the body's first line.
    EXPECT_EQ(lines_of("def f():\n\n    return 1\n", "f"), "lines: 0:3");
}

TEST_F(CompileTest, OptimisationLevelDropsAssertsThenLineNumbers) {
    // Set after SetUp and valid for the compilations that follow in this test. At this level the
    // assert disappears together with its condition, so x is not even loaded and a side effect in
    // it would not take place.
    PV_STATE_VM(pv_optimise_value) = 1;
    EXPECT_EQ(listing("assert x\ny = 1\n"),
              "code <module> n_state=1 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
              "00 LOAD_CONST_SMALL_INT_MULTI 1\n"
              "01 STORE_NAME y\n"
              "03 LOAD_CONST_NONE\n"
              "04 RETURN_VALUE\n");
    // Still at level 1: the line table is unchanged, which shows that dropping asserts and
    // dropping lines are separate steps.
    EXPECT_EQ(lines_of("x = 1\ny = 2\n", "<module>"), "lines: 0:1 3:2");
    PV_STATE_VM(pv_optimise_value) = 3;
    EXPECT_EQ(lines_of("x = 1\ny = 2\n", "<module>"), "lines: 0:1");
}

// The one-byte jump forms at their limits, through compiled loops and conditions: a
// backward JUMP reaches 62 bytes before its opcode, a forward POP_JUMP_IF_FALSE 65
// bytes past it, JUMP_IF_FALSE_OR_POP 129.
TEST_F(CompileTest, JumpFormsAtTheirReach) {
    // Builds a body of n equal lines, so that its size in bytes is n times the size of one
    // statement. This is how the cases below land exactly on a limit or just past it.
    auto repeat = [](const char *line, int n) {
        std::string out;
        for (int i = 0; i < n; i++) {
            out += line;
        }
        return out;
    };
    // Bodies of 3-byte statements (`a`: LOAD_NAME, POP_TOP) and 2-byte ones (`del x`).
    std::string back62 = listing("while 1:\n" + repeat(" a\n", 20) + " del x\n");
    // Twenty statements of 3 bytes and one of 2 put the jump at 62. The searched text includes the
    // line after the jump: its offset 64 shows that the jump took two bytes. The target alone
    // would be the same for the long form.
    EXPECT_NE(back62.find("62 JUMP ->00\n64 LOAD_CONST_NONE\n"), std::string::npos) << back62;
    // One byte further, 21 * 3 = 63, the jump no longer fits the short form. The next instruction
    // is then at 66 instead of 65.
    std::string back63 = listing("while 1:\n" + repeat(" a\n", 21) + "\n");
    EXPECT_NE(back63.find("63 JUMP ->00\n66 LOAD_CONST_NONE\n"), std::string::npos) << back63;
    // The body is 63 bytes and starts at 4 after a short jump, so the target is 67, which is 65
    // past the jump's opcode at 2.
    std::string fwd65 = listing("if c:\n" + repeat(" a\n", 21));
    EXPECT_NE(fwd65.find("02 POP_JUMP_IF_FALSE ->67\n04 LOAD_NAME a\n"), std::string::npos) << fwd65;
    // A body of 20 * 3 + 2 * 2 = 64 bytes would put the target 66 past the opcode, one too far.
    // The jump grows to three bytes, the body starts at 5 and the target becomes 5 + 64 = 69.
    // Choosing the form thus moves the very target it depends on.
    std::string fwd66 = listing("if c:\n" + repeat(" a\n", 20) + " del x\n del x\n");
    EXPECT_NE(fwd66.find("02 POP_JUMP_IF_FALSE ->69\n05 LOAD_NAME a\n"), std::string::npos) << fwd66;
    // c and -[a, ...]: the operand after the jump is 2 bytes per item, BUILD_LIST and
    // the unary minus.
    auto and_list = [&](int n) {
        // The operand is 2n + 3 bytes long: n loads, two bytes of BUILD_LIST and one of minus. The
        // list stands under the minus so that this length is odd, which is what reaches the limit
        // of 129 exactly.
        std::string items = "a";
        for (int i = 1; i < n; i++) {
            items += ", a";
        }
        return listing("y = c and -[" + items + "]\n");
    };
    // With 62 items the operand takes 127 bytes. Starting at 4 it ends at 131, which is 129 past
    // the opcode at 2.
    std::string fwd129 = and_list(62);
    EXPECT_NE(fwd129.find("02 JUMP_IF_FALSE_OR_POP ->131\n04 LOAD_NAME a\n"), std::string::npos) << fwd129;
    // With 63 items it takes 129 bytes, and a short jump would have to reach 131. The distance
    // grows by 2 per item, so 130 cannot be built this way. The long form starts the operand at 5
    // and ends it at 134.
    std::string fwd131 = and_list(63);
    EXPECT_NE(fwd131.find("02 JUMP_IF_FALSE_OR_POP ->134\n05 LOAD_NAME a\n"), std::string::npos) << fwd131;
}

// ---- compile errors ---------------------------------------------------------------------

// Every error carries its exact text, the line of the construct at fault and (from the
// compiler) the block it is in; only the first error of a source is reported.
TEST_F(CompileTest, SyntaxErrorsReportTheFirstErrorAndItsLine) {
    // A row needs no name, since the source is short and is printed on a mismatch.
    struct ErrorCase {
        const char *src;
        const char *error;
    };
    const ErrorCase cases[] = {
        // Scopes and declarations.
        {"x = 1\nreturn 2\n", "SyntaxError: 'return' outside function [line 2, <module>]"},
        {"class C:\n return 1\n", "SyntaxError: 'return' outside function [line 2, C]"},
        {"def f(a, a): pass\n", "SyntaxError: argument name reused [line 1, f]"},
        {"def f(**k, a): pass\n", "SyntaxError: invalid syntax [line 1, f]"},
        {"def f(*, *, a): pass\n", "SyntaxError: invalid syntax [line 1, f]"},
        {"def f(a=1, b): pass\n", "SyntaxError: non-default argument follows default argument [line 1, <module>]"},
        {"nonlocal x\n", "SyntaxError: can't declare nonlocal in outer code [line 1, <module>]"},
        {"def f():\n\n nonlocal y\n", "SyntaxError: no binding for nonlocal found [line 3, f]"},
        {"def f():\n x = 1\n global x\n", "SyntaxError: identifier redefined as global [line 3, f]"},
        {"def f():\n x = 1\n def g():\n  global x\n  nonlocal x\n",
         "SyntaxError: identifier redefined as nonlocal [line 5, g]"},
        // Statements.
        {"x = 1\n\n\nwhile x:\n    break\ncontinue\n", "SyntaxError: 'break'/'continue' outside loop [line 6, <module>]"},
        {"def f():\n from m import *\n", "SyntaxError: import * not at module level [line 2, f]"},
        {"try:\n pass\nexcept:\n pass\nexcept E:\n pass\n",
         "SyntaxError: default 'except' must be last [line 3, <module>]"},
        {"@plovi.native\ndef f(): pass\n", "SyntaxError: invalid plovi decorator [line 1, <module>]"},
        {"def f():\n async with a:\n  pass\n", "SyntaxError: async for/with outside async function [line 2, f]"},
        {"f() = 1\n", "SyntaxError: can't assign to expression [line 1, <module>]"},
        {"x = 1\n(a, b) += 1\n", "SyntaxError: can't assign to expression [line 2, <module>]"},
        {"(a, *b, *c) = d\n", "SyntaxError: multiple *x in assignment [line 1, <module>]"},
        {"del f()\n", "SyntaxError: can't delete expression [line 1, <module>]"},
        {"del [x for x in y]\n", "SyntaxError: can't delete expression [line 1, <module>]"},
        // Expressions.
        {"x = *a\n", "SyntaxError: *x must be assignment target [line 1, <module>]"},
        {"{1: 2, 3}\n", "SyntaxError: expecting key:value for dict [line 1, <module>]"},
        {"{1, 2: 3}\n", "SyntaxError: expecting just a value for set [line 1, <module>]"},
        {"class C:\n def m():\n  super().f()\n", "SyntaxError: super() can't find self [line 3, m]"},
        {"f(a=1, 2)\n", "SyntaxError: positional arg after keyword arg [line 1, <module>]"},
        {"f(**k, a)\n", "SyntaxError: positional arg after ** [line 1, <module>]"},
        {"f(**k, *a)\n", "SyntaxError: * arg after ** [line 1, <module>]"},
        {"f(1 + 2 = 3)\n", "SyntaxError: LHS of keyword arg must be an id [line 1, <module>]"},
        {"x = 1\nyield 2\n", "SyntaxError: 'yield' outside function [line 2, <module>]"},
        {"class C:\n x = yield\n", "SyntaxError: 'yield' outside function [line 2, C]"},
        {"async def h():\n\n yield from g()\n", "SyntaxError: 'yield from' inside async function [line 3, h]"},
        {"def f():\n pass\nawait x\n", "SyntaxError: 'await' outside function [line 3, <module>]"},
        // Only the first error counts, in the same scope or a later one.
        {"return 1\nbreak\n", "SyntaxError: 'return' outside function [line 1, <module>]"},
        {"x = 1\ndef f():\n  x = *a\n  break\n", "SyntaxError: *x must be assignment target [line 3, f]"},
        // The module's code is compiled before the functions defined in it.
        {"def f():\n  x = *a\nx = *b\n", "SyntaxError: *x must be assignment target [line 3, <module>]"},
        // The parser's errors: the line of the token at fault, no block.
        {"x = 1\ny = (2 +\n", "SyntaxError: invalid syntax [line 3]"},
        {"x = 1\n  y = 2\n", "IndentationError: unexpected indent [line 2]"},
        {"if x:\n    y = 1\n  z = 2\n", "IndentationError: unindent doesn't match any outer indent level [line 3]"},
        {"x = 1\ny = 2 3\nz = 4 5\n", "SyntaxError: invalid syntax [line 2]"},
        {"x = 1\ny = $\n", "SyntaxError: invalid syntax [line 2]"},
    };
    for (const ErrorCase &c : cases) {
        // The comparison is on the whole description, so it also fails when the traceback has no
        // entry or more than one: describe then adds a note that none of the expected texts
        // contain.
        EXPECT_EQ(error_of(c.src), c.error) << c.src;
    }
}

// Limits of the encoding: one byte for the counts of call arguments, closed-over
// values and unpack targets, 7 bits of unwind count, a byte per cell slot. Beyond
// them the compiler reports a SyntaxError (the limit itself still compiles).
TEST_F(CompileTest, EncodingLimitsAreSyntaxErrors) {
    // Makes n distinct names joined by a separator, such as "a0, a1, a2". The separator may carry
    // text that belongs to the name before it: with "=1, " and a final "=1" added by the caller,
    // the result is a list of keyword arguments.
    auto names = [](const char *prefix, int n, const char *sep) {
        std::string out;
        for (int i = 0; i < n; i++) {
            out += (i ? sep : "") + std::string(prefix) + std::to_string(i);
        }
        return out;
    };
    EXPECT_EQ(error_of("f(" + names("a", 255, ", ") + ")\n"), "compiled");
    // The pair of 255 and 256 shows that the limit is exact: 255 is the largest number a byte
    // holds. Keyword arguments are counted separately from positional ones, and the next line
    // checks their byte with the same number.
    EXPECT_EQ(error_of("f(" + names("a", 256, ", ") + ")\n"), "SyntaxError: too many args [line 1, <module>]");
    EXPECT_EQ(error_of("f(" + names("k", 256, "=1, ") + "=1)\n"), "SyntaxError: too many args [line 1, <module>]");
    // The star bitmap has bits for the first 30 positional arguments.
    EXPECT_EQ(error_of("f(" + names("a", 29, ", ") + ", *b)\n"), "compiled");
    // With 30 names in front, the starred argument is at index 30, counting from 0, and has no bit
    // in the map. With 29 it is at index 29, the last one that has.
    EXPECT_EQ(error_of("f(" + names("a", 30, ", ") + ", *b)\n"), "SyntaxError: too many args [line 1, <module>]");
    EXPECT_EQ(error_of(names("a", 255, ", ") + ", *b = c\n"), "compiled");
    // The counts before and after the star each have their own byte. Here the one before it
    // overflows; the next case puts the star first, so that the one after it does.
    EXPECT_EQ(error_of(names("a", 256, ", ") + ", *b = c\n"),
              "SyntaxError: too many targets in unpacking [line 1, <module>]");
    EXPECT_EQ(error_of("*b, " + names("a", 256, ", ") + " = c\n"),
              "SyntaxError: too many targets in unpacking [line 1, <module>]");
    // A lambda capturing 256 locals (cells in slots 0-255): 256 closed-over values.
    auto locals = [](const char *prefix, int n) {
        std::string out;
        for (int i = 0; i < n; i++) {
            out += " " + std::string(prefix) + std::to_string(i) + " = 0\n";
        }
        return out;
    };
    EXPECT_EQ(error_of("def f():\n" + locals("v", 255) + " return lambda: " + names("v", 255, " + ") + "\n"),
              "compiled");
    // Two limits lie close together here. The 256 cells have slots 0 to 255, so their slot numbers
    // still fit a byte, and what fails is the count of values the lambda closes over. It is
    // reported at the lambda's line, in the function that creates it.
    EXPECT_EQ(error_of("def f():\n" + locals("v", 256) + " return lambda: " + names("v", 256, " + ") + "\n"),
              "SyntaxError: too many closed-over variables [line 258, f]");
    // A cell whose slot would not fit its byte: after 255 plain locals the cell is slot
    // 255, after 256 it would be 256.
    EXPECT_EQ(error_of("def f():\n" + locals("p", 255) + " c = 0\n return lambda: c\n"), "compiled");
    EXPECT_EQ(error_of("def f():\n" + locals("p", 256) + " c = 0\n return lambda: c\n"),
              "SyntaxError: too many local variables [line 1, f]");
    // break out of 128 nested with blocks cannot be encoded; 127 can.
    EXPECT_EQ(error_of("for x in y:\n with " + names("a", 127, ", ") + ":\n  break\n"), "compiled");
    EXPECT_EQ(error_of("for x in y:\n with " + names("a", 128, ", ") + ":\n  break\n"),
              "SyntaxError: too many nested blocks [line 3, <module>]");
    // A dotted module name longer than any interned string.
    std::string dotted = names("m", 100, ".");
    // The names m0 to m99 have 290 characters and the dots add 99, which gives a module name of
    // 389. Its parts are short and valid; it is the joined name that cannot be stored.
    EXPECT_EQ(error_of("import " + dotted + "\n"), "SyntaxError: name too long [line 1, <module>]");
}

// Code that the format cannot hold raises RuntimeError "bytecode overflow": a jump
// beyond 15 bits, or more than 65535 state words.
TEST_F(CompileTest, OversizedCodeIsABytecodeOverflow) {
    // Each line is a load and a pop, 3 bytes, so the body has 33000 bytes. A jump over it would
    // need more than the 32767 that 15 bits can express. The line in the error is that of the if
    // whose jump fails.
    std::string body;
    for (int i = 0; i < 11000; i++) {
        body += " a\n";
    }
    EXPECT_EQ(error_of("if c:\n" + body), "RuntimeError: bytecode overflow [line 1, <module>]");
    // The list starts with one item and the loop adds 65535. The values are on the stack together
    // before BUILD_LIST takes them, so the frame would need 65536 words, one more than allowed.
    std::string items = "a";
    for (int i = 1; i < 65536; i++) {
        items += ",a";
    }
    EXPECT_EQ(error_of("x = [" + items + "]\n"), "RuntimeError: bytecode overflow [line 1, <module>]");
    // A scope has labels numbered up to 0x7FFE (bit 15 marks a for loop's break):
    // two per if statement, so the 16384th if is the first that cannot be encoded.
    std::string ifs;
    // With one statement per line, the number of the failing if is also its line. The first 16383
    // take labels 0 to 32765. The next one gets 32766, which is 0x7FFE and still valid, and then
    // 32767, which is not. The loop runs a little further so that the failure is not at the end of
    // the source.
    for (int i = 0; i < 16400; i++) {
        ifs += "if a: b\n";
    }
    EXPECT_EQ(error_of(ifs), "RuntimeError: bytecode overflow [line 16384, <module>]");
}

// ---- input that must fail cleanly -----------------------------------------------------

TEST_F(CompileTest, DeepNestingRaisesWithALineInsteadOfOverflowingTheStack) {
    // The parser keeps its stacks on the heap; the compiler's recursion stops at the
    // native stack limit and reports where. A small limit keeps the sources short.
    constexpr int DEPTH = 1500;
    // This replaces the limit chosen in SetUp and holds for the rest of the test. With 65536 bytes
    // for 1500 levels, recursion that uses more than about 44 bytes of native stack per level
    // reaches it.
    pv_stack_set_limit(64 * 1024);
    // One way of nesting: the text repeated before the innermost x, the text repeated after it,
    // and the expected outcome.
    struct Nesting {
        const char *open, *close;
        bool recurses;  // parentheses vanish in the parser, lambdas become scopes
    };
    const Nesting cases[] = {{"[", "]", true},    {"{", "}", true},     {"-(", ")", true}, {"not (", ")", true},
                             {"f(", ")", true},   {"a[", "]", true},    {"(", ")", false}, {"lambda: (", ")", false}};
    for (const Nesting &c : cases) {
        // A first line stands in front of the nested expression so that the reported line has to
        // be 2. A line number left at its starting value would be noticed.
        std::string src = "x = 1\ny = ";
        for (int i = 0; i < DEPTH; i++) {
            src += c.open;
        }
        src += "x";
        for (int i = 0; i < DEPTH; i++) {
            src += c.close;
        }
        std::string got = error_of(src + "\n");
        // Forms that do not recurse must compile even at this depth, so the limit does not reject
        // harmless sources. For the lambdas, compile_full also disassembles and checks the result,
        // a chain of raw codes in which each holds the next.
        if (c.recurses) {
            EXPECT_EQ(got, "RuntimeError: maximum recursion depth exceeded [line 2, <module>]") << c.open;
        } else {
            EXPECT_EQ(got, "compiled") << c.open;
        }
    }
    // Conditions and assignment targets recurse on their own.
    std::string cond = "if ";
    for (int i = 0; i < DEPTH; i++) {
        cond += "not ";
    }
    // The compiler may turn this recursion into a loop (a tail call), so compiling it is
    // as sound as the recursion error; what must never happen is a crash.
    std::string cond_result = error_of("\n" + cond + "x:\n pass\n");
    EXPECT_TRUE(cond_result == "compiled" ||
                cond_result == "RuntimeError: maximum recursion depth exceeded [line 2, <module>]")
        << cond_result;
    std::string target;
    for (int i = 0; i < DEPTH; i++) {
        target += "[";
    }
    target += "a";
    for (int i = 0; i < DEPTH; i++) {
        target += "]";
    }
    EXPECT_EQ(error_of(target + " = 1\n"), "RuntimeError: maximum recursion depth exceeded [line 1, <module>]");
}

// The result also shows how the length of an integer load grows with its value, 7 bits per byte
// with one bit for the sign. 387420489 needs 30 bits including the sign, hence five bytes after
// the opcode, from offset 1 to 7. 10000 needs 15 bits, hence three bytes, from 11 to 15. The
// operators are the plain ones, 34 for ** and 25 for <<, and run when the code is executed.
TEST_F(CompileTest, HugeConstantsAreNotComputedAtCompileTime) {
    // 9**9 folds; 9**387420489 would be a number of a billion bits and stays a power.
    EXPECT_EQ(listing("x = 9 ** 9 ** 9\ny = 1 << 10000\n"),
              "code <module> n_state=2 n_exc_stack=0 flags=0x00 pos=0 kwonly=0 defaults=0\n"
              "00 LOAD_CONST_SMALL_INT_MULTI 9\n"
              "01 LOAD_CONST_SMALL_INT 387420489\n"
              "07 BINARY_OP_MULTI 34\n"
              "08 STORE_NAME x\n"
              "10 LOAD_CONST_SMALL_INT_MULTI 1\n"
              "11 LOAD_CONST_SMALL_INT 10000\n"
              "15 BINARY_OP_MULTI 25\n"
              "16 STORE_NAME y\n"
              "18 LOAD_CONST_NONE\n"
              "19 RETURN_VALUE\n");
}

// The seed programs of the fuzz target, and a fixed-seed series of mutations of them
// (byte flips, insertions of language tokens, deletions, duplications, splices), must
// all meet the contract for arbitrary source: sound code or a clean error.
TEST_F(CompileTest, MutatedProgramsCompileOrFailCleanly) {
    // The seed files are found relative to this source file, two directories up and then into
    // fuzz/corpus. The source tree must therefore be present where the test runs, and if the build
    // passes a relative path to the compiler, the working directory matters as well.
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind('/')) + "/../../fuzz/corpus/";
    std::vector<std::string> seeds;
    for (const char *name : {"functions.py", "classes.py", "control.py", "expressions.py", "async_gen.py"}) {
        FILE *f = fopen((dir + name).c_str(), "rb");
        // A missing seed ends the test at once. Going on with fewer seeds would check less without
        // saying so, and the final count could not reveal it since it is derived from the number
        // of seeds read.
        ASSERT_NE(f, nullptr) << dir + name;
        std::string text;
        char buf[1024];
        size_t n;
        // Read in binary mode and appended by length, so the bytes of a seed reach the compiler
        // unchanged on any platform.
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
            text.append(buf, n);
        }
        fclose(f);
        seeds.push_back(text);
    }
    // Pieces chosen to break structure: brackets and quotes without a partner, block openers
    // without a body, indentation in odd places, unfinished numbers and a byte that is not valid
    // UTF-8. Put at a random position, they lead to states that flipped bits rarely reach.
    static const char *const tokens[] = {"(", ")", "[", "]", "{", "}", ":", ",", "*", "**", "=", ":=", "\n", "\n    ",
                                         " if ", " else ", "lambda ", "yield ", "def f(", "class C:", "try:",
                                         "finally:", "except", "with ", "for ", " in ", "async ", "await ", "'",
                                         "f'{", "\"\"\"", "\\", "#", "0x", "1e", "nonlocal x", "global x", "super()",
                                         "return", "break", "continue", "del ", "@d\n", "\t", "\xff", "\x00"};
    // With a fixed seed the same build makes the same sources on each run, so a failure can be
    // repeated. The mutations form one sequence: adding a token, a seed or another call to rng
    // changes the sources that come after it.
    std::mt19937 rng(20240601);
    size_t checked = 0;
    for (const std::string &seed : seeds) {
        for (int round = 0; round < 300; round++) {
            // Each round starts again from the untouched seed, so damage does not pile up over the
            // 300 rounds. Within a round the one to four edits build on each other.
            std::string src = seed;
            int edits = 1 + (int)(rng() % 4);
            // Erasing may leave nothing, and the position is taken modulo the size, so the loop
            // has to stop at an empty string to avoid a division by zero. An empty source is still
            // compiled and checked below.
            for (int e = 0; e < edits && !src.empty(); e++) {
                size_t at = rng() % src.size();
                switch (rng() % 5) {
                    case 0:
                        // Flips a single bit, which often turns a letter into another valid
                        // character and at times produces a control character or a byte above 127.
                        src[at] = (char)(src[at] ^ (1 << (rng() % 8)));
                        break;
                    case 1:
                        src.insert(at, tokens[rng() % (sizeof(tokens) / sizeof(tokens[0]))]);
                        break;
                    case 2:
                        // Removes 1 to 16 bytes; erase stops at the end of the string, so a
                        // position close to the end needs no special treatment.
                        src.erase(at, 1 + rng() % 16);
                        break;
                    case 3:
                        // Copies 1 to 40 bytes from anywhere in the source to the chosen position.
                        // substr makes a separate string first, so the piece may overlap the place
                        // it is inserted at.
                        src.insert(at, src.substr(rng() % src.size(), 1 + rng() % 40));
                        break;
                    default: {
                        const std::string &other = seeds[rng() % seeds.size()];
                        // Keeps the head of this source and continues with the tail of a seed,
                        // possibly the same one. Both cuts may fall inside a token or a block. The
                        // seeds have to be non-empty, since the offset is taken modulo their size.
                        src = src.substr(0, at) + other.substr(rng() % other.size());
                        break;
                    }
                }
            }
            // The same bytes go through both entry modes, as a module and as a REPL line, because
            // the grammar's start rule and the handling of expression statements differ between
            // them.
            for (bool repl : {false, true}) {
                // Thousands of sources in one VM would fill the heap and the table of interned
                // strings, and a result could then depend on what was compiled earlier. A new VM
                // for each call makes the verdict depend on the source and the mode alone, and it
                // meets the precondition of compile_and_check that the caller has set up the
                // state.
                restart_vm();
                std::string verdict = compile_check::compile_and_check(
                    (const uint8_t *)src.data(), src.size(), repl ? PV_PARSE_SINGLE_INPUT : PV_PARSE_FILE_INPUT, repl);
                // Stops at the first bad verdict and prints the mode and the source, which is all
                // that is needed to turn the failure into a case of its own.
                ASSERT_EQ(verdict, "") << (repl ? "REPL line:\n" : "module:\n") << src;
                checked++;
            }
        }
    }
    // Each seed gives 300 rounds in two modes, so five seeds make 3000 checks. The comparison
    // fails if a change to the loops makes them skip compilations without a bad verdict.
    EXPECT_EQ(checked, seeds.size() * 600);
}

}  // namespace
