# Bounded deques (discarding or raising when full, live iteration) and named tuples.
from collections import deque, namedtuple

def show(d):
    print(list(d), len(d), bool(d))

# Discarding at the opposite end when full.
d = deque((), 2)
d.append(1); d.append(2); d.append(3)
show(d)
print(d.popleft())
d = deque((), 2)
d.append(1); d.append(2); d.appendleft(0)
show(d)
d = deque((), 0)
d.append(1); d.appendleft(2)
show(d)
d = deque(range(10), 3)
show(d)
print(d[0], d[-1], d[1])
d[-1] = 'z'
show(d)
d.extend('ab')
show(d)
print(d.pop(), d.pop(), d.popleft())
show(d)

# Errors.
for thunk in (lambda: deque((), 3).pop(), lambda: deque((), 3).popleft(),
              lambda: deque((), 2)[2], lambda: deque((), -1)):
    try:
        thunk()
    except (IndexError, ValueError) as e:
        print(type(e).__name__, e)
d = deque((), 2, 1)
d.append(1); d.append(2)
for thunk in (lambda: d.append(3), lambda: d.appendleft(0)):
    try:
        thunk()
    except IndexError as e:
        print('IndexError', e)
show(d)
try:
    del d[0]
except TypeError:
    print('TypeError')
try:
    deque((), 2**29)
except MemoryError:
    print('MemoryError')
try:
    deque((), 2**30 - 1)
except MemoryError:
    print('MemoryError')

# Iteration sees the live deque.
d = deque([1, 2], 5)
out = []
for x in d:
    out.append(x)
    if x < 4:
        d.append(x + 2)
print(out)
# Wrap-around in the ring.
d = deque((), 3)
for i in range(7):
    d.append(i)
    if i % 2:
        d.popleft()
show(d)

P = namedtuple('P', 'x y')
p = P(1, y=2)
print(p, p.x, p.y, p[0], p[-1], len(p), p == (1, 2), tuple(p))
x, y = p
print(x + y, P(y=5, x=6))
print(type(p).__name__, isinstance(p, tuple))
for thunk in (lambda: P(1), lambda: P(1, x=2), lambda: P(1, z=2), lambda: P(1, 2, 3)):
    try:
        thunk()
    except TypeError as e:
        print('TypeError', e)
try:
    p.x = 3
except AttributeError as e:
    print('AttributeError', e)
try:
    p.w
except AttributeError:
    print('AttributeError')
Q = namedtuple('Q', ['a', 'b', 'c'])
print(Q(1, 2, 3), Q(*'xyz').c)
C = namedtuple('C', 'x,y')
print(C(1))
E = namedtuple('E', ())
print(E())
# The ring keeps exactly the newest maxlen items through many wrap-arounds.
d = deque((), 100)
for i in range(3000):
    d.append([i])
print(len(d), d[0], d[-1], sum(x[0] for x in d))
