# Generator functions: iteration, send, return values, argument binding.


def count(n):
    i = 0
    while i < n:
        x = yield i
        if x is not None:
            print('sent', x)
        i += 1
    return 'done'


print([v for v in count(3)])
for v in count(2):
    print('for', v)

# send: the first resume must send None; later values come back from the yield.
it = count(3)
try:
    it.send(1)
except TypeError as e:
    print('TypeError', e)
print(it.send(None), it.send('a'), next(it))
try:
    it.send('b')
except StopIteration as e:
    print('stop', e.value, e.args)
# A finished generator ends every further resume with a bare StopIteration.
try:
    next(it)
except StopIteration as e:
    print('stop again', e.value, e.args)
print([v for v in it])


# The body runs only on the first resume; argument errors are raised at the call.
def noisy(a, b=2, *rest, key=None):
    print('body starts', a, b, rest, key)
    yield a + b


g = noisy(1, key='k')
print('created')
print(next(g))
print(next(noisy(1, 2, 3, 4)))
for args, kw in (([], {}), ([1], {'a': 2}), ([1], {'bad': 3})):
    try:
        noisy(*args, **kw)
    except TypeError as e:
        print('TypeError', e)

# Returning None, returning a value, empty body reached at once.


def ret(v):
    if v:
        return v
    yield


for v in (None, 0, 5, [1]):
    try:
        next(ret(v))
    except StopIteration as e:
        print('ret', v, e.args)


# Locals, loops and nested try blocks survive suspension.
def nested():
    total = 0
    for a in [1, 2]:
        try:
            for b in [10, 20]:
                try:
                    total += yield a * b
                finally:
                    print('inner finally', a, b)
        finally:
            print('outer finally', a)
    return total


g = nested()
v = next(g)
try:
    while True:
        v = g.send(v)
except StopIteration as e:
    print('total', e.value)

# Generator expressions and closures over generator locals.
print(sum(x * x for x in [1, 2, 3]))
print(max(x for x in [3, 9, 2]))


def make_counter(start):
    def counter():
        n = start
        while True:
            n += 1
            yield n
    return counter


c = make_counter(10)()
print(next(c), next(c), next(c))


def outer():
    val = 1

    def get():
        return val
    yield get()
    val = 2
    yield get()


print([v for v in outer()])

# Every instance has its own state.
a = count(2)
b = count(2)
print(next(a), next(a), next(b))

# Iterating a generator gives the generator itself.
g = count(1)
print(iter(g) is g)

# Suspended generators keep their locals, and the delegates they wait on, across
# collections; values they yielded are not kept by them.
import gc


def holder(k):
    data = [k] * 3
    yield from (x * 2 for x in data)
    yield sum(data)


gens = [holder(k) for k in range(20)]
for g in gens:
    next(g)
gc.collect()
print(sum(next(g) for g in gens), sum(next(g) for g in gens))
gc.collect()
print(sum(next(g) for g in gens))
