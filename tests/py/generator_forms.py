# Generator code in every statement form the compiler handles: lambda, with, finally,
# while/else, nested generator expressions, yield as an expression, break through
# finally, star parameters, a yield inside an except handler, await in expressions.

f = lambda: (yield 1)
g = f()
print(next(g))
try:
    g.send(5)
except StopIteration as e:
    print('lambda stop', e.value)


def gen_with():
    class CM:
        def __enter__(self):
            print('enter')
            return self

        def __exit__(self, *a):
            print('exit', a[0] is not None)
    with CM():
        yield 1
        yield 2


g = gen_with()
print(next(g))
g.close()
for v in gen_with():
    print(v)


def fin():
    try:
        yield 1
        return 'a'
    finally:
        print('fin')


print(list(fin()))


def w():
    i = 0
    while i < 2:
        yield i
        i += 1
    else:
        yield 'else'


print(list(w()))
n = 3
print(list((x, y) for x in range(n) for y in range(x) if y != 1))


def gen_expr_scope():
    k = 10
    return (x + k for x in range(3))


print(list(gen_expr_scope()))


def yield_values():
    a = yield
    b = (yield a) + 1
    yield [a, b]


g = yield_values()
next(g)
print(g.send(3), g.send(4))


def break_in_gen():
    for i in range(10):
        try:
            if i == 2:
                break
            yield i
        finally:
            print('f', i)
    yield 'end'


print(list(break_in_gen()))


def gen_star(*args, **kw):
    yield args
    yield sorted(kw.items())


print(list(gen_star(1, 2, a=3)))


def yields_in_except():
    try:
        raise KeyError('x')
    except KeyError:
        yield 'in handler'
        raise


g = yields_in_except()
print(next(g))
try:
    next(g)
except KeyError as e:
    print('reraised', e.args)


async def co(v):
    return v


def drive(c):
    try:
        c.send(None)
    except StopIteration as e:
        return e.value


async def aw_in_expr():
    return (await co(1)) + (await co(2)) * 2


print(drive(aw_in_expr()))
