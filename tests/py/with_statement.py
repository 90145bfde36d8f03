# The with statement over context-manager classes: the order of __enter__ and
# __exit__, what __exit__ receives, suppressing and passing exceptions on,
# leaving the block by return, break and continue, nesting, and failures in
# __enter__ and __exit__ themselves.

log = []


class CM:
    def __init__(self, name, suppress=False):
        self.name = name
        self.suppress = suppress

    def __enter__(self):
        log.append('enter ' + self.name)
        return self.name.upper()

    def __exit__(self, typ, val, tb):
        if typ is None:
            log.append('exit %s clean %r %r' % (self.name, val, tb))
        else:
            log.append('exit %s %s(%s) tb=%r' % (self.name, typ.__name__, val, tb))
        return self.suppress


def show(title):
    print(title, log)
    log.clear()


with CM('a') as v:
    log.append('body ' + v)
show('plain:')

with CM('s', suppress=True):
    log.append('body')
    raise ValueError('hidden')
    log.append('not reached')
log.append('after')
show('suppressed:')

try:
    with CM('p'):
        raise KeyError('passes')
except KeyError as e:
    log.append('caught %r' % e)
show('not suppressed:')


class Truthy(CM):
    # Any true value returned by __exit__ suppresses; a false one does not.
    def __exit__(self, *exc):
        CM.__exit__(self, *exc)
        return self.suppress


for flag in (1, 'yes', [], 0, None):
    try:
        with Truthy('t', flag):
            raise IndexError('x')
        log.append('suppressed by %r' % (flag,))
    except IndexError:
        log.append('raised for %r' % (flag,))
show('truth of __exit__:')


def ret():
    with CM('r'):
        log.append('returning')
        return 'value'
    log.append('not reached')


log.append(ret())
show('return:')


def ret_suppressed():
    with CM('rs', suppress=True):
        raise RuntimeError('dropped')
    return 'after with'


log.append(ret_suppressed())
show('return after suppressed:')


def ret_in_finally():
    try:
        with CM('rf'):
            return 'from with'
    finally:
        log.append('finally')


log.append(ret_in_finally())
show('return through finally:')

for i in range(4):
    with CM(str(i)):
        if i == 1:
            continue
        if i == 2:
            break
        log.append('body %d' % i)
show('break/continue:')

i = 0
while True:
    i += 1
    with CM('w%d' % i, suppress=True):
        if i == 1:
            raise ValueError('loop')
        if i == 2:
            continue
        break
show('while:')

with CM('outer') as o, CM('inner') as n:
    log.append('body %s %s' % (o, n))
show('two items:')

with CM('o', suppress=True):
    with CM('i'):
        raise TypeError('deep')
show('nested, outer suppresses:')

try:
    with CM('o'):
        with CM('i', suppress=True):
            raise TypeError('deep')
        log.append('between')
        raise ZeroDivisionError('second')
except ZeroDivisionError:
    log.append('caught second')
show('nested, inner suppresses:')


class BadEnter(CM):
    def __enter__(self):
        log.append('enter fails')
        raise OSError(5)


try:
    with CM('first'), BadEnter('bad'):
        log.append('not reached')
except OSError as e:
    log.append('caught %s' % e)
show('__enter__ raises:')


class BadExit(CM):
    def __exit__(self, *exc):
        log.append('exit fails, had %s' % (exc[0] and exc[0].__name__))
        raise LookupError('from exit')


for body_raises in (False, True):
    try:
        with BadExit('be'):
            if body_raises:
                raise ValueError('body')
    except LookupError as e:
        ctx = e.__context__
        log.append('caught %s, context %r' % (e, ctx))
show('__exit__ raises:')


class NoExit:
    def __enter__(self):
        return self


try:
    with NoExit():
        pass
except AttributeError as e:
    log.append('AttributeError: %s' % e)
show('no __exit__:')


def gen():
    with CM('g'):
        yield 1
        yield 2


for x in gen():
    log.append(x)
g = gen()
next(g)
g.close()
show('in generator:')
