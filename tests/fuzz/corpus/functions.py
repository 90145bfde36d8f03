def f(a, b=1, *args, c, d=2, **kw):
    x = a + b
    def g(y):
        nonlocal x
        x += y
        return x * c
    return g(d), args, kw

print(f(1, c=3), lambda q: q ** 2)
