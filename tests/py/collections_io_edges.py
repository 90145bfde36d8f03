# Edges of namedtuple, deque and the in-memory streams: field lists that are not
# sequences, named tuples used as plain tuples, capacities whose slot arithmetic
# would overflow, index and argument errors, and seeks that would wrap the position.
import io
from collections import deque, namedtuple

def err(thunk):
    try:
        thunk()
        print('did not raise')
    except Exception as e:
        print(type(e).__name__)

P = namedtuple('P', ('a', 'b'))
p = P(1, 2)
print(p + (3,), p * 2, p[1:], {p: 'x'}[(1, 2)], p < P(1, 3), max(p), sorted(P(b=1, a=9)))
Q = namedtuple('Q', p.__class__('x', 'y'))
print(Q(y=1, x=0))
for fields in (5, None, 1.5, [1], ('a', 2)):
    err(lambda: namedtuple('Bad', fields))
err(lambda: namedtuple(7, 'a'))

# A maxlen whose slot array (maxlen + 1 words) cannot be allocated or counted.
for maxlen in (2**29, 2**30 - 1, 2**30, 2**31 - 1):
    try:
        deque((), maxlen)
        print('allocated', maxlen)
    except MemoryError:
        print('MemoryError')
for thunk in (lambda: deque((), 2**64), lambda: deque((), 2.0), lambda: deque(()),
              lambda: deque((), 2, maxlen=2), lambda: deque(5, 2)):
    err(thunk)
d = deque('abc', 5)
for i in (3, -4, 2**40):
    err(lambda: d[i])
print(d[-3], d[2], len(d))

# Positions are unsigned: a seek that would wrap is refused, one far past the end is kept.
b = io.BytesIO(b'abc')
print(b.seek(2**31 - 1), b.seek(2**31 - 1, 1), b.tell())
err(lambda: b.seek(2, 1))
print(b.tell(), b.seek(-2**31, 1), b.seek(-10**6, 2), b.read())
b.close()
print(b.close(), b.flush(), b.seek(4), b.tell())
for thunk in (b.read, b.getvalue, lambda: b.write(b'x'), lambda: b.seek(0, 2), lambda: list(b)):
    err(thunk)
s = io.StringIO('x\ny')
err(lambda: s.write(5))
print(s.read(), s.getvalue())
