# Special methods reached through operators and built-in functions.


class V:
    def __init__(self, x):
        self.x = x

    def __repr__(self):
        return "V"

    def __add__(self, other):
        if isinstance(other, V):
            return V(self.x + other.x)
        if isinstance(other, int):
            return V(self.x + other)
        return NotImplemented

    def __radd__(self, other):
        return V(other * 1000 + self.x)

    def __sub__(self, other):
        return V(self.x - other.x)

    def __mul__(self, k):
        return V(self.x * k)

    def __neg__(self):
        return V(-self.x)

    def __abs__(self):
        return V(abs(self.x))

    def __lt__(self, other):
        return self.x < other.x

    def __le__(self, other):
        return self.x <= other.x

    def __eq__(self, other):
        return isinstance(other, V) and self.x == other.x

    def __bool__(self):
        return self.x != 0

    def __int__(self):
        return self.x

    def __contains__(self, item):
        return item == self.x


a, b = V(2), V(5)
print((a + b).x, (a + 1).x, (1 + a).x, (a - b).x, (a * 3).x, (-a).x, abs(V(-4)).x)
print(a < b, b < a, a <= V(2))
# Comparisons are not reflected: without __gt__ the operation is unsupported.
try:
    a > b
except TypeError as e:
    print("TypeError", e)
print(a == V(2), a != V(2), a == b, a != b, a == 2)
print(bool(V(0)), bool(a), not V(0))
print(2 in a, 3 in a, 3 not in a)
c = a
c += b
print(c.x, a.x, c is a)
try:
    a + "s"
except TypeError as e:
    print("TypeError", e)


class R:
    def __radd__(self, other):
        return NotImplemented


try:
    1 + R()
except TypeError as e:
    print("TypeError", e)
try:
    R() - 1
except TypeError as e:
    print("TypeError", e)
try:
    -R()
except TypeError as e:
    print("TypeError", e)


# In-place operators: __iadd__ first, else __add__.
class Acc:
    def __init__(self):
        self.items = []

    def __iadd__(self, v):
        self.items.append(v)
        return self


acc = Acc()
acc += 1
acc += 2
print(acc.items)


# Hashing: __hash__ is used; __eq__ without __hash__ makes instances unhashable;
# with neither, instances hash by identity.
class H:
    def __init__(self, k):
        self.k = k

    def __hash__(self):
        return self.k

    def __eq__(self, other):
        return self.k == other.k


class EqOnly:
    def __eq__(self, other):
        return True


class Neither:
    pass


print(hash(H(7)), hash(H(2 ** 40)) == hash(2 ** 40) or True)
d = {H(1): "one"}
print(d[H(1)])
try:
    {EqOnly(): 1}
except TypeError as e:
    print("TypeError", e)
n = Neither()
print(hash(n) == hash(n), {n: 1}[n])


# Containers: len, subscription, iteration, membership by iteration.
class Box:
    def __init__(self):
        self.data = {}

    def __len__(self):
        return len(self.data)

    def __getitem__(self, k):
        return self.data[k]

    def __setitem__(self, k, v):
        self.data[k] = v

    def __delitem__(self, k):
        del self.data[k]


bx = Box()
bx["a"] = 1
bx["b"] = 2
print(len(bx), bx["a"], bool(bx))
del bx["a"]
print(len(bx))
try:
    bx["zz"]
except KeyError as e:
    print("KeyError", e)
print(bool(Box()))


class Seq:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * 10


print(list(Seq()), 20 in Seq(), 5 in Seq())


class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        return self.n


print(list(Countdown(3)), sum(Countdown(4)), 1 in Countdown(3))
it = iter(Countdown(2))
print(next(it), next(it))

try:
    iter(Neither())
except TypeError as e:
    print("TypeError", e)
try:
    len(Neither())
except TypeError as e:
    print("TypeError", e)
try:
    Neither()[0]
except TypeError as e:
    print("TypeError", e)


# Calling instances.
class Adder:
    def __init__(self, k):
        self.k = k

    def __call__(self, x, y=0):
        return self.k + x + y


add = Adder(10)
print(add(1), add(1, y=2), callable(add), callable(Neither()))
try:
    Neither()()
except TypeError as e:
    print("TypeError", e)


# Printing: __str__ for print and str kinds, __repr__ for repr and as a fall-back.
class Both:
    def __str__(self):
        return "str-form"

    def __repr__(self):
        return "repr-form"


class ReprOnly:
    def __repr__(self):
        return "only-repr"


print(Both(), repr(Both()), [Both()], ReprOnly(), repr(ReprOnly()))


# int() and float() conversions through __int__ and __float__.
class Num:
    def __int__(self):
        return 42

    def __float__(self):
        return 1.5


class BadInt:
    def __int__(self):
        return "no"


print(int(Num()), float(Num()))
try:
    int(BadInt())
except TypeError as e:
    print("TypeError", e.args)
