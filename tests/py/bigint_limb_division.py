# Long division of big integers runs on two-digit limbs, with the quotient stored over
# the dividend's top, and % makes no quotient at all. Divisors of one and two 16-bit
# digits, odd and even digit counts, divisors whose top limb has its high bit set
# (no normalising shift), quotient estimates that hit the limb limit or need the
# divisor added back, and every sign combination must agree with //, % and divmod.
seed = 987654321


def rnd(n):
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed % n


def bits(k):
    v = 0
    for _ in range(k // 15 + 1):
        v = (v << 15) | rnd(32768)
    return v >> (15 * (k // 15 + 1) - k)


divisors = [3, 0xFFFF, 0x10000, 0x10001, 0xFFFFFFFF, 0x80000000, 0x100000000, 0x7FFF8000, 10 ** 9]
for k in (2, 3, 4, 5, 7, 8):
    divisors += [2 ** (16 * k - 1), 2 ** (16 * k) - 1, 2 ** (16 * k - 1) + 1, 2 ** (32 * (k // 2)) - 2 ** 16]
for k in range(24):
    divisors.append(bits(rnd(400) + 17))
dividends = [2 ** 512 - 1, 2 ** 511, 10 ** 150, 3 ** 500, 0x7FFF800000000000FFFF0000FFFF, 2 ** 96 + 2 ** 64 - 1]
for k in range(24):
    dividends.append(bits(rnd(900) + 1))

h = 0
bad = 0
for i in range(len(dividends)):
    for j in range(len(divisors)):
        a = dividends[i]
        b = divisors[(i * 5 + j) % len(divisors)]
        # Products of the divisor make the quotient exact or one off.
        for n in (a, b * (a + 1), b * a - 1, b * (b + 7) + (b - 1)):
            for sa, sb in ((1, 1), (-1, 1), (1, -1), (-1, -1)):
                x = sa * n
                y = sb * b
                q, r = divmod(x, y)
                if q != x // y or r != x % y or q * y + r != x or (r != 0 and (r < 0) != (y < 0)):
                    bad += 1
                h = (h * 1000003 + q * 31 + r) % (2 ** 61 - 1)
print("mismatches", bad)
print("hash", h)

# Exact values where the quotient limb estimate is at its limit or one too big.
cases = [
    (2 ** 128 - 1, 2 ** 64 - 1),
    (2 ** 128 - 2 ** 64, 2 ** 64 - 1),
    (0xFFFFFFFF00000000FFFFFFFF, 0xFFFFFFFF00000001),
    (0x800000000000000000000003, 0x200000000000000000000001),
    (0x7FFFFFFF800000000000000000000000, 0x800000000000FFFF),
    (2 ** 200, 2 ** 100 + 1),
    (2 ** 200, 2 ** 100),
    (2 ** 100, 2 ** 200),
    (2 ** 100 + 5, 2 ** 100 + 5),
    (-(2 ** 100), 2 ** 100 + 5),
]
for a, b in cases:
    print(divmod(a, b), a % b, -a % b, a // -b)
print(divmod(10 ** 300, 7 ** 50))
print((3 ** 4000 * 99991 // 99998) % 10 ** 300 % 1000000007)

# Bitwise operations on two non-negative operands take a direct digit loop; the
# results must match the two's-complement path for every sign and length mix.
vals = [0, 1, 0xFFFF, 0x10000, 2 ** 64 - 1, 2 ** 100, 3 ** 200, 7 ** 90 + 12345]
h = 0
for a in vals:
    for b in vals:
        for x, y in ((a, b), (-a, b), (a, -b), (-a, -b)):
            h = (h * 1000003 + (x & y) * 7 + (x | y) * 3 + (x ^ y)) % (2 ** 61 - 1)
print("bitwise", h, (3 ** 200) ^ (5 << 100), (3 ** 200) & (2 ** 128 - 1) == (3 ** 200) % 2 ** 128)
