# async def functions: calling makes a coroutine, await runs another to its result,
# and the coroutine is driven with send/throw/close like a generator.


async def add(a, b):
    return a + b


async def fails(msg):
    raise KeyError(msg)


async def main(n):
    total = await add(n, 1)
    total = await add(total, await add(10, 20))
    try:
        await fails('inner')
    except KeyError as e:
        print('caught', e.args)
    print('total', total)
    return total


c = main(1)
print('created, nothing ran')
try:
    c.send(None)
except StopIteration as e:
    print('result', e.value)
# Finished: a second run gives no value.
try:
    c.send(None)
except StopIteration as e:
    print('again', e.args)

# Argument errors come at the call.
try:
    add(1)
except TypeError as e:
    print('TypeError', e)

# An exception escaping the coroutine reaches whoever drives it.
c = fails('out')
try:
    c.send(None)
except KeyError as e:
    print('KeyError', e.args)

# A coroutine is its own awaitable; closing one that never ran does nothing.
c = add(1, 2)
print(c.__await__() is c)
print(c.close())
try:
    c.send(None)
except StopIteration as e:
    print('closed', e.args)

# Awaiting something that is not awaitable.


async def bad_await():
    await 5


try:
    bad_await().send(None)
except AttributeError:
    print('AttributeError')

# throw into a coroutine that has not started.
c = main(0)
try:
    c.throw(ValueError('v'))
except ValueError as e:
    print('ValueError', e.args)
