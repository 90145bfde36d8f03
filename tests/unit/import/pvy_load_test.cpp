// The .pvy loader over memory readers: header and table edge cases written byte by
// byte, refusal of files whose code points outside its tables, a round trip through
// the host tool's writer (compile, save, load, run: same results), and sweeps over
// every truncation and over seeded byte mutations of a real file. Every outcome must
// close the reader exactly once.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "py/emitglue.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/persistentcode.h"
#include "py/reader.h"
#include "tests/unit/vm/vm_fixture.h"
#include "tools/pvy-cross/pvy_writer.h"

namespace vm_test {
namespace {

using bytes_t = std::vector<uint8_t>;

// Builds .pvy images in memory, loads them, and judges each by what the loaded function returns or
// by the exception text. Small helpers assemble headers, tables and raw code as byte lists, while
// compile_to_pvy makes real files with the host writer. Both kinds go to load, which wraps a
// memory reader to count closes and leaves its results in the fixture. call_loaded depends on
// those results, so a successful load must come first. Loaded code uses the main dictionary as its
// globals, which is how tests read what it assigned.
bytes_t cat(std::initializer_list<bytes_t> parts) {
    bytes_t out;
    for (const bytes_t &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The last byte is the number of small-int bits the file needs: 0x1F is 31, the most this loader
// accepts, as the 0x20 case below shows.
const bytes_t kHeader = {0x54, 0x06, 0x00, 0x1F};

// A code block: signature (n_state from s_bits, nothing else), sizes (one byte of
// source info: the name, qstr 0; no cells), the name, then the bytecode.
bytes_t code_block(uint8_t signature, const bytes_t &bytecode) {
    // The signatures used here set the state size: 0x00 gives one word and 0x08 gives two, so slot
    // 1 is valid only with the latter. In the sizes byte the source info length starts at bit 1,
    // hence 0x02 for one byte.
    return cat({{signature, 0x02, 0x00}, bytecode});
}

// A raw code without children around a code block.
bytes_t raw_code(const bytes_t &fun_data) {
    // The length sits above three low bits: two for the kind and one, value 4, saying that
    // children follow. Five bytes of code without children give 5 << 3 = 0x28.
    uint8_t kind_len = (uint8_t)(fun_data.size() << 3);
    // Below 16 the shifted length is at most 15 << 3 = 0x78, so the top bit, which would announce
    // another var-int byte, stays clear.
    EXPECT_LT(fun_data.size(), 16u);
    return cat({{kind_len}, fun_data});
}

// `return None` with one state word.
const bytes_t kReturnNone = raw_code(code_block(0x00, {0x51, 0x63}));
// `return <constant 0>`.
const bytes_t kReturnObj0 = raw_code(code_block(0x00, {0x23, 0x00, 0x63}));
// The qstr table of one entry: fixed qstr 7, "<module>".
const bytes_t kOneQstr = {0x01, 0x00, 0x0F};

// Counts the closes of a memory reader.
struct counting_reader_t {
    pv_reader_t inner;
    int closes;
};

pv_uint_t counting_readbyte(void *data) {
    counting_reader_t *r = (counting_reader_t *)data;
    return r->inner.readbyte(r->inner.data);
}

void counting_close(void *data) {
    counting_reader_t *r = (counting_reader_t *)data;
    // Counting before forwarding records a repeated close even if the inner reader cannot cope
    // with one.
    r->closes++;
    r->inner.close(r->inner.data);
}

class PvyLoadTest : public VmTest {
protected:
    int closes_ = 0;
    // load replaces context_ before it reads the file but sets rc_ only after success, so after a
    // refused load the two do not belong together.
    pv_module_context_t *context_ = nullptr;
    pv_raw_code_t *rc_ = nullptr;

    // Compiles src as the module `name` and returns the writer's .pvy bytes ("" and a
    // test failure when compiling or writing failed).
    bytes_t compile_to_pvy(const char *src, const char *name = "rt.py") {
        std::string file;
        std::string error;
        pv_obj_t exc = raised_by([&] {
            qstr file_name = qstr_from_str(name);
            pv_lexer_t *lex = pv_lexer_new_from_str_len(file_name, src, strlen(src), 0);
            pv_parse_tree_t tree = pv_parse(lex, PV_PARSE_FILE_INPUT);
            pv_module_context_t *context = m_new0(pv_module_context_t, 1);
            context->module.base.type = &pv_type_module;
            context->module.globals = PV_STATE_VM(dict_main);
            pv_raw_code_t *rc = pv_compile_to_raw_code(&tree, file_name, false, context);
            // write_error is a C++ exception and not a Python one, so it is caught inside the
            // callback and kept as text for the caller to examine.
            try {
                file = pvy::write_module(context, rc);
            } catch (const pvy::write_error &e) {
                error = e.what();
            }
        });
        EXPECT_EQ(uncaught(exc), "");
        // This is overwritten by each compilation, so it is empty again after a successful write.
        last_write_error_ = error;
        return bytes_t(file.begin(), file.end());
    }
    std::string last_write_error_;

    // Loads the bytes; returns what the load raised (null when it loaded).
    pv_obj_t load(const bytes_t &file) { return load(file.data(), file.size()); }
    pv_obj_t load(const uint8_t *data, size_t len) {
        counting_reader_t counter;
        // The structure is an uninitialised local, and counting_close only increments the field.
        counter.closes = 0;
        pv_reader_new_mem(&counter.inner, data, len, 0);
        // The loader sees this outer reader, whose data is the counter; the counter forwards to
        // the memory reader inside it. Both are locals, so they are valid only until load returns.
        pv_reader_t reader = {&counter, counting_readbyte, counting_close};
        pv_obj_t exc = raised_by([&] {
            context_ = m_new0(pv_module_context_t, 1);
            context_->module.base.type = &pv_type_module;
            context_->module.globals = PV_STATE_VM(dict_main);
            pv_compiled_module_t cm = {context_, nullptr};
            pv_raw_code_load(&reader, &cm);
            rc_ = cm.rc;
        });
        // The count is copied after raised_by has returned, so it covers loads that raised as well
        // as those that finished.
        closes_ = counter.closes;
        return exc;
    }

    // Runs the loaded top-level code; its return value's repr, or the exception text.
    std::string call_loaded() {
        std::string out;
        pv_obj_t exc = raised_by([&] {
            // The function is built from the loaded code and the context filled by the same load;
            // the tables its bytecode indexes live in that context.
            pv_obj_t fun = pv_make_function_from_raw_code(rc_, context_, nullptr);
            out = repr(pv_call_function_0(fun));
        });
        return exc == PV_OBJ_NULL ? out : exc_text(exc);
    }

    // "loaded" or the exception text of the load; checks the reader was closed once.
    std::string load_result(const bytes_t &file) {
        pv_obj_t exc = load(file);
        // The close count is checked for refused files too, where an early exit could skip the
        // close or repeat it.
        EXPECT_EQ(closes_, 1);
        return exc == PV_OBJ_NULL ? "loaded" : exc_text(exc);
    }
};

constexpr char kIncompatible[] = "ValueError: incompatible .pvy file";

// ---- header ------------------------------------------------------------------------------

struct header_case {
    const char *name;
    bytes_t header;
    const char *expect;
};

TEST_F(PvyLoadTest, HeaderIsCheckedBeforeAnythingElse) {
    // The rest of the file is valid in each case, so the header alone decides. In the third byte
    // the low two bits are the sub-version and higher bits can name an architecture. 0x07 and 0x83
    // both have sub-version 3 and get the native code message, while 0x04 has sub-version 0 and is
    // merely incompatible. The 0x50 magic gets its own message whatever bytes follow.
    const header_case cases[] = {
        {"this system's header", {0x54, 0x06, 0x00, 0x1F}, "loaded"},
        {"fewer small-int bits", {0x54, 0x06, 0x00, 0x0F}, "loaded"},
        {"any sub-version without native code", {0x54, 0x06, 0x02, 0x1F}, "loaded"},
        {"32-bit small ints", {0x54, 0x06, 0x00, 0x20}, kIncompatible},
        {"the family's own magic", {0x50, 0x06, 0x00, 0x1F}, "ValueError: Plovi .pvy file; use Tessaly pvy-cross"},
        {"the family's magic, any version", {0x50, 0x05, 0xFF, 0xFF},
         "ValueError: Plovi .pvy file; use Tessaly pvy-cross"},
        {"other magic", {0x4D, 0x06, 0x00, 0x1F}, kIncompatible},
        {"other version", {0x54, 0x05, 0x00, 0x1F}, kIncompatible},
        {"native architecture, sub-version 3", {0x54, 0x06, 0x07, 0x1F}, "ValueError: native code in .pvy unsupported"},
        {"native architecture in the top bit", {0x54, 0x06, 0x83, 0x1F}, "ValueError: native code in .pvy unsupported"},
        {"native architecture, other sub-version", {0x54, 0x06, 0x04, 0x1F}, kIncompatible},
        {"feature bit 6", {0x54, 0x06, 0x40, 0x1F}, kIncompatible},
    };
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_result(cat({c.header, kOneQstr, kReturnNone})), c.expect);
    }
}

// ---- tables ------------------------------------------------------------------------------

TEST_F(PvyLoadTest, FixedQstrEntryIsTheFirmwaresNumber) {
    // LOAD_CONST_STRING 0: the name in entry 0.
    bytes_t file = cat({kHeader, kOneQstr, raw_code(code_block(0x00, {0x10, 0x00, 0x63}))});
    ASSERT_EQ(load_result(file), "loaded");
    // An odd table entry is a fixed qstr number shifted left by one: 0x0F >> 1 = 7.
    EXPECT_EQ(context_->constants.qstr_table[0], 7);
    EXPECT_EQ(call_loaded(), "'<module>'");
}

TEST_F(PvyLoadTest, TextQstrEntryIsInterned) {
    bytes_t file = cat({kHeader, {0x01, 0x00, 0x0A, 'h', 'e', 'l', 'l', 'o', 0x00},
                        raw_code(code_block(0x00, {0x10, 0x00, 0x63}))});
    // An even entry announces text of half its value: 0x0A >> 1 = 5 characters, followed by a zero
    // byte that the length does not count.
    ASSERT_EQ(load_result(file), "loaded");
    EXPECT_EQ(context_->constants.qstr_table[0], qstr_from_str("hello"));
    EXPECT_EQ(call_loaded(), "'hello'");
}

struct object_case {
    const char *name;
    bytes_t entry;
    const char *expect;  // repr of the constant, or the load error
};

TEST_F(PvyLoadTest, ObjectEntriesBecomeConstants) {
    // Each entry starts with its kind. Text and bytes carry a length that leaves out their closing
    // zero byte, numbers are decimal text with a length and no closing zero, and a tuple gives its
    // item count followed by complete entries. Malformed numbers surface the number parser's own
    // message instead of the general one.
    const object_case cases[] = {
        {"None", {0x01}, "None"},
        {"False", {0x02}, "False"},
        {"True", {0x03}, "True"},
        {"Ellipsis", {0x04}, "Ellipsis"},
        {"empty bytes", {0x06, 0x00, 0x00}, "b''"},
        {"bytes", {0x06, 0x02, 'a', 0xFF, 0x00}, "b'a\\xff'"},
        {"str", {0x05, 0x03, 'a', 'b', 'c', 0x00}, "'abc'"},
        {"tuple (None, True)", {0x0A, 0x02, 0x01, 0x03}, "(None, True)"},
        {"nested tuple", {0x0A, 0x02, 0x0A, 0x00, 0x0A, 0x01, 0x02}, "((), (False,))"},
        {"int", {0x07, 0x03, '-', '4', '2'}, "-42"},
        {"big int", {0x07, 0x14, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7', '8',
                     '9', '0'},
         "12345678901234567890"},
        {"float", {0x08, 0x03, '2', '.', '5'}, "2.5"},
        {"complex", {0x09, 0x02, '3', 'j'}, "3j"},
        {"function table refused", {0x00}, kIncompatible},
        {"unknown kind", {0x0B}, kIncompatible},
        {"str that is not UTF-8", {0x05, 0x01, 0xC3, 0x00}, kIncompatible},
        {"malformed int", {0x07, 0x02, '1', 'x'}, "ValueError: invalid syntax for integer with base 10"},
        {"imaginary float", {0x08, 0x02, '3', 'j'}, "ValueError: invalid syntax for number"},
    };
    for (const object_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The table prefix declares one qstr and one object, then gives the qstr; the entry under
        // test follows as object 0, which kReturnObj0 returns.
        std::string got = load_result(cat({kHeader, {0x01, 0x01, 0x0F}, c.entry, kReturnObj0}));
        EXPECT_EQ(got == "loaded" ? call_loaded() : got, c.expect);
    }
    // The empty bytes entry is the shared constant.
    ASSERT_EQ(load_result(cat({kHeader, {0x01, 0x01, 0x0F, 0x06, 0x00, 0x00}, kReturnObj0})), "loaded");
    // This compares object identity, which the printed b'' above could not show.
    EXPECT_EQ(context_->constants.obj_table[0], pv_const_empty_bytes);
}

// Tuples nested n deep around None.
bytes_t nested_tuple(int n) {
    bytes_t out;
    // Each level is a tuple of one item, so n = 2 gives 0A 01 0A 01 and then 01 for None.
    for (int i = 0; i < n; i++) {
        out.push_back(0x0A);
        out.push_back(0x01);
    }
    out.push_back(0x01);
    return out;
}

// n raw codes nested inside each other, each `return None`.
bytes_t nested_raw_codes(int n) {
    bytes_t fun_data = code_block(0x00, {0x51, 0x63});
    bytes_t out;
    for (int i = 0; i < n; i++) {
        // A parent sets the children bit, so five bytes of code give 0x28 | 4 = 0x2C. After its
        // code comes the child count 1 and then the child itself. The loop writes n parents, and
        // the lines after it add the innermost code, which has no children.
        out.push_back((uint8_t)((fun_data.size() << 3) | 4));
        out.insert(out.end(), fun_data.begin(), fun_data.end());
        out.push_back(0x01);
    }
    out.push_back((uint8_t)(fun_data.size() << 3));
    out.insert(out.end(), fun_data.begin(), fun_data.end());
    return out;
}

struct malformed_case {
    const char *name;
    bytes_t file;
    const char *expect;
};

// Var-ints hold seven bits a byte, highest first. 0x83 0x33 is 3 * 128 + 51 = 435, fixed qstr 217,
// one past the last, while 0x83 0x31 is 433, qstr 216. 0x84 0x00 is 512, a text of 256 characters.
// A table size of 0x90 and four more bytes is 16 << 28 = 2^32, one more than 32 bits hold. The
// small int starting with 0x84 is 4 << 28 = 2^30, just above the largest signed 31-bit value.
TEST_F(PvyLoadTest, MalformedFilesAreRefused) {
    // Short jump operands are offsets biased by 0x40 and counted from the next instruction. In
    // "jump into an operand" that is offset 2, so 0x41 leads to 3, the operand of 0x22. With 0x42
    // the target is 4, a real instruction, and the file loads. 0x3D means -3 and leads to -1,
    // before the code. The nesting pairs show that the depth limit lies between 30 and 40 for
    // tuples and for raw codes.
    const malformed_case cases[] = {
        {"empty file", {}, kIncompatible},
        {"no qstrs", cat({kHeader, {0x00, 0x00}, kReturnNone}), kIncompatible},
        {"fixed qstr 0", cat({kHeader, {0x01, 0x00, 0x01}, kReturnNone}), kIncompatible},
        {"fixed qstr past the static pool", cat({kHeader, {0x01, 0x00, 0x83, 0x33}, kReturnNone}), kIncompatible},
        {"last fixed qstr", cat({kHeader, {0x01, 0x00, 0x83, 0x31}, kReturnNone}), "loaded"},
        {"qstr text longer than a qstr", cat({kHeader, {0x01, 0x00, 0x84, 0x00}}), kIncompatible},
        {"table size past 32 bits", cat({kHeader, {0x90, 0x80, 0x80, 0x80, 0x00}}), kIncompatible},
        {"var-int of six bytes", cat({kHeader, {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}}), kIncompatible},
        {"huge constant table", cat({kHeader, {0x01, 0x84, 0x80, 0x01}}), kIncompatible},
        {"raw code of native kind", cat({kHeader, kOneQstr, {0x29, 0x00, 0x02, 0x00, 0x51, 0x63}}), kIncompatible},
        {"raw code of kind 3", cat({kHeader, kOneQstr, {0x2B, 0x00, 0x02, 0x00, 0x51, 0x63}}), kIncompatible},
        {"constant index out of range", cat({kHeader, kOneQstr, kReturnObj0}), kIncompatible},
        {"qstr index out of range", cat({kHeader, kOneQstr, raw_code(code_block(0x00, {0x10, 0x01, 0x63}))}),
         kIncompatible},
        {"name index out of range", cat({kHeader, kOneQstr, raw_code({0x00, 0x02, 0x01, 0x51, 0x63})}), kIncompatible},
        {"child index without children",
         cat({kHeader, kOneQstr, raw_code(code_block(0x08, {0x32, 0x00, 0x63}))}), kIncompatible},
        {"local slot out of range", cat({kHeader, kOneQstr, raw_code(code_block(0x00, {0xB1, 0x63}))}), kIncompatible},
        {"local operand out of range",
         cat({kHeader, kOneQstr, raw_code(code_block(0x08, {0x24, 0x02, 0x63}))}), kIncompatible},
        {"local slot in range", cat({kHeader, kOneQstr, raw_code(code_block(0x08, {0xB1, 0x63}))}), "loaded"},
        {"unused opcode", cat({kHeader, kOneQstr, raw_code(code_block(0x00, {0x00, 0x51, 0x63}))}), kIncompatible},
        {"code running off its end", cat({kHeader, kOneQstr, raw_code(code_block(0x00, {0x51}))}), kIncompatible},
        {"operand running off the end", cat({kHeader, kOneQstr, raw_code(code_block(0x00, {0x51, 0x63, 0x23}))}),
         kIncompatible},
        {"no bytecode", cat({kHeader, kOneQstr, raw_code({0x00, 0x02, 0x00})}), kIncompatible},
        {"source info past the code", cat({kHeader, kOneQstr, raw_code({0x00, 0x10, 0x00, 0x51, 0x63})}),
         kIncompatible},
        {"jump into an operand",
         cat({kHeader, kOneQstr, raw_code(code_block(0x00, {0x42, 0x41, 0x22, 0x01, 0x63}))}), kIncompatible},
        {"jump before the code", cat({kHeader, kOneQstr, raw_code(code_block(0x00, {0x42, 0x3D, 0x63}))}),
         kIncompatible},
        {"jump over a constant",
         cat({kHeader, kOneQstr, raw_code(code_block(0x00, {0x42, 0x42, 0x22, 0x01, 0x51, 0x63}))}), "loaded"},
        {"small int past 31 bits",
         cat({kHeader, kOneQstr, raw_code(code_block(0x00, {0x22, 0x84, 0x80, 0x80, 0x80, 0x00, 0x63}))}),
         kIncompatible},
        {"defaults beyond the parameters", cat({kHeader, kOneQstr, raw_code({0x80, 0x01, 0x02, 0x00, 0x51, 0x63})}),
         kIncompatible},
        {"parameters beyond the state",
         cat({kHeader, kOneQstr, raw_code({0x02, 0x06, 0x00, 0x00, 0x00, 0x51, 0x63})}),
         kIncompatible},
        {"tuple of more items than the state holds",
         cat({kHeader, kOneQstr, raw_code(code_block(0x00, {0x2A, 0x05, 0x63}))}), kIncompatible},
        {"slice of four", cat({kHeader, kOneQstr, raw_code(code_block(0x18, {0x2E, 0x04, 0x63}))}), kIncompatible},
        {"call of more arguments than the state holds",
         cat({kHeader, kOneQstr, raw_code(code_block(0x18, {0x34, 0x83, 0x00, 0x63}))}), kIncompatible},
        {"try without exception-stack room",
         cat({kHeader, kOneQstr, raw_code(code_block(0x00, {0x48, 0x00, 0x51, 0x63}))}), kIncompatible},
        {"try with exception-stack room",
         cat({kHeader, kOneQstr, raw_code(code_block(0x04, {0x48, 0x00, 0x51, 0x63}))}), "loaded"},
        {"unwinding more blocks than there can be",
         cat({kHeader, kOneQstr, raw_code(code_block(0x04, {0x40, 0x40, 0x02, 0x51, 0x63}))}), kIncompatible},
        {"tuples nested 30 deep", cat({kHeader, {0x01, 0x01, 0x0F}, nested_tuple(30), kReturnObj0}), "loaded"},
        {"tuples nested 40 deep", cat({kHeader, {0x01, 0x01, 0x0F}, nested_tuple(40), kReturnObj0}), kIncompatible},
        {"raw codes nested 30 deep", cat({kHeader, kOneQstr, nested_raw_codes(30)}), "loaded"},
        {"raw codes nested 40 deep", cat({kHeader, kOneQstr, nested_raw_codes(40)}), kIncompatible},
    };
    for (const malformed_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_result(c.file), c.expect);
    }
}

TEST_F(PvyLoadTest, FunctionMadeWithoutDefaultsMustNotAskForThem) {
    // Parent: MAKE_FUNCTION 0, RETURN_VALUE (n_state 1); child: one positional
    // parameter with one default (n_state 1, A = 1, D = 1), returning None.
    bytes_t parent = code_block(0x00, {0x32, 0x00, 0x63});
    // The signature takes two bytes once a default is declared. The sizes byte 0x04 then means two
    // bytes of source info, the function's name and the parameter's name, both qstr 0.
    bytes_t child_with_default = {0x81, 0x01, 0x04, 0x00, 0x00, 0x51, 0x63};
    bytes_t child_plain = {0x01, 0x04, 0x00, 0x00, 0x51, 0x63};
    auto file = [&](const bytes_t &child) {
        // The parent is six bytes long, so its first byte is (6 << 3) | 4 = 0x34; the child count
        // 1 and the child follow its code.
        return cat({kHeader, kOneQstr, {(uint8_t)((parent.size() << 3) | 4)}, parent, {0x01},
                    {(uint8_t)(child.size() << 3)}, child});
    };
    // The parent makes the function without supplying defaults, so a child declaring one would
    // look for a value that does not exist. The mismatch is refused at load time, before anything
    // runs.
    EXPECT_EQ(load_result(file(child_with_default)), kIncompatible);
    EXPECT_EQ(load_result(file(child_plain)), "loaded");
    // rfind from position 0 tests only the prefix, because the address varies. The inner function
    // is also called <module> since its name is qstr 0.
    EXPECT_EQ(call_loaded().rfind("<function <module> at 0x", 0), 0u);
}

// ---- round trip ----------------------------------------------------------------------------

// Exercises every kind of constant, nested code of every kind, and names that are not
// fixed qstrs; leaves a text summary in `result`.
constexpr char kRoundTripSource[] =
    "import sys\n"
    "out = []\n"
    "def add(a, b=2, *args, c, d=4, **kw):\n"
    "    return a + b + c + d + len(args) + len(kw)\n"
    "out.append(add(1, c=3))\n"
    "out.append(add(1, 2, 3, c=3, e=5))\n"
    "def counter():\n"
    "    n = 0\n"
    "    def step():\n"
    "        nonlocal n\n"
    "        n += 1\n"
    "        return n\n"
    "    return step\n"
    "s = counter()\n"
    "s(); out.append(s())\n"
    "def gen(k):\n"
    "    for i in range(k):\n"
    "        yield i * i\n"
    "out.append(list(gen(4)))\n"
    "class Point:\n"
    "    scale = 3\n"
    "    def __init__(self, x):\n"
    "        self.x = x\n"
    "    def scaled(self):\n"
    "        return self.x * self.scale\n"
    "out.append(Point(5).scaled())\n"
    "out.append([x + 1 for x in (1, 2, 3)])\n"
    "out.append({k: v for k, v in zip('ab', (b'xy', b''))})\n"
    "out.append(sorted({i % 3 for i in range(10)}))\n"
    "out.append((lambda q: q * 2.5)(2))\n"
    "out.append(123456789012345678901234567890 * 2)\n"
    "out.append((2j, -1.25, 1e100, 0.1, ..., None, True, False))\n"
    "out.append('a string constant long enough not to be interned, with unicode \\u00e9')\n"
    "try:\n"
    "    try:\n"
    "        raise KeyError('k')\n"
    "    finally:\n"
    "        out.append('finally')\n"
    "except LookupError as e:\n"
    "    out.append(repr(e))\n"
    "def deep():\n"
    "    def deeper():\n"
    "        return [y for y in (lambda: (7, 8))()]\n"
    "    return deeper()\n"
    "out.append(deep())\n"
    "out.append(add.__name__)\n"
    "result = repr(out)\n";

TEST_F(PvyLoadTest, RoundTripRunsLikeTheSource) {
    ASSERT_EQ(uncaught(run(kRoundTripSource)), "");
    std::string direct = global("result");
    ASSERT_NE(direct, "<unset>");
    // The loaded code shares these globals, so the old result is cleared first; otherwise the
    // comparison could pass on the value left by the direct run.
    ASSERT_EQ(uncaught(run("result = None\n")), "");

    bytes_t file = compile_to_pvy(kRoundTripSource);
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(load_result(file), "loaded");
    EXPECT_EQ(call_loaded(), "None");
    EXPECT_EQ(global("result"), direct);
    // The first qstr entry holds the source file's name as given to the compiler.
    EXPECT_EQ(qstr_str(context_->constants.qstr_table[0]), std::string("rt.py"));
}

TEST_F(PvyLoadTest, WriterRefusesWhatTheFormatCannotCarry) {
    // Constant folding may give a complex with a real part; the file holds only
    // imaginary literals.
    bytes_t file = compile_to_pvy("x = (1 + 2j, -0.0)\n");
    // Either outcome is accepted. If 1 + 2j was folded into one constant, the writer must refuse
    // it with this message; if the addition stayed in the code, the file must load and give the
    // same values, including the sign of -0.0.
    if (file.empty()) {
        EXPECT_EQ(last_write_error_, "complex constant with a real part");
    } else {
        ASSERT_EQ(load_result(file), "loaded");
        EXPECT_EQ(call_loaded(), "None");
        EXPECT_EQ(global("x"), "((1+2j), -0.0)");
    }
}

// ---- sweeps ----------------------------------------------------------------------------------

class PvySweepTest : public PvyLoadTest {
protected:
    bytes_t compiled_file() { return compile_to_pvy(kRoundTripSource); }
};

TEST_F(PvySweepTest, EveryTruncationIsRefused) {
    bytes_t file = compiled_file();
    // A minimum size keeps the sweep from passing on a nearly empty file.
    ASSERT_GT(file.size(), 200u);
    // The prefixes run from zero bytes to one short of the whole file. The complete file is loaded
    // afterwards to show that the cut alone caused each refusal.
    for (size_t len = 0; len < file.size(); len++) {
        pv_obj_t exc = load(file.data(), len);
        ASSERT_EQ(exc_text(exc), kIncompatible) << "prefix of " << len << " bytes";
        ASSERT_EQ(closes_, 1) << "prefix of " << len << " bytes";
    }
    EXPECT_EQ(load_result(file), "loaded");
}

TEST_F(PvySweepTest, MutatedFilesLoadOrRaiseButNeverCrash) {
    bytes_t file = compiled_file();
    // The fixed seed makes each run try the same mutations, so a reported round can be reproduced.
    std::mt19937 rng(20261220);
    int refused = 0;
    for (int round = 0; round < 3000; round++) {
        bytes_t mutated = file;
        int n_changes = 1 + (int)(rng() % 3);
        for (int k = 0; k < n_changes; k++) {
            size_t at = rng() % mutated.size();
            // One draw chooses between replacing the byte with a random value, which may equal the
            // old one, and flipping a single bit.
            mutated[at] = (rng() & 1) ? (uint8_t)rng() : (uint8_t)(mutated[at] ^ (1u << (rng() % 8)));
        }
        // Mutated files are loaded but not executed: a file that still passes the loader may hold
        // a different program.
        pv_obj_t exc = load(mutated);
        ASSERT_EQ(closes_, 1) << "round " << round;
        if (exc != PV_OBJ_NULL) {
            std::string text = exc_text(exc);
            // MemoryError is accepted because a damaged length can ask for more memory than there
            // is.
            ASSERT_TRUE(text.rfind("ValueError", 0) == 0 || text.rfind("MemoryError", 0) == 0)
                << "round " << round << ": " << text;
            refused++;
        }
    }
    // Most single-byte damage is caught.
    EXPECT_GT(refused, 1500);
}

// ---- everything the compiler makes loads --------------------------------------------------

// Every Python test program of the tree, compiled, written, loaded and written again:
// the loader accepts all of it and gives back the same tables and code.
TEST_F(PvyLoadTest, CompiledTestProgramsLoadAndRewriteIdentically) {
    std::string dir = __FILE__;
    // The tree's root is cut out of this source file's own path, so the build must compile it
    // under a path containing /tests/unit/ that is still readable when the test runs.
    dir = dir.substr(0, dir.rfind("/tests/unit/")) + "/tests/py";
    std::vector<std::string> programs;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // Requiring more than three characters leaves out an entry named just ".py".
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".py") == 0) {
                programs.push_back(name);
            }
        }
        closedir(d);
    }
    // readdir promises no order, and sorting keeps the sequence of programs the same everywhere.
    std::sort(programs.begin(), programs.end());
    // Without this check a missing or empty directory would let the test pass with nothing
    // compiled.
    ASSERT_GT(programs.size(), 20u) << dir;
    for (const std::string &name : programs) {
        SCOPED_TRACE(name);
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string src = text.str();
        bytes_t file = compile_to_pvy(src.c_str(), name.c_str());
        ASSERT_FALSE(file.empty()) << last_write_error_;
        ASSERT_EQ(load_result(file), "loaded");
        std::string again;
        // The second write starts from the loaded context and code, not from the compiler's, so a
        // table entry or byte the loader altered shows up as a difference.
        pv_obj_t exc = raised_by([&] { again = pvy::write_module(context_, rc_); });
        ASSERT_EQ(uncaught(exc), "");
        // Comparing inside EXPECT_TRUE keeps two binary files out of the failure message.
        EXPECT_TRUE(again == std::string(file.begin(), file.end()));
        // Collecting after each program stops garbage from earlier ones building up in the heap
        // over the whole directory.
        gc_collect();
    }
}

}  // namespace
}  // namespace vm_test
