#!/usr/bin/env python3
"""Writes integer test vectors computed by the host's Python, for the int tests.

One case per line, fields separated by single spaces; integers in signed hex
("-0x1f", "0x0"), byte strings in plain hex ("-" for none):

    B <op> <a> <b> <result>               binary operation (result may be an error name)
    U <op> <a> <result>                   unary operation
    S <base> <a> <text>                   a in base 2..36, lower-case digits
    G <base> <sep> <a> <text>             a in base 2, 8, 10 or 16 with a grouping character
    P <base> <text> <value>               text parsed in base (digits and underscores)
    Y <a> <len> <big|little> <0|1> <hex>  a.to_bytes(len, order, signed=...) or OverflowError
    F <big|little> <hex> <value>          int.from_bytes(bytes, order)
    L <a> <bit_length> <hash>             bit_length and the runtime's hash of a

The hash is the low 32 bits of the magnitude, negated for a negative value, then
truncated to the 31-bit small-int range. Operands are drawn with a fixed seed from
sizes and digit patterns that reach the awkward corners of 16-bit digit arithmetic
(all-ones and top-bit digits, values around the small-int and machine-word limits).
"""

import argparse
import random

SMALL_MIN = -(1 << 30)
SMALL_MAX = (1 << 30) - 1
DIGIT_PATTERNS = [0x0000, 0x0001, 0x7FFF, 0x8000, 0xFFFF, 0xFFFE]
# Dividend/divisor pairs whose long division in 16-bit digits meets a quotient digit
# estimate that is still one too big after the two-digit correction (the add-back
# step); random operands reach it only about once in a thousand divisions.
ADD_BACK_DIVISIONS = [
    (0xfffe0001db130000, 0x7fff0000f1e85d68),
    (0xfffefffe000000018000a252, 0xfffefffefffe),
    (0x7fff7fff0001bd4690a1, 0x7fffffff4453ffff),
    (0x5585000100018000, 0x800000019091),
    (0xffffffff0609232b, 0x7fffffffd072),
    (0xfffefffe0001ff8921d1, 0x7fff7fff0001),
]
EDGES = [0, 1, 2, SMALL_MAX, SMALL_MAX + 1, 1 << 31, (1 << 31) - 1, (1 << 32) - 1, 1 << 32,
         (1 << 16) - 1, 1 << 16, (1 << 48) + 1, (1 << 64) - 1, 1 << 64]


def hexs(v):
    return ("-" if v < 0 else "") + "0x" + format(abs(v), "x")


def operand(rng, max_bits=600):
    """A random integer: an edge value, a small int, or a multi-digit value."""
    kind = rng.random()
    if kind < 0.15:
        v = rng.choice(EDGES) + rng.choice([-1, 0, 0, 1])
    elif kind < 0.35:
        v = rng.randint(0, SMALL_MAX)
    elif kind < 0.6:
        # Digits from the awkward patterns, mixed with random digits.
        n = rng.randint(1, max(1, max_bits // 16))
        v = 0
        for _ in range(n):
            d = rng.choice(DIGIT_PATTERNS) if rng.random() < 0.6 else rng.getrandbits(16)
            v = (v << 16) | d
    else:
        v = rng.getrandbits(rng.randint(1, max_bits))
    return -v if rng.random() < 0.5 else v


def floordiv(a, b):
    return "ZeroDivisionError" if b == 0 else hexs(a // b)


def mod(a, b):
    return "ZeroDivisionError" if b == 0 else hexs(a % b)


def divmod_text(a, b):
    if b == 0:
        return "ZeroDivisionError"
    q, r = divmod(a, b)
    return hexs(q) + "," + hexs(r)


def to_base(v, base):
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    if v == 0:
        return "0"
    out = []
    m = abs(v)
    while m:
        m, d = divmod(m, base)
        out.append(digits[d])
    return ("-" if v < 0 else "") + "".join(reversed(out))


def small_hash(v):
    h = abs(v) & 0xFFFFFFFF
    if v < 0:
        h = (-h) & 0xFFFFFFFF
    h &= 0x7FFFFFFF
    return h - (1 << 31) if h >= (1 << 30) else h


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--per-op", type=int, default=250)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    out = []
    n = args.per_op

    binary = {
        "add": lambda a, b: hexs(a + b),
        "sub": lambda a, b: hexs(a - b),
        "mul": lambda a, b: hexs(a * b),
        "floordiv": floordiv,
        "mod": mod,
        "divmod": divmod_text,
        "and": lambda a, b: hexs(a & b),
        "or": lambda a, b: hexs(a | b),
        "xor": lambda a, b: hexs(a ^ b),
        "lt": lambda a, b: str(a < b),
        "le": lambda a, b: str(a <= b),
        "eq": lambda a, b: str(a == b),
        "ge": lambda a, b: str(a >= b),
        "gt": lambda a, b: str(a > b),
    }
    for op, fn in binary.items():
        for i in range(n):
            a = operand(rng)
            # Division also gets divisors much shorter than the dividend, and the
            # comparisons equal operands now and then.
            if op in ("floordiv", "mod", "divmod") and i % 3 == 0:
                b = operand(rng, 40)
            elif op in ("eq", "le", "ge") and i % 4 == 0:
                b = a
            else:
                b = operand(rng)
            out.append("B %s %s %s %s" % (op, hexs(a), hexs(b), fn(a, b)))

    for a, b in ADD_BACK_DIVISIONS:
        for sa, sb in ((1, 1), (-1, 1), (1, -1), (-1, -1)):
            out.append("B divmod %s %s %s" % (hexs(sa * a), hexs(sb * b), divmod_text(sa * a, sb * b)))

    for _ in range(n):
        a = operand(rng)
        s = rng.choice([0, 1, 15, 16, 17, 31, 32, 33, 100, rng.randint(0, 300)])
        out.append("B lshift %s %s %s" % (hexs(a), hexs(s), hexs(a << s)))
        s = rng.choice([0, 1, 15, 16, 17, 31, 32, 100, 700, rng.randint(0, 300)])
        out.append("B rshift %s %s %s" % (hexs(a), hexs(s), hexs(a >> s)))
        out.append("B lshift %s %s ValueError" % (hexs(a), hexs(-rng.randint(1, 50))))

    for _ in range(n):
        a = operand(rng, 200)
        bits = max(abs(a).bit_length(), 1)
        e = rng.randint(0, max(0, 1200 // bits)) if rng.random() < 0.9 else 0
        out.append("B pow %s %s %s" % (hexs(a), hexs(e), hexs(a ** e)))

    for _ in range(n):
        a = operand(rng)
        out.append("U neg %s %s" % (hexs(a), hexs(-a)))
        out.append("U invert %s %s" % (hexs(a), hexs(~a)))
        out.append("U abs %s %s" % (hexs(a), hexs(abs(a))))
        out.append("L %s %d %d" % (hexs(a), a.bit_length(), small_hash(a)))

    for _ in range(n):
        a = operand(rng, 300)
        base = rng.choice([2, 8, 10, 16, rng.randint(2, 36)])
        out.append("S %d %s %s" % (base, hexs(a), to_base(a, base)))
        gbase, spec = rng.choice([(10, ","), (10, "_d"), (16, "_x"), (8, "_o"), (2, "_b")])
        out.append("G %d %s %s %s" % (gbase, spec[0], hexs(a), format(a, spec)))
        text = to_base(a, base)
        body = text.lstrip("-")
        # Underscores may stand between any digits.
        with_sep = "".join(c + ("_" if rng.random() < 0.1 and j + 1 < len(body) else "")
                           for j, c in enumerate(body))
        if rng.random() < 0.3:
            with_sep = with_sep.upper()
        out.append("P %d %s%s %s" % (base, "-" if a < 0 else "", with_sep, hexs(a)))

    for _ in range(n):
        a = operand(rng, 120)
        length = rng.choice([0, 1, 2, 3, 4, 5, 8, 9, 16, max(1, (abs(a).bit_length() + 7) // 8)])
        order = rng.choice(["big", "little"])
        signed = rng.random() < 0.5
        try:
            res = a.to_bytes(length, order, signed=signed).hex() or "-"
        except OverflowError:
            res = "OverflowError"
        out.append("Y %s %d %s %d %s" % (hexs(a), length, order, int(signed), res))
        data = bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 3, 4, 5, 8, 9, 17])))
        if data and rng.random() < 0.3:
            data = b"\x00" * rng.randint(1, 3) + data if order == "big" else data + b"\x00" * 2
        out.append("F %s %s %s" % (order, data.hex() or "-", hexs(int.from_bytes(data, order))))

    print("\n".join(out))


if __name__ == "__main__":
    main()
