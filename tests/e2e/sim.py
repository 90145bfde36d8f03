"""Drives the board simulator for end-to-end tests.

Starts build/tessaly with its console on a pseudo-terminal and a fresh flash file in a
temporary directory, attaches to the terminal in raw mode and talks to the board:

    with Simulator() as sim:
        sim.expect(">>> ")
        sim.send(b"print(1 + 1)\\r")
        sim.expect("2\\r\\n")

The simulator binary is the argument `binary`, else the environment variable
TESSALY_BIN, else build/tessaly in the repository. Every wait has a timeout; when it
passes, the exception tells what was expected and shows everything received, with the
simulator's log. Python 3 standard library only.
"""

import os
import re
import select
import signal
import subprocess
import tempfile
import termios
import time
import tty

_REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_CONSOLE_LINE = re.compile(r"^tessaly: console on (\S+)$", re.MULTILINE)


class SimulatorError(AssertionError):
    """The simulator did not do what a test waited for."""


class Simulator:
    """One running simulator and a client attached to its console."""

    def __init__(self, binary=None, flash=None, args=(), start_timeout=10.0):
        self.binary = binary or os.environ.get("TESSALY_BIN") or os.path.join(_REPO, "build", "tessaly")
        self._tmp = tempfile.TemporaryDirectory(prefix="tessaly-e2e-")
        self.flash = flash or os.path.join(self._tmp.name, "flash.img")
        self.log_path = os.path.join(self._tmp.name, "platform.log")
        self._stderr_path = os.path.join(self._tmp.name, "stderr.txt")
        self.received = b""  # everything the console sent so far
        self._unread = 0  # how much of `received` has not been returned yet
        self.fd = None
        self.pty_path = None
        self._stderr = open(self._stderr_path, "wb")
        cmd = [self.binary, "--pty", "--flash", self.flash, "--log", self.log_path, *args]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._stderr)
        try:
            self.pty_path = self._wait_for_console(start_timeout)
            self.attach()
        except BaseException:
            self._kill()
            raise

    # ---- console ---------------------------------------------------------------------

    def attach(self):
        """Opens the console's terminal (again) in raw mode."""
        if self.fd is not None:
            return
        self.fd = os.open(self.pty_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd, termios.TCSANOW)

    def detach(self):
        """Closes the terminal; the simulator keeps running and can be attached again."""
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def send(self, data):
        """Sends bytes (or text, as UTF-8) to the console."""
        if isinstance(data, str):
            data = data.encode()
        if self.fd is None:
            raise self._error("not attached to the console")
        view = memoryview(data)
        while view:
            _, writable, _ = select.select([], [self.fd], [], 10.0)
            if not writable:
                raise self._error("the console did not take input for 10 s")
            view = view[os.write(self.fd, view):]

    def expect(self, pattern, timeout=10.0):
        """Waits until the unread output matches `pattern` (a text is matched literally,
        a compiled regex as a regex, both on the output decoded as UTF-8; bytes that
        are not UTF-8 stay as lone surrogates). Returns the unread output up to the end
        of the match, which becomes read."""
        if isinstance(pattern, (str, bytes)):
            text = pattern.decode() if isinstance(pattern, bytes) else pattern
            regex = re.compile(re.escape(text))
        else:
            regex = pattern
        deadline = time.monotonic() + timeout
        while True:
            start = len(self.received) - self._unread
            unread = self.received[start:].decode("utf-8", "surrogateescape")
            m = regex.search(unread)
            if m:
                self._unread -= len(unread[: m.end()].encode("utf-8", "surrogateescape"))
                return unread[: m.end()]
            left = deadline - time.monotonic()
            if left <= 0:
                raise self._error("expected %r within %.1f s" % (regex.pattern, timeout), unread)
            self._read(left)

    def read_until_quiet(self, quiet=0.3, timeout=10.0):
        """Reads until nothing arrives for `quiet` seconds (or `timeout` passes); returns
        the unread output, which becomes read."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self._read(min(quiet, max(0.0, deadline - time.monotonic()))):
                break
        start = len(self.received) - self._unread
        self._unread = 0
        return self.received[start:].decode("utf-8", "surrogateescape")

    # ---- lifetime --------------------------------------------------------------------

    def close(self, timeout=10.0):
        """Powers the board off with SIGTERM and waits; returns the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            error = self._error("the simulator did not end within %.1f s of SIGTERM" % timeout)
            self._kill()
            raise error
        finally:
            self._cleanup()
        return rc

    def wait(self, timeout=10.0):
        """Waits for the simulator to end on its own; returns the exit status."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise self._error("the simulator did not end within %.1f s" % timeout)

    def log(self):
        """The platform log and the simulator's stderr so far."""
        parts = []
        for path in (self.log_path, self._stderr_path):
            try:
                with open(path, "rb") as f:
                    parts.append(f.read().decode("utf-8", "replace"))
            except OSError:
                pass
        return "".join(parts)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.close()
        else:
            self._cleanup()

    # ---- internals -------------------------------------------------------------------

    def _wait_for_console(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(self._stderr_path, "rb") as f:
                m = _CONSOLE_LINE.search(f.read().decode("utf-8", "replace"))
            if m:
                return m.group(1)
            if self.proc.poll() is not None:
                raise self._error("the simulator ended with status %d before its console was up" % self.proc.returncode)
            time.sleep(0.01)
        raise self._error("no console line on stderr within %.1f s" % timeout)

    def _read(self, timeout):
        """Reads what arrives within `timeout`; False if nothing did."""
        if self.fd is None:
            raise self._error("not attached to the console")
        readable, _, _ = select.select([self.fd], [], [], timeout)
        if not readable:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # the simulator went away (EIO)
            data = b""
        if not data:
            if self.proc.poll() is not None:
                raise self._error("the simulator ended with status %d" % self.proc.returncode)
            time.sleep(0.01)
            return False
        self.received += data
        self._unread += len(data)
        return True

    def _error(self, what, unread=None):
        lines = [what]
        if unread is not None:
            lines.append("unread output: %r" % unread)
        lines.append("all output: %r" % self.received.decode("utf-8", "replace"))
        lines.append("simulator log:\n" + self.log())
        return SimulatorError("\n".join(lines))

    def _kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._cleanup()

    def _cleanup(self):
        self.detach()
        if not self._stderr.closed:
            self._stderr.close()
        self._tmp.cleanup()
