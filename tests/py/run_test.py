#!/usr/bin/env python3
"""Runs one Python test program under `tessaly run` and compares its console output
with the expected output stored next to it (NAME.py.exp).

The program runs in its own directory under its bare file name, so tracebacks name it
as `File "NAME.py"` wherever the tree is. The console turns "\\n" into "\\r\\n"; both
the output and the expectation are compared with "\\r\\n" normalised to "\\n". A first
line `# exit: N` in the program gives the exit status it must end with (default 0); a
file NAME.py.in, when present, is the console input the program reads.

    run_test.py --tessaly build/tessaly tests/py/NAME.py
"""
import argparse
import difflib
import os
import re
import subprocess
import sys

TIMEOUT_S = 60


def expected_exit(source):
    m = re.match(rb"#\s*exit:\s*(\d+)", source)
    return int(m.group(1)) if m else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tessaly", required=True)
    ap.add_argument("program")
    args = ap.parse_args()

    with open(args.program, "rb") as f:
        want_exit = expected_exit(f.read())
    with open(args.program + ".exp", "rb") as f:
        want = f.read().replace(b"\r\n", b"\n")

    # NAME.py.in, when present, is what the program reads from the console.
    stdin_bytes = b""
    if os.path.exists(args.program + ".in"):
        with open(args.program + ".in", "rb") as f:
            stdin_bytes = f.read()

    try:
        proc = subprocess.run([os.path.abspath(args.tessaly), "run", os.path.basename(args.program)],
                              cwd=os.path.dirname(os.path.abspath(args.program)), input=stdin_bytes,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT_S)
    except subprocess.TimeoutExpired:
        print("FAIL: no exit within %d s" % TIMEOUT_S)
        return 1
    got = proc.stdout.replace(b"\r\n", b"\n")

    ok = True
    if got != want:
        ok = False
        print("FAIL: output differs")
        sys.stdout.writelines(difflib.unified_diff(
            want.decode("utf-8", "replace").splitlines(True), got.decode("utf-8", "replace").splitlines(True),
            "expected", "got"))
    if proc.returncode != want_exit:
        ok = False
        print("FAIL: exit status %d, expected %d" % (proc.returncode, want_exit))
    if not ok and proc.stderr:
        sys.stdout.write(proc.stderr.decode("utf-8", "replace"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
