# Generators together with classes: generator methods, __iter__ written as a
# generator, and yield from delegating to objects that implement the protocol
# themselves (__next__, send, throw, close).


class Bag:
    def __init__(self, *items):
        self.items = items

    def __iter__(self):
        for item in self.items:
            yield item

    def pairs(self, scale=1):
        i = 0
        for item in self.items:
            yield i, item * scale
            i += 1


b = Bag(3, 4, 5)
print([x for x in b], sum(b))
print(list(b.pairs(10)))


class Echo:
    # An iterator-like delegate: records what yield from passes to it.
    def __init__(self, n):
        self.n = n
        self.i = 0

    def __iter__(self):
        return self

    def __next__(self):
        return self.step('next')

    def send(self, value):
        return self.step(('send', value))

    def step(self, what):
        print('echo got', what)
        if self.i == self.n:
            raise StopIteration('echo-result')
        self.i += 1
        return self.i

    def throw(self, exc):
        print('echo throw', type(exc).__name__ if not isinstance(exc, type) else exc.__name__)
        return 'thrown'

    def close(self):
        print('echo close')


def delegate(n):
    r = yield from Echo(n)
    print('delegate result', r)
    return r


g = delegate(2)
print(next(g))
print(g.send('hello'))
try:
    g.send('last')
except StopIteration as e:
    print('stop', e.value)

# throw goes to the delegate's throw method and its return value is yielded.
g = delegate(5)
next(g)
print(g.throw(KeyError('k')))
# close calls the delegate's close, then the generator ends with GeneratorExit.
print(g.close())


class NoClose:
    def __iter__(self):
        return self

    def __next__(self):
        return 1


def delegate_no_close():
    try:
        yield from NoClose()
    except GeneratorExit:
        print('GeneratorExit reached the delegating frame')
        raise


g = delegate_no_close()
next(g)
print(g.close())
g = delegate_no_close()
next(g)
try:
    g.throw(IndexError('no throw method'))
except IndexError as e:
    print('IndexError', e.args)

# A StopIteration subclass escaping a generator is also turned into RuntimeError.


class MyStop(StopIteration):
    pass


def raises_subclass():
    yield 1
    raise MyStop


try:
    list(raises_subclass())
except RuntimeError as e:
    print('RuntimeError', e)

# A generator stored on an instance, resumed from a method.


class Counter:
    def __init__(self):
        self.gen = self.counting()

    def counting(self):
        n = 0
        while True:
            n += yield n

    def add(self, k):
        return self.gen.send(k)


c = Counter()
next(c.gen)
print(c.add(5), c.add(7))

# Builtins consuming generators.
print(sorted(x % 7 for x in range(10)), min(x * x for x in range(-3, 3)))
print(dict((k, k * k) for k in range(3)), tuple(x for x in 'abc'))
print(any(x > 3 for x in range(5)), all(x < 3 for x in range(5)))
