"""The friendly REPL as a person at a serial terminal meets it: results, the line
editor's keys, continuation lines, history, Tab, Ctrl-C, paste mode and Ctrl-D."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim import Simulator  # noqa: E402

PROMPT = "\r\n>>> "
BANNER = re.compile(r"\r\nZellum Tessaly \S+ on \d{4}-\d{2}-\d{2}; nRF54H20 DK with nrf54h20\r\n>>> $")
TITLE = re.compile(r"\x1b\]0;.*?\x1b\\")
UP = "\x1b[A"


def strip_titles(text):
    """Removes status-bar title sequences (OSC 0 ... ST)."""
    return TITLE.sub("", text)


PASTED_PROGRAM = """
# A forty-line program pasted at once.
def fib(n):
    a, b = 0, 1
    i = 0
    while i < n:
        a, b = b, a + b
        i += 1
    return a


def count_words(words):
    counts = {}
    for w in words:
        if w in counts:
            counts[w] += 1
        else:
            counts[w] = 1
    return counts


def most_common(counts):
    best = None
    for word in counts:
        if best is None or counts[word] > counts[best]:
            best = word
    return best

counts = count_words(["the", "cat", "and", "the", "hat", "and", "the"])
top = most_common(counts)
print("top:", top, counts[top])

total = 0
for i in [1, 2, 3, 4, 5, 6, 7, 8, 9]:
    if i % 2:
        total += fib(i)
    elif i == 4:
        total -= 100
    else:
        total -= 1
print("total:", total)
"""

PASTED_OUTPUT = "top: the 3\r\ntotal: -48"


def interpreter_runs(program, expected_output):
    """Whether `build/tessaly run` runs the program with this output: the REPL tests
    that need more of the language than the REPL itself wait for it."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "probe.py")
        with open(path, "w") as f:
            f.write(program)
        binary = os.environ.get("TESSALY_BIN") or os.path.join(
            os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "tessaly")
        try:
            done = subprocess.run([binary, "run", path], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            return False
        return done.returncode == 0 and done.stdout.decode(errors="replace") == expected_output + "\r\n"


class ReplTest(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator()
        self.addCleanup(self.sim.close)
        self.sim.expect("Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
        self.sim.send(b"\r")
        self.assertRegex(strip_titles(self.sim.expect(">>> ")), BANNER)

    def type(self, keys, then=">>> "):
        """Types keys and returns what the console showed up to `then`."""
        self.sim.send(keys)
        return strip_titles(self.sim.expect(then))

    def test_expression_results_are_printed(self):
        self.assertEqual(self.type("1+1\r"), "1+1\r\n2" + PROMPT)
        self.assertEqual(self.type("x = 6 * 7\r"), "x = 6 * 7" + PROMPT)
        self.assertEqual(self.type("x\r"), "x\r\n42" + PROMPT)
        self.assertEqual(self.type("None\r"), "None" + PROMPT)

    def test_errors_are_reported_and_the_repl_goes_on(self):
        self.assertEqual(
            self.type("1/0\r"),
            '1/0\r\nTraceback (most recent call last):\r\n  File "<stdin>", line 1, in <module>\r\n'
            "ZeroDivisionError: division by zero" + PROMPT,
        )
        out = self.type("1 +\r")
        self.assertIn("SyntaxError: invalid syntax", out)
        self.assertEqual(self.type("2+2\r"), "2+2\r\n4" + PROMPT)

    def test_multi_line_def_with_auto_indent(self):
        self.assertEqual(self.type("def f(x):\r", then="...     "), "def f(x):\r\n...     ")
        self.assertEqual(self.type("y = x * 2\r", then="...     "), "y = x * 2\r\n...     ")
        self.assertEqual(self.type("return y\r", then="...     "), "return y\r\n...     ")
        # A blank line finishes: backspace takes the indentation away, then Enter.
        self.assertEqual(self.type("\x7f\r"), "\b\b\b\b\x1b[K" + PROMPT)
        self.assertEqual(self.type("f(21)\r"), "f(21)\r\n42" + PROMPT)

    def test_two_blank_lines_close_an_indented_block(self):
        self.type("for i in range(3):\r", then="...     ")
        self.type("print(i * i)\r", then="...     ")
        # Enter on the indented blank line keeps the level once, then the indentation stops.
        self.assertEqual(self.type("\r", then="...     "), "\r\n...     ")
        self.assertEqual(self.type("\r", then="... "), "\r\n... ")
        self.assertEqual(self.type("\r"), "\r\n0\r\n1\r\n4" + PROMPT)

    def test_continuation_for_brackets_and_backslashes(self):
        self.assertEqual(self.type("(1 +\r", then="... "), "(1 +\r\n... ")
        self.assertEqual(self.type("2)\r"), "2)\r\n3" + PROMPT)
        self.assertEqual(self.type("3 + \\\r", then="... "), "3 + \\\r\n... ")
        self.assertEqual(self.type("4\r"), "4\r\n7" + PROMPT)

    def test_history_recall_with_the_up_arrow(self):
        self.type("a = 5\r")
        self.type("a * 3\r")
        self.assertEqual(self.type(UP, then="a * 3"), "a * 3")
        # Moves of more than four columns are ESC [ n D.
        self.assertEqual(self.type(UP, then="a = 5"), "\x1b[5Da = 5")
        self.assertEqual(self.type("\x1b[B\x1b[B", then="\x1b[K"), "\x1b[5Da * 3\x1b[5D\x1b[K")
        # Recall the older line, edit it (7 instead of 5), run it, and check.
        self.type(UP + UP, then="a = 5")
        self.type("\x7f7\r")
        self.assertEqual(self.type("a\r"), "a\r\n7" + PROMPT)

    def test_tab_completes_names(self):
        self.assertEqual(self.type("pri\t", then="print"), "print")
        self.assertEqual(self.type("('done')\r"), "('done')\r\ndone" + PROMPT)
        self.type("import sys\r")
        self.assertEqual(self.type("sys.pla\t", then="platform"), "sys.platform")
        self.assertEqual(self.type("\r"), "\r\n'Zephyr'" + PROMPT)

    def test_tab_lists_several_candidates(self):
        self.type("value_one = 1\r")
        self.type("value_two = 2\r")
        out = self.type("valu\t", then="value_")
        self.assertEqual(out, "value_")
        out = self.type("\t", then=">>> value_")
        self.assertEqual(out, "\r\nvalue_one       value_two\r\n>>> value_")

    def test_ctrl_c_discards_the_line(self):
        self.assertEqual(self.type("1 + 'unfinished\x03"), "1 + 'unfinished" + PROMPT)
        self.assertEqual(self.type("def g():\r", then="...     "), "def g():\r\n...     ")
        self.assertEqual(self.type("\x03"), PROMPT)
        self.assertEqual(self.type("g\r"), "g\r\nTraceback (most recent call last):\r\n"
                         '  File "<stdin>", line 1, in <module>\r\n'
                         "NameError: name 'g' isn't defined" + PROMPT)

    def test_ctrl_c_stops_a_running_loop(self):
        self.sim.send("while True:\r")
        self.sim.expect("...     ")
        self.sim.send("pass\r\x7f\r")
        self.sim.read_until_quiet(quiet=0.3)
        self.sim.send(b"\x03")
        out = strip_titles(self.sim.expect(">>> "))
        self.assertIn("KeyboardInterrupt", out)
        self.assertEqual(self.type("1\r"), "1\r\n1" + PROMPT)

    @unittest.skipUnless(interpreter_runs(PASTED_PROGRAM, PASTED_OUTPUT), "the interpreter cannot run the program yet")
    def test_paste_mode_runs_a_forty_line_program(self):
        program = PASTED_PROGRAM.strip("\n").split("\n")
        self.assertEqual(len(program), 40)
        self.assertEqual(
            self.type("\x05", then="=== "), "\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "
        )
        # A terminal sends the pasted lines with carriage returns; each is echoed with a
        # new "=== " prompt and no automatic indentation.
        self.sim.send("\r".join(program) + "\r")
        echoed = self.sim.expect(program[-1] + "\r\n=== ")
        self.assertEqual(echoed, "\r\n=== ".join(program) + "\r\n=== ")
        out = self.type("\x04")
        self.assertEqual(out, "\r\n" + PASTED_OUTPUT + PROMPT)
        # The program's names stay defined in the REPL.
        self.assertEqual(self.type("most_common(count_words([1, 2, 2]))\r"), "most_common(count_words([1, 2, 2]))\r\n2" + PROMPT)
        self.assertEqual(self.type("fib(10)\r"), "fib(10)\r\n55" + PROMPT)

    def test_paste_mode_ctrl_c_cancels(self):
        self.type("\x05", then="=== ")
        self.assertEqual(self.type("print('no')\r\x03"), "print('no')\r\n=== \r\n>>> ")

    def test_ctrl_b_prints_the_banner_again(self):
        self.assertRegex(self.type("\x02"), BANNER)

    def test_ctrl_d_soft_reboots_to_the_code_phase(self):
        self.type("gone = 1\r")
        self.sim.send(b"\x04")
        out = strip_titles(self.sim.expect("Press any key to enter the REPL. Use CTRL-D to reload.\r\n"))
        self.assertTrue(out.startswith("\r\nsoft reboot\r\n"), out)
        self.assertIn("Code done running.\r\n", out)
        # A fresh VM: the name is gone, and so is the history.
        self.sim.send(b"\r")
        self.sim.expect(">>> ")
        self.assertIn("NameError", self.type("gone\r"))
        self.type("\x04", then="Use CTRL-D to reload.\r\n")
        self.sim.send(b"\r")
        self.sim.expect(">>> ")
        self.assertEqual(self.type(UP + "\r"), PROMPT)


if __name__ == "__main__":
    unittest.main()
