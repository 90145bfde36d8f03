# Calls with every argument form, and the binding errors.

def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, kw)

def g(x, y):
    return x - y

def only_kw(*, k):
    return k

print(f(1, c=3))
print(f(1, 5, 6, 7, c=3, e=8))
print(f(*[1, 2, 3], **{'c': 9, 'd': 0}))
print(g(y=1, x=5), g(*(7, 2)), g(10, *[4]))
print(only_kw(k='kw'))
print((lambda *a, **k: (a, k))(1, q=2))

def attempt(fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except TypeError as e:
        print('TypeError:', e)

attempt(f, 1)
attempt(f, 1, a=1, c=2)
attempt(g, 1)
attempt(g, 1, 2, 3)
attempt(g, 1, z=2)
attempt(g, y=2)
attempt(only_kw)
attempt(only_kw, 1)
attempt(len, [1], [2])
attempt(len)
attempt(divmod, 1, 2, x=3)
attempt(5)
