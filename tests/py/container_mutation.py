# Python code run from inside a container operation (a key function, __lt__, __eq__,
# __hash__, __repr__) that changes the container being worked on: the operation
# finishes or raises, and never reads storage that moved or was freed.

# sort: the list looks empty to the key function; a change made meanwhile is an error
# and the sorted items come back.
l = [3, 1, 2]
def grow(x):
    l.append(x)
    l.extend(range(50))
    return x
try:
    l.sort(key=grow)
except ValueError as e:
    print('ValueError', e.args)
print(l)
l = [3, 1, 2]
def inspect(x):
    print('during sort', len(l), l)
    return x
l.sort(key=inspect)
print(l)
l = [5, 4, 3, 2, 1]
def fail(x):
    if x == 2:
        raise KeyError(x)
    return x
try:
    l.sort(key=fail)
except KeyError as e:
    print('KeyError', e.args)
print(sorted(l))

class Meddler:
    # Every comparison replaces the contents of `target`; `calls` counts equality
    # tests, which stop as soon as the list they walk is empty.
    calls = 0
    def __init__(self, v, target):
        self.v = v
        self.target = target
    def __lt__(self, other):
        self.target.clear()
        self.target.extend(range(100))
        return self.v < other.v
    def __eq__(self, other):
        Meddler.calls += 1
        self.target.clear()
        return False
    __hash__ = None
    def __repr__(self):
        return 'M%d' % self.v

l = []
l.extend([Meddler(v, l) for v in (3, 1, 2)])
try:
    l.sort()
except ValueError as e:
    print('ValueError', e.args)
print(l)

# index, count, remove, `in` and == re-read the list at every step.
ops = {
    'index': lambda l, x: l.index(x),
    'count': lambda l, x: l.count(x),
    'remove': lambda l, x: l.remove(x),
    'in': lambda l, x: x in l,
}
for name in ('index', 'count', 'remove', 'in'):
    l = list(range(50))
    Meddler.calls = 0
    try:
        print(name, ops[name](l, Meddler(9, l)), len(l), Meddler.calls)
    except ValueError as e:
        print(name, 'ValueError', e.args, len(l), Meddler.calls)
l = list(range(30))
Meddler.calls = 0
print(l == [Meddler(0, l)] * 30, len(l), Meddler.calls)

class Grower:
    def __init__(self, target):
        self.target = target
    def __eq__(self, other):
        self.target.extend(range(1000))
        return True
    __hash__ = None
l2 = [1, 2, 3]
print([Grower(l2)] * 3 == l2, len(l2))

# A slice assignment or extend whose source is the list itself.
l = [1, 2, 3]
l[0:0] = l
print(l)
l[1:] = l
print(l)
l[:] = l
print(l)
l[2:5] = l
print(l)
l.extend(l)
l += l
print(len(l), l[:8])

# Printing a list or dict whose items' __repr__ change it.
l = []
class Shrinker:
    def __repr__(self):
        l.clear()
        return 'S'
l.extend([Shrinker(), Shrinker(), Shrinker()])
print(l, len(l))
d = {}
class Rehasher:
    def __repr__(self):
        for i in range(40):
            d[i] = i
        return 'R'
d['a'] = Rehasher()
print(len(repr(d)) > 40, len(d))

# Dict and set lookups whose key comparison changes the table being probed.
class Collider:
    def __init__(self, target):
        self.target = target
    def __hash__(self):
        return 1
    def __eq__(self, other):
        self.target.clear()
        return False
s = set()
s.add(Collider(s))
s.add(Collider(s))
print(len(s))
d = {}
d[Collider(d)] = 1
d[Collider(d)] = 2
print(len(d))
class Filler:
    # The first comparison makes the table grow (a rehash) under the probe.
    busy = False
    def __init__(self, target):
        self.target = target
    def __hash__(self):
        return 1
    def __eq__(self, other):
        if not Filler.busy:
            Filler.busy = True
            for i in range(100, 130):
                self.target[i] = i
        return False
d = {}
d[Filler(d)] = 1
d[Filler(d)] = 2
print(len(d))

# Iterating a dict or set that grows.
d = {1: 1, 2: 2}
seen = 0
for k in d:
    seen += 1
    d[k + 100] = k
    if seen > 50:
        break
print(seen > 2, len(d) > 2)
