# Divisions whose running remainder has the divisor's top limb on top (the quotient
# estimate is capped), whose divisor's top limb is at either end of its range, or
# whose divisor is one limb, each in all four sign combinations; one checksum of the
# quotients and remainders.
cases = []
B = 1 << 32
for top in (0x80000000, 0xFFFFFFFF, 0xC0000001, 0xFFFF):
    for k in (0, 1, 3):
        for low in (1, B ** k - 1, (B ** k) // 3):
            den = top * B ** k + low % (B ** k)
            for mult in (B - 1, B + 1, B * B - 1, 0x7FFF_FFFF_FFFF):
                for extra in (0, den - 1, den // 2):
                    cases.append((den * mult + extra, den))
                    cases.append((top * B ** (k + 1) + mult, den))
acc = 0
for a, b in cases:
    for sa, sb in ((1, 1), (-1, 1), (1, -1), (-1, -1)):
        q, r = divmod(sa * a, sb * b)
        acc = (acc * 1000003 + q * 7 + r) % (1 << 127)
print(len(cases), acc)
