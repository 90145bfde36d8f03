# Coroutines driven by a small round-robin loop: an awaitable whose __await__ yields
# hands control back to the loop, which resumes each task in turn until all finish.


class Yield:
    # Suspends the awaiting coroutine once, handing `request` to the loop.
    def __init__(self, request):
        self.request = request

    def __await__(self):
        reply = yield self.request
        return reply


class Loop:
    def __init__(self):
        self.tasks = []
        self.results = {}
        self.tick = 0

    def spawn(self, name, coro):
        # The first resume of a coroutine must send None.
        self.tasks.append((name, coro, None))

    def run(self):
        while self.tasks:
            self.tick += 1
            ready = self.tasks
            self.tasks = []
            for name, coro, value in ready:
                try:
                    request = coro.send(value)
                except StopIteration as e:
                    self.results[name] = e.value
                    print('tick', self.tick, name, 'finished with', e.value)
                    continue
                except Exception as e:
                    self.results[name] = e
                    print('tick', self.tick, name, 'failed with', repr(e.args))
                    continue
                print('tick', self.tick, name, 'asks', request)
                self.tasks.append((name, coro, self.tick))


async def sleep(n):
    # Waits n ticks; returns the tick it woke at.
    t = None
    for _ in range(n):
        t = await Yield('sleep')
    return t


async def worker(label, n):
    total = 0
    for i in range(n):
        woke = await sleep(i + 1)
        total += woke
    return label + ':' + str(total)


async def failing():
    await sleep(1)
    raise ValueError('task error')


async def parent():
    # Awaiting child coroutines directly: they run inside this task.
    a = await worker('child-a', 1)
    b = await worker('child-b', 2)
    return [a, b]


loop = Loop()
loop.spawn('w1', worker('w1', 2))
loop.spawn('w2', worker('w2', 3))
loop.spawn('bad', failing())
loop.spawn('parent', parent())
loop.run()
print(sorted(k for k in loop.results))
print(loop.results['parent'])

# An async with and an async for inside a coroutine.


class Resource:
    def __init__(self, name):
        self.name = name

    async def __aenter__(self):
        print('enter', self.name)
        await Yield('enter')
        return self

    async def __aexit__(self, exc_type, exc, tb):
        print('exit', self.name, exc_type is not None)
        return False


class Ticker:
    def __init__(self, n):
        self.n = n
        self.i = 0

    def __aiter__(self):
        return self

    async def __anext__(self):
        if self.i == self.n:
            raise StopAsyncIteration
        self.i += 1
        await Yield('tick')
        return self.i


async def uses_protocols():
    seen = []
    async with Resource('r') as r:
        async for v in Ticker(3):
            seen.append(v)
        print('inside with', r.name, seen)
    try:
        async with Resource('s'):
            raise KeyError('in with')
    except KeyError as e:
        print('KeyError', e.args)
    return len(seen)


loop = Loop()
loop.spawn('proto', uses_protocols())
loop.run()

# throw and close of a suspended coroutine reach the awaitable's frame.


async def guarded():
    try:
        await Yield('waiting')
    except ValueError:
        print('guarded caught ValueError')
        return 'recovered'
    finally:
        print('guarded finally')


c = guarded()
print(c.send(None))
try:
    c.throw(ValueError)
except StopIteration as e:
    print('after throw', e.value)
c = guarded()
c.send(None)
print(c.close())
