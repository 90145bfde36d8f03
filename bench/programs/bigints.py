# Arbitrary-precision arithmetic: factorials, powers, division, mixed operations.
def run(n):
    f = 1
    for i in range(1, n):
        f *= i
    s = 0
    x = 3 ** 4000
    m = 10 ** 300
    for i in range(1, 100000):
        s = (s + x * i // (i + 7)) % m
        x = x ^ (i << 100)
    return (f % (10 ** 50)) ^ s


print(run(3000) % 1000000007)
