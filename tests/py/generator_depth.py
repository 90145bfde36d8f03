# Generators resuming generators without bound are stopped by the native stack check
# on every way in (for loop, yield from, next(), send()), and the VM is usable after.


def by_for(n):
    for x in by_for(n + 1):
        yield x
    yield n


def by_yield_from(n):
    yield from by_yield_from(n + 1)


def by_next(n):
    yield next(by_next(n + 1))


def by_send(n):
    g = by_send(n + 1)
    yield g.send(None)


def by_sum(n):
    yield sum(by_sum(n + 1))


for make in (by_for, by_yield_from, by_next, by_send, by_sum):
    for attempt in (1, 2):
        try:
            for v in make(0):
                pass
            print(make.__name__, "finished")
        except RuntimeError as e:
            print(make.__name__, "stopped:", type(e) is not StopIteration)


def chain(n):
    if n:
        yield from chain(n - 1)
    else:
        yield "bottom"


def nested_for(n):
    if n:
        for x in nested_for(n - 1):
            yield x + 1
    else:
        yield 0


print(list(chain(30)), list(nested_for(30)))
