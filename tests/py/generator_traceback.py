# exit: 1
# An exception escaping nested generators records every frame it passes: the
# innermost generator, each delegating one, and the caller that resumed them.


def leaf(n):
    yield n
    raise ValueError('leaf failed')


def middle():
    yield from leaf(1)


def top():
    for v in middle():
        print('value', v)


top()
