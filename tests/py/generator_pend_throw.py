# pend_throw: an exception queued for the next resume of a generator.


def body():
    print('body starts')
    try:
        while True:
            v = yield 'idle'
            print('got', v)
    except ValueError as e:
        print('caught', e.args)
        yield 'after catch'


# Queued before the first resume: raised at the start of the body.
g = body()
print(g.pend_throw(KeyError('early')))
try:
    next(g)
except KeyError as e:
    print('KeyError', e.args)
try:
    next(g)
except StopIteration:
    print('finished')

# Queued while suspended: raised at the yield, where the body can catch it; the value
# a send carried is not seen.
g = body()
print(next(g))
print(g.pend_throw(ValueError('late')))
print(g.send('unseen'))

# Queuing again replaces the queued exception and returns it; None takes it back.
g = body()
next(g)
first = ValueError('first')
print(g.pend_throw(first))
print(g.pend_throw(ValueError('second')) is first)
print(g.pend_throw(None).args)
print(g.send('delivered'))

# A class is instantiated when it is raised.
g = body()
next(g)
g.pend_throw(ValueError)
print(next(g))

# Not allowed from inside the running generator.


def pends_itself():
    try:
        me.pend_throw(ValueError('inside'))
    except ValueError as e:
        print('ValueError', e)
    yield 1


me = pends_itself()
print(next(me))
