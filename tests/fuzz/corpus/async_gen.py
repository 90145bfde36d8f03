import asyncio as aio
from . import sibling
from ..pkg.mod import name as alias, other

def gen(n):
    yield n
    x = yield
    yield from range(n)
    return x

async def worker(q):
    async with q.lock() as lk:
        async for item in q:
            await item.done()
    global counter
    counter += 1
