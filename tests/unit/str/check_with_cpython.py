#!/usr/bin/env python3
"""Runs Python test programs under the host's CPython and compares their output with
the expected output stored next to them (NAME.py.exp), which `tessaly run` must also
produce. Used for the programs whose behaviour CPython shares, so that their
expectations are the reference language's and not only our own.

    check_with_cpython.py tests/py/str_methods.py ...
"""
import difflib
import os
import subprocess
import sys


def main():
    failed = 0
    for program in sys.argv[1:]:
        with open(program + ".exp", "rb") as f:
            want = f.read().replace(b"\r\n", b"\n")
        proc = subprocess.run([sys.executable, os.path.basename(program)], cwd=os.path.dirname(program),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if proc.stdout != want or proc.returncode != 0:
            failed += 1
            print("FAIL: %s under CPython (exit %d)" % (program, proc.returncode))
            sys.stdout.writelines(difflib.unified_diff(
                want.decode("utf-8", "replace").splitlines(True),
                proc.stdout.decode("utf-8", "replace").splitlines(True), "expected", "cpython"))
            sys.stdout.write(proc.stderr.decode("utf-8", "replace"))
    print("%d passed, %d failed" % (len(sys.argv) - 1 - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
