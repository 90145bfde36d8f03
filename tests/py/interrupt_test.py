#!/usr/bin/env python3
"""Ctrl-C stops a running `tessaly run` program with a KeyboardInterrupt traceback and
exit status 130: as SIGINT when stdin is not a terminal, and as the byte 3 typed on a
terminal (raw mode). A try in the program can catch it and carry on.

    interrupt_test.py --tessaly build/tessaly {sigint|tty|caught}
"""
import argparse
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile

TIMEOUT_S = 30

SPIN = """print("spinning")
while True:
    pass
"""

CAUGHT = """print("spinning")
try:
    while True:
        pass
except KeyboardInterrupt:
    print("caught")
print("carried on")
"""

TRACEBACK = ("Traceback (most recent call last):\n"
             "  File \"spin.py\", line 3, in <module>\n"
             "KeyboardInterrupt: \n")


def read_until(fd, marker, deadline_s):
    """Reads from fd until marker has arrived; returns everything read."""
    data = b""
    while marker not in data:
        ready, _, _ = select.select([fd], [], [], deadline_s)
        if not ready:
            raise TimeoutError("no %r within %d s (got %r)" % (marker, deadline_s, data))
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        data += chunk
    return data


def read_rest(fd):
    data = b""
    while True:
        ready, _, _ = select.select([fd], [], [], TIMEOUT_S)
        if not ready:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the terminal's other end closed
            break
        if not chunk:
            break
        data += chunk
    return data


def run(tessaly, program, mode):
    workdir = tempfile.mkdtemp()
    with open(os.path.join(workdir, "spin.py"), "w") as f:
        f.write(program)
    cmd = [os.path.abspath(tessaly), "run", "spin.py"]
    if mode == "tty":
        master, slave = pty.openpty()
        proc = subprocess.Popen(cmd, cwd=workdir, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL)
        os.close(slave)
        out = read_until(master, b"spinning", TIMEOUT_S)
        os.write(master, b"\x03")
        out += read_rest(master)
        os.close(master)
    else:
        proc = subprocess.Popen(cmd, cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        out = read_until(proc.stdout.fileno(), b"spinning", TIMEOUT_S)
        proc.send_signal(signal.SIGINT)
        out += proc.stdout.read()
    rc = proc.wait(TIMEOUT_S)
    return rc, out.replace(b"\r\n", b"\n").decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tessaly", required=True)
    ap.add_argument("mode", choices=["sigint", "tty", "caught"])
    args = ap.parse_args()

    if args.mode == "caught":
        rc, out = run(args.tessaly, CAUGHT, "sigint")
        want_rc, want_out = 0, "spinning\ncaught\ncarried on\n"
    else:
        rc, out = run(args.tessaly, SPIN, args.mode)
        want_rc, want_out = 130, "spinning\n" + TRACEBACK
    ok = rc == want_rc and out == want_out
    if not ok:
        print("FAIL: exit status %d (expected %d), output:\n%r\nexpected:\n%r" % (rc, want_rc, out, want_out))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
