# Big-integer multiplication and long division work on pairs of digits at a time;
# odd and even digit counts, carries through every digit, and the rare quotient
# digit that needs the divisor added back must all come out exact.
seed = 12345


def rnd(n):
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed % n


def bits(k):
    v = 0
    for _ in range(k // 15 + 1):
        v = (v << 15) | rnd(32768)
    return v >> (15 * (k // 15 + 1) - k)


vals = []
for k in range(120):
    v = bits(rnd(700) + 1)
    vals.append(-v if rnd(10) < 3 else v)
# Digit patterns that stress carries, borrows and the quotient estimate.
for k in (1, 2, 3, 4, 5, 8, 9, 17):
    vals += [2 ** (16 * k) - 1, 2 ** (16 * k) + 1, 2 ** (16 * k - 1), (2 ** (16 * k) - 1) * 2 ** 16]
vals += [0x7FFF800000000000, 0x800000000001, 0x8000000000000000FFFF, 3 ** 300, 10 ** 100, -(10 ** 90)]

h = 0
count = 0
for i in range(len(vals)):
    a = vals[i]
    b = vals[(i * 7 + 3) % len(vals)]
    c = vals[(i * 13 + 1) % len(vals)]
    results = [a * b, a * a - b]
    for d in (b, c, a * b + 1):
        if d != 0:
            results += [a // d, a % d, (a * b) // d, (a * b) % d]
    for r in results:
        h = (h * 1000003 + r) % (2 ** 61 - 1)
        count += 1
print(h, count)

# A few exact values to read.
print((2 ** 64 - 1) * (2 ** 64 - 1))
print((2 ** 128 - 1) // (2 ** 64 - 1), (2 ** 128 - 1) % (2 ** 64 + 1))
print(0x7FFF800000000000 * 7 // 0x800000000001, 0x7FFF800000000000 * 7 % 0x800000000001)
print(-(10 ** 40) // 7, -(10 ** 40) % 7, (10 ** 40) // -(10 ** 20 + 3), (10 ** 40) % -(10 ** 20 + 3))
f = 1
for i in range(1, 60):
    f *= i
print(f, f // (2 ** 100 + 1), f % (2 ** 100 + 1))
