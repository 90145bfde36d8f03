# The generator protocol: throw, close, pend_throw, re-entry and the StopIteration rule.


def worker():
    try:
        while True:
            try:
                v = yield 'ready'
                print('work', v)
            except ValueError as e:
                print('caught', e.args)
                yield 'recovered'
    finally:
        print('cleanup')


# throw into a suspended generator: caught inside, the generator goes on.
g = worker()
print(next(g))
print(g.send(1))
print(g.throw(ValueError('bad')))
print(next(g))
# A class is instantiated; the (type, value) form throws the value.
print(g.throw(ValueError))
print(next(g))
print(g.throw(ValueError, ValueError('v2')))
print(next(g))
# An exception not caught inside runs the finally and propagates.
try:
    g.throw(KeyError('k'))
except KeyError as e:
    print('propagated', e.args)
# The generator is finished now.
try:
    next(g)
except StopIteration:
    print('finished')

# throw into a generator that has not started: raised before the body runs.
g = worker()
try:
    g.throw(IndexError)
except IndexError:
    print('not started: IndexError')
try:
    next(g)
except StopIteration:
    print('and finished')

# throw whose handler returns: StopIteration carries the value.


def returns_on_throw():
    try:
        yield 1
    except ValueError:
        return 'handled'


g = returns_on_throw()
next(g)
try:
    g.throw(ValueError)
except StopIteration as e:
    print('stop', e.value)

# close runs finally blocks and returns None.
g = worker()
next(g)
print(g.close())
# close of a finished or never-started generator does nothing.
print(g.close())
g = worker()
print(g.close())
try:
    next(g)
except StopIteration:
    print('closed before start')


def catches_exit():
    try:
        yield 1
    except GeneratorExit:
        print('GeneratorExit seen')
        raise


g = catches_exit()
next(g)
print(g.close())


def returns_on_exit():
    try:
        yield 1
    except GeneratorExit:
        return 5


g = returns_on_exit()
next(g)
print(g.close())


def ignores_exit():
    try:
        yield 1
    except GeneratorExit:
        yield 2


g = ignores_exit()
next(g)
try:
    g.close()
except RuntimeError as e:
    print('RuntimeError', e)


def raises_on_exit():
    try:
        yield 1
    finally:
        raise KeyError('from finally')


g = raises_on_exit()
next(g)
try:
    g.close()
except KeyError as e:
    print('close raised', e.args)

# Closing many times gives a fresh GeneratorExit each time.
seen = [None, None]


def records_exit(i):
    try:
        yield
    except GeneratorExit as e:
        seen[i] = e
        raise


for i in [0, 1]:
    g = records_exit(i)
    next(g)
    g.close()
print(seen[0] is seen[1], seen[0].__traceback__ is not None)

# StopIteration escaping the body becomes RuntimeError.


def leaks_stop():
    yield 1
    raise StopIteration(7)


def leaks_next():
    it = iter([])
    yield next(it)


for f in (leaks_stop, leaks_next):
    g = f()
    try:
        for v in g:
            print('value', v)
    except RuntimeError as e:
        print('RuntimeError', e)
    try:
        next(g)
    except StopIteration:
        print('then finished')

# A generator resuming itself.


def reenters():
    yield next(me)


me = reenters()
try:
    next(me)
except ValueError as e:
    print('ValueError', e)


def sends_to_self():
    yield me2.send(None)


me2 = sends_to_self()
try:
    next(me2)
except ValueError as e:
    print('ValueError', e)
