#!/usr/bin/env python3
"""Runs a Python program on a Tessaly board through its raw REPL and prints the output.

    tools/tessaly-run-remote.py --port /dev/ttyACM0 blink.py
    tools/tessaly-run-remote.py --port /dev/pts/5 -c "print(1 + 1)"

The port is a serial device or the simulator's pseudo-terminal (build/tessaly --pty
prints its path); --port may be left out when TESSALY_PORT names it. Whatever the board
is doing, the tool interrupts it (Ctrl-C), enters the raw REPL (Ctrl-A), sends the
program and streams what it prints to stdout; an error (the traceback) goes to stderr
and the exit status is 1. Ctrl-C while the program runs interrupts it on the board.

By default the program is sent with raw paste, whose flow control lets the board take
its time; --plain uses the plain raw mode, sent in small paced chunks, as boards without
raw paste need. Afterwards the board is left at the friendly REPL (--stay-raw keeps it in
the raw REPL, ready for the next program). Python 3 standard library only.
"""

import argparse
import os
import select
import sys
import termios
import time
import tty

RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n>"
CTRL_A, CTRL_B, CTRL_C, CTRL_D, CTRL_E = b"\x01", b"\x02", b"\x03", b"\x04", b"\x05"

# Plain raw mode has no flow control: chunks small enough, and pauses long enough, that
# the board's receive queue never fills.
PLAIN_CHUNK = 128
PLAIN_PAUSE = 0.02


class BoardError(Exception):
    """The board did not answer as the raw REPL protocol says."""


class RawRepl:
    """The raw REPL of one board, over an open serial device or pseudo-terminal."""

    def __init__(self, port, timeout=10.0):
        self.timeout = timeout
        self.fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
        try:
            tty.setraw(self.fd, termios.TCSANOW)
            attrs = termios.tcgetattr(self.fd)
            attrs[4] = attrs[5] = termios.B115200  # ignored by pseudo-terminals
            termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        except termios.error:
            pass
        self._pending = b""  # received but not consumed yet

    def close(self):
        os.close(self.fd)

    # ---- bytes ---------------------------------------------------------------------

    def write(self, data):
        view = memoryview(data)
        while view:
            _, ready, _ = select.select([], [self.fd], [], self.timeout)
            if not ready:
                raise BoardError("the board does not take input")
            view = view[os.write(self.fd, view):]

    def _fill(self, timeout):
        """Reads what arrives within `timeout` seconds (None waits for ever); False if nothing."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 4096)
        except OSError as e:
            raise BoardError("the board went away (%s)" % e) from None
        if not data:
            raise BoardError("the board went away")
        self._pending += data
        return True

    def read_byte(self, timeout):
        """One received byte, or None when nothing came within `timeout` seconds."""
        if not self._pending and not self._fill(timeout):
            return None
        b, self._pending = self._pending[:1], self._pending[1:]
        return b

    def poll_byte(self):
        """A byte that has already arrived, or None."""
        return self.read_byte(0)

    def read_until(self, ending, timeout=None):
        """Bytes up to and including `ending`; raises BoardError on a timeout."""
        timeout = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        while True:
            i = self._pending.find(ending)
            if i >= 0:
                data, self._pending = self._pending[: i + len(ending)], self._pending[i + len(ending):]
                return data
            left = deadline - time.monotonic()
            if left <= 0 or not self._fill(left):
                raise BoardError("expected %r, received %r" % (ending, self._pending[-200:]))

    def drain(self, quiet=0.1):
        """Discards what the board sends until it is quiet for `quiet` seconds."""
        self._pending = b""
        while self._fill(quiet):
            self._pending = b""

    # ---- protocol ------------------------------------------------------------------

    def enter(self):
        """Interrupts whatever runs and enters the raw REPL; retries a few times, since the
        board may be between phases (running code, waiting for a key, restarting)."""
        for _ in range(5):
            self.write(b"\r" + CTRL_C)
            time.sleep(0.1)
            self.write(CTRL_C)
            self.drain()
            self.write(b"\r" + CTRL_A)
            try:
                self.read_until(RAW_BANNER, timeout=min(self.timeout, 3.0))
                return
            except BoardError:
                continue
        raise BoardError("no raw REPL prompt")

    def leave(self):
        """Back to the friendly REPL."""
        self.write(CTRL_B)
        self.read_until(b">>> ")

    def run(self, source, plain=False, out=None, err=None):
        """Runs a program; what it prints goes to out (as it arrives), its error text to
        err. Returns the error text (empty on success). A KeyboardInterrupt while the
        program runs is passed on to the board as Ctrl-C."""
        if plain or not self._send_raw_paste(source):
            self._send_plain(source)
        return self._read_result(out, err)

    def _send_plain(self, source):
        for i in range(0, len(source), PLAIN_CHUNK):
            self.write(source[i : i + PLAIN_CHUNK])
            time.sleep(PLAIN_PAUSE)
        self.write(CTRL_D)
        answer = self.read_until(b"OK")
        if answer != b"OK":
            raise BoardError("the board refused the program: %r" % answer)

    def _send_raw_paste(self, source):
        """Sends under raw-paste flow control: every 0x01 from the board allows one more
        window. False when the board refuses raw paste (nothing is sent then)."""
        self.write(CTRL_E + b"A" + CTRL_A)
        answer = self.read_until(b"R", timeout=self.timeout)[-1:] + self._read_exact(1)
        if answer == b"R\x00":
            self.read_until(b">")
            return False
        if answer == b"RE":
            # A board without raw paste restarted its raw REPL ("raw REPL; ...").
            self.read_until(b"\r\n>")
            return False
        if answer != b"R\x01":
            raise BoardError("unexpected raw-paste answer %r" % answer)
        size = self._read_exact(2)
        window = size[0] | size[1] << 8
        credit = window
        sent = 0
        while sent < len(source):
            # Take what the board sent: 0x01 adds a window, 0x04 means it stopped reading.
            b = self.poll_byte() if credit > 0 else self.read_byte(self.timeout)
            if b is None and credit == 0:
                raise BoardError("no flow-control byte from the board")
            if b == CTRL_A:
                credit += window
                continue
            if b == CTRL_D:
                # The board ended the stream early (the program does not compile).
                self.write(CTRL_D)
                return True
            if b is not None:
                raise BoardError("unexpected byte %r during raw paste" % b)
            n = min(credit, len(source) - sent)
            self.write(source[sent : sent + n])
            sent += n
            credit -= n
        self.write(CTRL_D)
        # The board confirms the end of the stream; flow-control bytes may come before.
        while True:
            b = self.read_byte(self.timeout)
            if b == CTRL_D:
                return True
            if b != CTRL_A:
                raise BoardError("expected the end of the raw paste, received %r" % b)

    def _read_exact(self, n):
        data = b""
        while len(data) < n:
            b = self.read_byte(self.timeout)
            if b is None:
                raise BoardError("the board stopped answering")
            data += b
        return data

    def _read_result(self, out, err):
        """The program's output up to 0x04, then its error text up to 0x04, then ">"."""
        while True:
            try:
                b = self.read_byte(None)
            except KeyboardInterrupt:
                self.write(CTRL_C)
                continue
            if b == CTRL_D:
                break
            if out is not None:
                out.write(b)
                if not self._pending:
                    out.flush()
        error = self.read_until(CTRL_D, timeout=self.timeout)[:-1]
        self.read_until(b">")
        if err is not None and error:
            err.write(error)
            err.flush()
        return error


def main(argv=None):
    parser = argparse.ArgumentParser(description="Run a Python program on a Tessaly board through its raw REPL.")
    parser.add_argument("file", nargs="?", help="the program to run ('-' reads standard input)")
    parser.add_argument("-c", dest="command", help="run this text instead of a file")
    parser.add_argument("--port", default=os.environ.get("TESSALY_PORT"), help="serial device (default: $TESSALY_PORT)")
    parser.add_argument("--plain", action="store_true", help="send with the plain raw mode instead of raw paste")
    parser.add_argument("--stay-raw", action="store_true", help="leave the board in the raw REPL")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for the board (default 10)")
    args = parser.parse_args(argv)
    if not args.port:
        parser.error("no port: give --port or set TESSALY_PORT")
    if args.command is not None:
        source = args.command.encode()
    elif args.file == "-":
        source = sys.stdin.buffer.read()
    elif args.file:
        with open(args.file, "rb") as f:
            source = f.read()
    else:
        parser.error("give a file or -c")

    out = sys.stdout.buffer
    repl = RawRepl(args.port, args.timeout)
    try:
        repl.enter()
        error = repl.run(source, plain=args.plain, out=out, err=sys.stderr.buffer)
        if not args.stay_raw:
            repl.leave()
    except BoardError as e:
        sys.stderr.write("tessaly-run-remote: %s\n" % e)
        return 2
    except KeyboardInterrupt:
        return 130
    finally:
        repl.close()
    return 1 if error else 0


if __name__ == "__main__":
    sys.exit(main())
