# Calls decode each function's signature through a cache of recent ones; functions
# with every kind of signature, created and dropped at run time (so that new code may
# reuse the memory of old code), must bind their arguments exactly.
import gc


def f0():
    return "f0"


def f3(a, b, c=3):
    return a + b + c


def fkw(a, *, k=5, m):
    return (a, k, m)


def fstar(a, *rest, **kw):
    return (a, rest, sorted(kw.items()))


def fcell(a, b):
    def inner():
        return a + b

    return inner()


def many(a, b, c, d, e, f, g, h, i=9, j=10, *, k=11, l=12):
    return a + b + c + d + e + f + g + h + i + j + k + l


for r in range(3):
    print(f0(), f3(1, 2), f3(1, 2, 4), f3(b=2, a=1), fkw(1, m=2), fkw(1, k=3, m=4))
    print(fstar(1), fstar(1, 2, 3, x=4), fcell(2, 3), many(1, 2, 3, 4, 5, 6, 7, 8), many(*range(10), l=0, k=0))


def err(f, *args, **kw):
    try:
        f(*args, **kw)
    except TypeError as e:
        print("TypeError", e)


err(f3)
err(f3, 1, 2, 3, 4)
err(f3, 1, 2, a=1)
err(f3, 1, 2, z=1)
err(fkw, 1)
err(fkw, 1, k=2)
err(many, 1, 2, 3)

# Code made and dropped at run time, interleaved with calls of the functions above.
total = 0
for n in range(60):
    params = ", ".join("p%d" % i for i in range(n % 6))
    body = " + ".join(["%d" % n] + ["p%d" % i for i in range(n % 6)])
    src = "def g(%s):\n    return %s\n" % (params, body)
    if n % 3 == 0:
        src = "def g(%s%s*, kw=%d):\n    return %s + kw\n" % (params, ", " if params else "", n, body)
    scope = {}
    exec(src, scope)
    g = scope["g"]
    total += g(*range(n % 6)) + f3(n, 1)
    if n % 10 == 0:
        gc.collect()
print(total)


# Generators bind their arguments the same way.
def gen(a, b=2, *, c=3):
    yield a
    yield b
    yield c


print(list(gen(1)), list(gen(1, c=5)), list(gen(b=0, a=-1)))
err(gen)
