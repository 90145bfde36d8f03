#!/usr/bin/env python3
"""Runs a Python test program that imports .pvy compiled modules.

Every modules/NAME.py is compiled with pvy-cross (in its own directory, so the source
name recorded in the file is NAME.py). The program is copied into a scratch directory
with a first line that defines PVY, a dict from NAME to the compiled bytes, which the
program writes to the drive; then run_test.py runs it against PROGRAM.exp.

    pvy_test.py --tessaly build/tessaly --pvy-cross build/pvy-cross tests/py/pvy/import_pvy.py

With --cli instead of a program it checks the tool's command line: the default output
name, the exit status and message of a compile error, and the usage error.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def check_cli(pvy_cross):
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        def run(*argv):
            return subprocess.run([pvy_cross] + list(argv), cwd=scratch, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)

        with open(os.path.join(scratch, "good.py"), "w") as f:
            f.write("x = 1\n")
        with open(os.path.join(scratch, "bad.py"), "w") as f:
            f.write("x = (\n")
        proc = run("good.py")
        if proc.returncode != 0 or not os.path.exists(os.path.join(scratch, "good.pvy")):
            failures.append("default output: status %d, %r" % (proc.returncode, proc.stdout))
        with open(os.path.join(scratch, "good.pvy"), "rb") as f:
            if f.read(4) != b"\x54\x06\x00\x1f":
                failures.append("header of good.pvy")
        proc = run("-o", "other.pvy", "good.py")
        if proc.returncode != 0 or not os.path.exists(os.path.join(scratch, "other.pvy")):
            failures.append("-o before the file: status %d" % proc.returncode)
        proc = run("bad.py")
        if proc.returncode != 1 or b"SyntaxError" not in proc.stdout or os.path.exists(
                os.path.join(scratch, "bad.pvy")):
            failures.append("compile error: status %d, %r" % (proc.returncode, proc.stdout))
        proc = run("missing.py")
        if proc.returncode != 1 or b"OSError" not in proc.stdout:
            failures.append("missing source: status %d, %r" % (proc.returncode, proc.stdout))
        proc = run()
        if proc.returncode != 2 or b"usage: pvy-cross" not in proc.stdout:
            failures.append("no arguments: status %d, %r" % (proc.returncode, proc.stdout))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tessaly")
    ap.add_argument("--pvy-cross", required=True)
    ap.add_argument("--cli", action="store_true")
    ap.add_argument("program", nargs="?")
    args = ap.parse_args()
    if args.cli:
        return check_cli(os.path.abspath(args.pvy_cross))

    with tempfile.TemporaryDirectory() as scratch:
        compiled = {}
        for src in sorted(glob.glob(os.path.join(HERE, "modules", "*.py"))):
            name = os.path.splitext(os.path.basename(src))[0]
            out = os.path.join(scratch, name + ".pvy")
            proc = subprocess.run([os.path.abspath(args.pvy_cross), os.path.basename(src), "-o", out],
                                  cwd=os.path.dirname(src), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if proc.returncode != 0:
                print("FAIL: pvy-cross %s: %s" % (src, proc.stdout.decode("utf-8", "replace")))
                return 1
            with open(out, "rb") as f:
                compiled[name] = f.read()

        with open(args.program, "rb") as f:
            body = f.read()
        program = os.path.join(scratch, os.path.basename(args.program))
        with open(program, "wb") as f:
            f.write(b"PVY = %s\n" % repr(compiled).encode())
            f.write(body)
        shutil.copyfile(args.program + ".exp", program + ".exp")
        return subprocess.run([sys.executable, os.path.join(HERE, "..", "run_test.py"), "--tessaly",
                               os.path.abspath(args.tessaly), program]).returncode


if __name__ == "__main__":
    sys.exit(main())
