# Small-int and float arithmetic computed by the interpreter's inline paths must give
# exactly what the general operation gives, including at the small-int edges.
M = 2**30 - 1      # the largest small int
N = -2**30         # the smallest small int

def show(*xs):
    print(*[(type(x).__name__, x) for x in xs])

# Sums and differences leaving the small-int range become big ints, and come back.
show(M + 1, N - 1, M + 1 - 1, N - 1 + 1, M - N, N - M)
a = M
a += 1
b = N
b -= 1
show(a, b, a - 1, b + 1)

# Products: overflow of 31 bits, of 32 bits, signs, and results that still fit.
for x, y in ((M, 2), (N, -1), (N, 1), (-1, N), (46341, 46341), (32768, 32768),
             (2**15, 2**15 - 1), (-2**15, 2**15), (65536, 16384), (-65536, 16384), (0, N)):
    p = x * y
    q = x
    q *= y
    show(p, q)

# Floored division and remainder for every sign combination, and the edges.
for x in (7, -7, 0, M, N, 1, -1):
    for y in (2, -2, 1, -1, 3, M, N):
        print(x, y, x // y, x % y, divmod(x, y))
c = 17
c //= -5
d = 17
d %= -5
show(c, d)
show(N // -1, N % -1)

# Division and remainder by zero raise from the general path.
for op in ("//", "%", "/"):
    try:
        eval("5 " + op + " 0")
    except ZeroDivisionError as e:
        print(op, "ZeroDivisionError", e)
for op in ("//", "%", "/"):
    try:
        eval("2.5 " + op + " 0.0")
    except ZeroDivisionError as e:
        print(op, "float ZeroDivisionError", e)

# Bitwise operations on negative small ints.
show(-5 & 3, -5 | 3, -5 ^ 3, N & M, N | M, N ^ -1)
e = 12
e &= 10
f = 12
f |= 3
g = 12
g ^= 5
show(e, f, g)

# Floats: the four operations, in-place forms, ordering (with NaN and infinities).
x = 0.5
x += 0.25
x *= 4.0
x -= 1.0
x /= 4.0
show(x, 1.5 * 2.0, 1.5 - 2.0, 3.0 / 8.0, 0.5 + 0.25)
inf = float("inf")
nan = float("nan")
for u, v in ((1.0, 2.0), (2.0, 1.0), (1.0, 1.0), (nan, 1.0), (1.0, nan), (-inf, inf), (-0.0, 0.0)):
    print(u < v, u > v, u <= v, u >= v, u == v, u != v)
show(inf - inf, inf * 0.0, 1e30 * 1e30, -1e30 * 1e30)
# Mixed int and float still goes the general way.
show(1 + 0.5, 0.5 + 1, 3 / 2, 7.0 // 2.0, 7.0 % 2.5, 2 ** -1)
# Comparisons of small ints and of bools (bool is no small int word).
show(True + True, True * 5, 3 < True, False == 0)

# Sorting compares small ints in place; mixed lists, reverse order and keys go the
# general way and must agree.
data = [5, -3, M, N, 0, 2**40, -2**40, 1.5, -0.5, 7, True, False, 3]
print(sorted(data))
print(sorted(data, reverse=True))
print(sorted([(i * 7919) % 101 - 50 for i in range(60)]))
print(sorted(range(20), key=lambda v: (v % 3, -v)))
