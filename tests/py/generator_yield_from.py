# yield from: delegation of values, send, throw and close, and the result.


def inner(tag):
    try:
        x = yield (tag, 1)
        print('inner got', x)
        x = yield (tag, 2)
        print('inner got', x)
    except KeyError as e:
        print('inner caught', e.args)
        yield (tag, 'caught')
    finally:
        print('inner finally', tag)
    return (tag, 'result')


def outer():
    r = yield from inner('a')
    print('outer result', r)
    r = yield from inner('b')
    print('outer result', r)
    return 'outer-done'


# Values and sends pass straight through; the return value is the result.
g = outer()
print(next(g))
print(g.send('x'))
print(g.send('y'))
print(g.send('z'))
try:
    g.send('w')
except StopIteration as e:
    print('stop', e.value)

# throw reaches the innermost generator, which may handle it.
g = outer()
next(g)
print(g.throw(KeyError('k')))
print(next(g))
g.close()
# Not handled there: it goes on through the delegating frame.


def guarded():
    try:
        yield from inner('c')
    except IndexError as e:
        print('outer caught', e.args)
        yield 'outer-caught'


g = guarded()
next(g)
print(g.throw(IndexError('i')))

# close closes the inner generator first, then the delegating one.


def closing():
    try:
        yield from inner('d')
    finally:
        print('closing finally')


g = closing()
next(g)
print(g.close())


def inner_returns_on_exit():
    try:
        yield 1
    except GeneratorExit:
        print('inner exit')
        return 'ignored'


def outer_sees_exit():
    try:
        yield from inner_returns_on_exit()
    except GeneratorExit:
        print('outer exit')
        raise


g = outer_sees_exit()
next(g)
print(g.close())

# Delegating to other iterables: each value is yielded, the result is None.


def from_iterables():
    r = yield from [1, 2]
    print('list result', r)
    yield from (3, 4)
    yield from (x * 10 for x in [6, 7])
    yield from []


print([v for v in from_iterables()])

# A sent value other than None needs a send method on the delegate.


def to_list():
    yield from [1, 2]


g = to_list()
next(g)
try:
    g.send(5)
except AttributeError:
    print('AttributeError')

# throw and close through a delegate that has no such methods.
g = to_list()
next(g)
try:
    g.throw(KeyError('x'))
except KeyError as e:
    print('KeyError', e.args)
g = to_list()
next(g)
print(g.close())

# Deep chains.


def chain(n):
    if n == 0:
        yield 'leaf'
        return 0
    r = yield from chain(n - 1)
    return r + 1


g = chain(20)
print(next(g))
try:
    next(g)
except StopIteration as e:
    print('depth', e.value)

# A StopIteration raised inside the delegate is still an error there.


def bad_inner():
    yield 1
    raise StopIteration('x')


def bad_outer():
    try:
        yield from bad_inner()
    except RuntimeError as e:
        print('outer sees', e)
    yield 'after'


print([v for v in bad_outer()])

# Delegating to a generator that is running.


def self_delegating():
    yield from me


me = self_delegating()
try:
    next(me)
except ValueError as e:
    print('ValueError', e)
