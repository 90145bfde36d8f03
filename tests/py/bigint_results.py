# Results of big-int arithmetic around the sizes where their storage changes: the
# small-int boundary (a result that fits becomes a small int again), results of up to
# 32 digits (16-bit) and just beyond, and remainders of divisors up to 8 digits and
# just beyond, with every sign. Values made this way must survive collections.
import gc

edges = [2**30 - 1, 2**30, 2**31, 2**32 - 1, 2**62, 2**64 + 1, 2**127, 2**128 - 1,
         2**128, 2**511, 2**512 - 1, 2**512, 2**513 + 12345, 3**400]
small = [0, 1, 2, 7, 2**15, 2**16 + 1, 2**29, 2**30 - 1]


def ops(a, b):
    out = [a + b, a - b, a * b, a & b, a | b, a ^ b]
    if b:
        out += [a // b, a % b, divmod(a, b)]
    return out


acc = 0
count = 0
kinds = set()
for x in edges:
    for y in edges + small:
        for sa in (1, -1):
            for sb in (1, -1):
                for r in ops(sa * x, sb * y) + ops(sb * y, sa * x):
                    if isinstance(r, tuple):
                        kinds.add(type(r[0]).__name__)
                        r = r[0] * 31 + r[1]
                    acc = (acc * 1000003 + r) % (1 << 200)
                    count += 1
print(count, acc, sorted(kinds))

# Results that land exactly on the small-int range, from big operands.
big = 2**40
print(big - (big - (2**30 - 1)), big - (big - 2**30), (big + 5) - big, big // (big // 3), (big + 17) % big)
print(-(big) + (big - 2**30), (-(big) + (big - 2**30 - 1)), big * 0, (big * 3) // big, (-big) // (big + 1))
print(type(big - (big - 5)) is int, big - (big - 5) == 5, hash(big - (big - 5)) == hash(5))

# Many results kept alive across collections keep their values.
keep = []
for i in range(1, 400):
    keep.append((2**64 + i) * i)
    keep.append((3**80 - i) // (i + 1))
    keep.append((2**100 + i) % (2**61 - i))
    keep.append((2**31 + i) ^ (2**40 - i))
for rounds in range(3):
    junk = [[j] * 3 for j in range(500)]
    gc.collect()
total = 0
for i, v in enumerate(keep):
    total = (total * 7 + v) % (1 << 160)
print(len(keep), total)
