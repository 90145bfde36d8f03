#!/usr/bin/env python3
"""Runs a Python test program under the host's CPython and compares its output with
the expected output the program has under `tessaly run` (NAME.py.exp). Used for the
programs whose behaviour is the same in both, so that the expectations are checked
against CPython and not only against themselves.

    cpython_check.py tests/py/NAME.py
"""
import difflib
import os
import subprocess
import sys


def main():
    program = sys.argv[1]
    with open(program + ".exp", "rb") as f:
        want = f.read().replace(b"\r\n", b"\n")
    proc = subprocess.run([sys.executable, os.path.basename(program)], cwd=os.path.dirname(os.path.abspath(program)),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    got = proc.stdout.replace(b"\r\n", b"\n")
    if got == want and proc.returncode == 0:
        return 0
    print("FAIL: CPython's output differs from %s.exp" % os.path.basename(program))
    sys.stdout.writelines(difflib.unified_diff(
        want.decode("utf-8", "replace").splitlines(True), got.decode("utf-8", "replace").splitlines(True),
        "expected", "cpython"))
    sys.stdout.write(proc.stderr.decode("utf-8", "replace"))
    return 1


if __name__ == "__main__":
    sys.exit(main())
