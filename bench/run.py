#!/usr/bin/env python3
"""Times each benchmark program under the board simulator and under CPython.

    bench/run.py [--tessaly build/tessaly] [--python /usr/bin/python3] [--repeat 3] [NAME ...]

Both interpreters run the same file in the same invocation; the best of --repeat runs
counts. Prints, per program, both times and the ratio tessaly / CPython (below 1.0
means faster than CPython), then the geometric mean of the ratios. It reports; it
never fails because of a figure. A program whose output differs between the two is
marked, since its time would not mean anything.
"""

import argparse
import math
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def best_time(cmd, repeat):
    best = None
    output = None
    for _ in range(repeat):
        start = time.perf_counter()
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            return None, proc.stdout + proc.stderr
        output = proc.stdout.replace(b"\r\n", b"\n")
        best = elapsed if best is None else min(best, elapsed)
    return best, output


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tessaly", default=os.path.join(REPO, "build", "tessaly"))
    ap.add_argument("--python", default="/usr/bin/python3")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()

    programs = sorted(f for f in os.listdir(os.path.join(HERE, "programs")) if f.endswith(".py"))
    if args.names:
        programs = [p for p in programs if p[:-3] in args.names]
    print(f"{'program':<14} {'tessaly s':>10} {'cpython s':>10} {'ratio':>7}")
    ratios = []
    for name in programs:
        path = os.path.join(HERE, "programs", name)
        t_ts, out_ts = best_time([args.tessaly, "run", path], args.repeat)
        t_py, out_py = best_time([args.python, path], args.repeat)
        if t_ts is None or t_py is None:
            failed = out_ts if t_ts is None else out_py
            print(f"{name[:-3]:<14} failed: {failed.decode(errors='replace').strip()[-200:]}")
            continue
        mark = "" if out_ts == out_py else "  (output differs)"
        ratio = t_ts / t_py
        if not mark:
            ratios.append(ratio)
        print(f"{name[:-3]:<14} {t_ts:>10.3f} {t_py:>10.3f} {ratio:>7.2f}{mark}")
    if ratios:
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"{'geometric mean':<36} {geo:>7.2f}  ({len(ratios)} of {len(programs)} programs)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
