#!/usr/bin/env python3
"""Prints text/data/bss of the firmware objects, summed per source directory."""
import argparse
import collections
import os
import re
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", default="size")
    ap.add_argument("--root", required=True)
    ap.add_argument("objects", nargs="*")
    args = ap.parse_args()
    if not args.objects:
        print("size report: no objects")
        return 0
    out = subprocess.run([args.size, "-B"] + args.objects, check=True,
                         capture_output=True, text=True).stdout
    totals = collections.OrderedDict()
    for line in out.splitlines()[1:]:
        parts = line.split()
        if len(parts) < 6:
            continue
        text, data, bss = int(parts[0]), int(parts[1]), int(parts[2])
        path = parts[5]
        # Objects live at <build>/CMakeFiles/<target>.dir/<source path>.obj
        m = re.search(r"\.dir/(.*)\.(?:o|obj)$", path)
        rel = m.group(1) if m else os.path.basename(path)
        rel = os.path.normpath(rel)
        if rel.startswith("genhdr/") or "/genhdr/" in rel:
            d = "genhdr (generated)"
        else:
            d = os.path.dirname(rel) or "."
        t = totals.setdefault(d, [0, 0, 0])
        t[0] += text; t[1] += data; t[2] += bss
    print(f"{'directory':<40} {'text':>9} {'data':>9} {'bss':>9}")
    s = [0, 0, 0]
    for d in sorted(totals):
        t = totals[d]
        print(f"{d:<40} {t[0]:>9} {t[1]:>9} {t[2]:>9}")
        s = [a + b for a, b in zip(s, t)]
    print(f"{'total':<40} {s[0]:>9} {s[1]:>9} {s[2]:>9}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
