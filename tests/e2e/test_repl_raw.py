"""The raw REPL as host tools use it: the byte-exact framing, raw paste with its flow
control, soft reboot, leaving for the friendly REPL; and tools/tessaly-run-remote.py
running programs (small, 8 KB, failing, endless) through both send modes."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim import Simulator  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(REPO, "tools", "tessaly-run-remote.py")
RAW_BANNER = "raw REPL; CTRL-B to exit\r\n>"
# "R", 0x01, the window size 128 as two bytes (little-endian) and one 0x01; the output
# is read as UTF-8 with stray bytes such as 0x80 kept as lone surrogates.
RAW_PASTE_ACCEPTED = "R\x01\udc80\x00\x01"
# How the interrupt shows at the end of a traceback (it carries no message).
INTERRUPTED = re.compile(r"KeyboardInterrupt(: )?\r\n")
TITLE = re.compile(r"\x1b\]0;.*?\x1b\\")


def traceback_text(*lines):
    return "Traceback (most recent call last):\r\n" + "".join(line + "\r\n" for line in lines)


def big_program():
    """About 8 KB of source whose result depends on every line arriving intact."""
    lines = ["total = 0"]
    i = 0
    while sum(len(line) + 1 for line in lines) < 8192:
        i += 1
        lines.append("total += %d  # line %04d" % (i * 7 % 1000, i))
    lines.append("print('lines', %d, 'total', total)" % i)
    source = "\n".join(lines) + "\n"
    expected = "lines %d total %d" % (i, sum(k * 7 % 1000 for k in range(1, i + 1)))
    return source.encode(), expected


class RawReplTest(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator()
        self.addCleanup(self.sim.close)
        self.sim.expect("Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
        self.sim.send(b"\r")
        self.sim.expect(">>> ")

    def enter_raw(self):
        self.sim.send(b"\x01")
        out = self.sim.expect(RAW_BANNER)
        self.assertEqual(TITLE.sub("", out), "\r\n" + RAW_BANNER)

    def exchange(self, data, until, timeout=10.0):
        self.sim.send(data)
        return self.sim.expect(until, timeout=timeout)

    # ---- plain raw mode ----------------------------------------------------------------

    def test_output_and_errors_are_framed(self):
        self.enter_raw()
        self.assertEqual(self.exchange(b"print(1)\x04", ">"), "OK1\r\n\x04\x04>")
        self.assertEqual(self.exchange(b"x = 5\nprint(x * 2)\nprint(x)\x04", ">"), "OK10\r\n5\r\n\x04\x04>")
        self.assertEqual(
            self.exchange(b"print('before')\nraise ValueError('boom')\x04", "\x04>"),
            "OKbefore\r\n\x04"
            + traceback_text('  File "<stdin>", line 2, in <module>', "ValueError: boom")
            + "\x04>",
        )
        out = self.exchange(b"1 +\x04", "\x04>")
        self.assertTrue(out.startswith("OK\x04Traceback"), out)
        self.assertIn("SyntaxError: invalid syntax\r\n\x04>", out)
        # The raw REPL goes on; names persist within the phase.
        self.assertEqual(self.exchange(b"print(x)\x04", ">"), "OK5\r\n\x04\x04>")

    def test_control_bytes(self):
        self.enter_raw()
        # Ctrl-C empties the buffer without a prompt.
        self.assertEqual(self.exchange(b"print(2)\x03print(3)\x04", ">"), "OK3\r\n\x04\x04>")
        # Ctrl-A outside a raw-paste request starts over: banner, empty buffer.
        self.assertEqual(self.exchange(b"print(4)\x01", RAW_BANNER), RAW_BANNER)
        self.assertEqual(self.exchange(b"print(5)\x04", ">"), "OK5\r\n\x04\x04>")
        # Ctrl-B goes back to the friendly REPL.
        out = TITLE.sub("", self.exchange(b"\x02", ">>> "))
        self.assertRegex(out, r"^\r\n\r\nZellum Tessaly \S+ on [-\d]+; nRF54H20 DK with nrf54h20\r\n>>> $")

    def test_ctrl_d_on_an_empty_buffer_soft_reboots_into_the_raw_repl(self):
        self.enter_raw()
        self.exchange(b"gone = 1\x04", ">")
        self.assertEqual(self.exchange(b"\x04", RAW_BANNER), "OK\r\nsoft reboot\r\n" + RAW_BANNER)
        out = self.exchange(b"print(gone)\x04", "\x04>")
        self.assertIn("NameError: name 'gone' isn't defined\r\n\x04>", out)

    def test_ctrl_c_stops_a_program_that_runs_for_ever(self):
        self.enter_raw()
        self.assertEqual(self.exchange(b"print('spinning')\nwhile True:\n    pass\n\x04", "spinning\r\n"),
                         "OKspinning\r\n")
        time.sleep(0.2)
        out = self.exchange(b"\x03", "\x04>")
        self.assertEqual(INTERRUPTED.sub("KeyboardInterrupt\r\n", out),
                         "\x04" + traceback_text('  File "<stdin>", line 3, in <module>', "KeyboardInterrupt") + "\x04>")
        self.assertEqual(self.exchange(b"print(6)\x04", ">"), "OK6\r\n\x04\x04>")

    # ---- raw paste ---------------------------------------------------------------------

    def test_raw_paste_of_a_small_program(self):
        self.enter_raw()
        self.assertEqual(self.exchange(b"\x05A\x01", RAW_PASTE_ACCEPTED), RAW_PASTE_ACCEPTED)
        self.assertEqual(self.exchange(b"print(7)\nprint(8)\n\x04", ">"), "\x047\r\n8\r\n\x04\x04>")
        # An error is framed the same way.
        self.exchange(b"\x05A\x01", RAW_PASTE_ACCEPTED)
        self.assertEqual(
            self.exchange(b"raise ValueError('pasted')\x04", "\x04>"),
            "\x04\x04" + traceback_text('  File "<stdin>", line 1, in <module>', "ValueError: pasted") + "\x04>",
        )

    def test_raw_paste_refuses_other_modes(self):
        self.enter_raw()
        self.assertEqual(self.exchange(b"\x05B\x01", ">"), "R\x00>")
        self.assertEqual(self.exchange(b"print(9)\x04", ">"), "OK9\r\n\x04\x04>")

    def test_raw_paste_window_flow_control(self):
        """A host that waits for each 0x01 sees one after every 128 bytes consumed."""
        source, expected = big_program()
        self.enter_raw()
        self.assertEqual(self.exchange(b"\x05A\x01", RAW_PASTE_ACCEPTED), RAW_PASTE_ACCEPTED)
        windows = 0
        for start in range(0, len(source), 128):
            chunk = source[start : start + 128]
            self.sim.send(chunk)
            if len(chunk) == 128:
                self.assertEqual(self.sim.expect("\x01"), "\x01")
                windows += 1
        self.assertEqual(windows, len(source) // 128)
        self.assertEqual(self.exchange(b"\x04", ">"), "\x04" + expected + "\r\n\x04\x04>")

    def test_raw_paste_host_that_counts_the_first_byte_as_credit(self):
        """Taking the 0x01 sent with the window size as a second window puts 256 bytes in
        flight; none of them may be lost."""
        source, expected = big_program()
        self.enter_raw()
        self.exchange(b"\x05A\x01", RAW_PASTE_ACCEPTED)
        credit, sent = 256, 0
        while sent < len(source):
            if credit == 0:
                self.sim.expect("\x01")
                credit += 128
            n = min(credit, len(source) - sent)
            self.sim.send(source[sent : sent + n])
            sent += n
            credit -= n
        self.sim.send(b"\x04")
        out = self.sim.expect("\x04>")
        self.assertEqual(out.replace("\x01", ""), "\x04" + expected + "\r\n\x04\x04>")

    def test_raw_paste_compile_error_ends_the_stream_early(self):
        self.enter_raw()
        self.exchange(b"\x05A\x01", RAW_PASTE_ACCEPTED)
        # The board stops reading at the error and says so with 0x04; the host stops
        # sending and ends the stream with its own 0x04. (The lines after the error let
        # the lexer's look-ahead reach it.)
        self.sim.send(b"x = (\n" + b"1,\n" * 20 + b"]\n" + b"y = 1\n" * 5)
        self.sim.expect("\x04")
        self.sim.send(b"\x04")
        out = self.sim.expect("\x04>")
        self.assertTrue(out.startswith("\x04Traceback"), out)
        self.assertIn("SyntaxError", out)
        self.assertEqual(self.exchange(b"print(10)\x04", ">"), "OK10\r\n\x04\x04>")

    def test_raw_paste_ctrl_c_abandons_the_stream(self):
        self.enter_raw()
        self.exchange(b"\x05A\x01", RAW_PASTE_ACCEPTED)
        self.sim.send(b"print('never')\n\x03")
        out = self.sim.expect("\x04>")
        self.assertEqual(INTERRUPTED.sub("KeyboardInterrupt\r\n", out),
                         "\x04\x04KeyboardInterrupt\r\n\x04>")  # raised with an empty traceback

    # ---- the host tool -----------------------------------------------------------------

    def run_tool(self, *args, source=None, timeout=60):
        """Runs the tool against the board with the test's own client detached."""
        with tempfile.TemporaryDirectory() as tmp:
            argv = [sys.executable, TOOL, "--port", self.sim.pty_path, *args]
            if source is not None:
                path = os.path.join(tmp, "program.py")
                with open(path, "wb") as f:
                    f.write(source)
                argv.append(path)
            self.sim.detach()
            try:
                done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
            finally:
                self.sim.attach()
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_tool_runs_programs_in_both_modes(self):
        source, expected = big_program()
        for mode in ([], ["--plain"]):
            rc, out, err = self.run_tool(*mode, source=b"print('hello')\nprint(6 * 7)\n")
            self.assertEqual((rc, out, err), (0, "hello\r\n42\r\n", ""), mode)
            rc, out, err = self.run_tool(*mode, source=source)
            self.assertEqual((rc, out, err), (0, expected + "\r\n", ""), mode)
        rc, out, err = self.run_tool("-c", "print('from -c')")
        self.assertEqual((rc, out, err), (0, "from -c\r\n", ""))

    def test_tool_reports_an_error(self):
        for mode in ([], ["--plain"]):
            rc, out, err = self.run_tool(*mode, source=b"print('start')\nraise RuntimeError('bad')\n")
            self.assertEqual(rc, 1, mode)
            self.assertEqual(out, "start\r\n", mode)
            self.assertEqual(err, traceback_text('  File "<stdin>", line 2, in <module>', "RuntimeError: bad"))
        # The tool leaves the board at the friendly REPL.
        self.sim.send(b"\r")
        self.sim.expect(">>> ")

    def test_tool_ctrl_c_stops_a_program_that_runs_for_ever(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "forever.py")
            with open(path, "w") as f:
                f.write("print('running')\nwhile True:\n    pass\n")
            self.sim.detach()
            try:
                tool = subprocess.Popen([sys.executable, TOOL, "--port", self.sim.pty_path, path],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    self.assertEqual(tool.stdout.readline(), b"running\r\n")
                    time.sleep(0.3)
                    tool.send_signal(signal.SIGINT)
                    out, err = tool.communicate(timeout=30)
                finally:
                    if tool.poll() is None:
                        tool.kill()
                        tool.wait()
            finally:
                self.sim.attach()
        self.assertEqual(tool.returncode, 1)
        self.assertEqual(out, b"")
        self.assertEqual(INTERRUPTED.sub("KeyboardInterrupt\r\n", err.decode()),
                         traceback_text('  File "<stdin>", line 3, in <module>', "KeyboardInterrupt"))


if __name__ == "__main__":
    unittest.main()
