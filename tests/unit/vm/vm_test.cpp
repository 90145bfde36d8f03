// The interpreter run on compiled source: blocks and unwinding (finally, with, break,
// continue, return in every combination), exception dispatch and chaining, traceback
// lines, unbound locals, and the errors the interpreter raises itself.
#include "tests/unit/vm/vm_fixture.h"

#include <ctype.h>

namespace vm_test {
namespace {

// Every case records its path as digits in the global t (mark(k) appends k) and may
// leave a result in r.
constexpr char kPrelude[] =
    "t = 0\n"
    "def mark(k):\n"
    "    global t\n"
    "    t = t * 10 + k\n";

// One row of the table. The expected values are compared as text with the repr of the globals, so
// a string result would need its quotes here.
struct flow_case {
    const char *name;
    const char *body;
    const char *t;  // expected trace
    const char *r;  // expected repr of r, or "<unset>"
};

// Since t is a number, a mark of 0 at the start leaves no digit: marks 0, 1 and 7 in "continue in
// finally cancels an exception" give "17". A trace of "0" in the other rows means that mark was
// not called. The digit 9 stands at places that must not be reached. In "continue in try runs
// finally each round", two rounds of 1 and 2 and the closing 3 give "12123", and a 9 would show
// that continue fell through to the end of the loop body.
const flow_case flow_cases[] = {
    {"return in try runs finally",
     "def f():\n try:\n  mark(1)\n  return 5\n finally:\n  mark(2)\n mark(9)\nr = f()\n", "12", "5"},
    {"return in finally replaces the value",
     "def f():\n try:\n  return 1\n finally:\n  return 2\nr = f()\n", "0", "2"},
    {"return through two finally blocks",
     "def f():\n try:\n  try:\n   return 7\n  finally:\n   mark(1)\n finally:\n  mark(2)\nr = f()\n", "12", "7"},
    {"return from a for loop inside try/finally",
     "def f():\n try:\n  for x in (1, 2, 3):\n   if x == 2:\n    return x\n finally:\n  mark(3)\nr = f()\n", "3", "2"},
    {"break in try runs finally once",
     "for i in range(3):\n try:\n  mark(1)\n  break\n finally:\n  mark(2)\nmark(3)\n", "123", "<unset>"},
    {"continue in try runs finally each round",
     "for i in range(2):\n try:\n  mark(1)\n  continue\n finally:\n  mark(2)\n mark(9)\nmark(3)\n", "12123", "<unset>"},
    {"break through nested finally blocks",
     "while True:\n try:\n  try:\n   break\n  finally:\n   mark(1)\n finally:\n  mark(2)\nmark(3)\n", "123",
     "<unset>"},
    {"break out of a for loop over a tuple pops its iterator",
     "def f():\n for x in (4, 5, 6):\n  try:\n   if x == 5:\n    break\n  finally:\n   mark(x)\n return x\nr = f()\n",
     "45", "5"},
    {"break in finally drops the exception",
     "for i in range(2):\n try:\n  raise ValueError\n finally:\n  mark(1)\n  break\nmark(2)\n", "12", "<unset>"},
    {"break in finally cancels a return",
     "def f():\n for i in range(2):\n  try:\n   return 1\n  finally:\n   break\n return 2\nr = f()\n", "0", "2"},
    {"continue in finally cancels an exception",
     "for i in range(2):\n try:\n  raise ValueError\n finally:\n  mark(i)\n  continue\nmark(7)\n", "17", "<unset>"},
    {"else runs when nothing was raised",
     "try:\n mark(1)\nexcept ValueError:\n mark(2)\nelse:\n mark(3)\nfinally:\n mark(4)\n", "134", "<unset>"},
    {"second handler matches",
     "try:\n raise KeyError(1)\nexcept ValueError:\n mark(1)\nexcept LookupError as e:\n mark(2)\n r = e.args\n",
     "2", "(1,)"},
    {"tuple of types matches",
     "try:\n raise IndexError\nexcept (ValueError, IndexError):\n mark(1)\n", "1", "<unset>"},
    {"unmatched exception passes through finally",
     "def f():\n try:\n  try:\n   raise ValueError\n  except KeyError:\n   mark(1)\n  finally:\n   mark(2)\n"
     " except ValueError:\n  mark(3)\nf()\n",
     "23", "<unset>"},
    {"the as name is deleted after the handler",
     "try:\n raise ValueError\nexcept ValueError as e:\n pass\ntry:\n e\nexcept NameError:\n mark(1)\n", "1",
     "<unset>"},
    {"return from an except handler leaves no block behind",
     "def f():\n try:\n  raise ValueError\n except ValueError:\n  return 3\nr = f() + f()\n", "0", "6"},
    {"bare raise re-raises the handled exception",
     "try:\n try:\n  raise ValueError(4)\n except ValueError:\n  raise\nexcept ValueError as e:\n r = e.args\n", "0",
     "(4,)"},
    {"exception in a handler has the first as context",
     "try:\n try:\n  raise KeyError\n except KeyError:\n  raise ValueError\nexcept ValueError as e:\n"
     " r = (isinstance(e.__context__, KeyError), e.__cause__, e.__suppress_context__)\n",
     "0", "(True, None, False)"},
    {"exception from a function a handler calls has the handled one as context",
     "def h():\n raise ValueError\ntry:\n raise KeyError\nexcept KeyError:\n try:\n  h()\n except ValueError as e:\n"
     "  r = isinstance(e.__context__, KeyError)\n",
     "0", "True"},
    {"raise from sets the cause and suppresses the context",
     "try:\n try:\n  raise KeyError\n except KeyError:\n  raise ValueError from IndexError(2)\nexcept ValueError as e:\n"
     " r = (e.__cause__.args, isinstance(e.__context__, KeyError), e.__suppress_context__)\n",
     "0", "((2,), True, True)"},
    {"raise from None",
     "try:\n raise ValueError from None\nexcept ValueError as e:\n r = (e.__cause__, e.__suppress_context__)\n", "0",
     "(None, True)"},
    {"a class is instantiated when raised",
     "try:\n raise ZeroDivisionError\nexcept ArithmeticError as e:\n r = (isinstance(e, ZeroDivisionError), e.args)\n",
     "0", "(True, ())"},
    {"while loop with else and break",
     "i = 0\nwhile i < 5:\n i += 1\n if i == 3:\n  break\nelse:\n mark(9)\nr = i\n", "0", "3"},
    {"for else runs on exhaustion", "for x in (1, 2):\n mark(x)\nelse:\n mark(3)\n", "123", "<unset>"},
    {"short-circuit operators keep the deciding value",
     "r = (0 or 5, 3 and 0, None or 0 or 7, 1 and 2 and 3)\n", "0", "(5, 0, 7, 3)"},
    {"closures share a cell",
     "def outer():\n n = 1\n def inc():\n  nonlocal n\n  n += 1\n  return n\n inc()\n return inc() * 10 + n\nr = outer()\n",
     "0", "33"},
    {"defaults and keyword arguments",
     "def f(a, b=2, *args, c, d=4, **kw):\n return (a, b, args, c, d, len(kw))\nr = f(1, c=3, e=5)\n", "0",
     "(1, 2, (), 3, 4, 1)"},
    {"star arguments", "def f(*a):\n return a\nr = f(*(1, 2), 3)\n", "0", "(1, 2, 3)"},
    {"unpacking with a star", "a, *b, c = (1, 2, 3, 4)\nr = (a, b, c)\n", "0", "(1, [2, 3], 4)"},
    {"del of a local then load", "def f():\n x = 1\n del x\n try:\n  x\n except NameError:\n  mark(1)\nf()\n", "1",
     "<unset>"},
    {"global statement", "g = 1\ndef f():\n global g\n g = 2\nf()\nr = g\n", "0", "2"},
};

// Each row runs as its own test with a fresh VM, so t, r and any function a body defines can't
// leak into the next case.
class FlowTest : public VmTest, public ::testing::WithParamInterface<flow_case> {};

TEST_P(FlowTest, Runs) {
    const flow_case &c = GetParam();
    std::string src = std::string(kPrelude) + c.body;
    // Each body has to deal with its own exceptions, so anything that escapes is a failure, shown
    // with its full traceback. The checks don't stop the test, and the trace below still tells how
    // far the body got.
    EXPECT_EQ(uncaught(run(src.c_str())), "") << c.name;
    EXPECT_EQ(global("t"), c.t) << c.name;
    // Checks the value as well as the path, since unwinding can run the right blocks and still
    // lose or replace a result. In "closures share a cell", the first inc() makes n 2, the second
    // returns 3, and n read afterwards is also 3, so 3 * 10 + 3 = 33; a separate copy of n in
    // outer would give 31.
    EXPECT_EQ(global("r"), c.r) << c.name;
}

// The case's name in identifier form.
std::string case_name(const ::testing::TestParamInfo<flow_case> &info) {
    // GoogleTest accepts only letters, digits and underscores in a parameter name and requires the
    // names to be unique. Two rows whose names differ only in punctuation would collide here.
    std::string name;
    for (const char *p = info.param.name; *p != 0; p++) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have. Spaces and hyphens become underscores, so "raise from None" turns into
        // "raise_from_None".
        name += isalnum((unsigned char)*p) ? *p : '_';
    }
    return name;
}

// Makes one test per table row, so a new row in flow_cases needs no other change. Passing
// case_name gives the tests readable names in place of indexes, which also keeps a test filter
// valid when rows are moved.
INSTANTIATE_TEST_SUITE_P(Cases, FlowTest, ::testing::ValuesIn(flow_cases), case_name);

}  // namespace
}  // namespace vm_test
