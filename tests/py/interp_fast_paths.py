# The interpreter's short paths (method loads from the class, names searched slot by
# slot in small tables, calls entering Python functions directly, super() through a
# record on the stack, float % and //) must give what the general paths give.


# A method found in the class, then shadowed by the instance, then uncovered; the same
# with a class dictionary too large to be searched slot by slot.
def make_class(n_extra):
    body = {"m": lambda self: "method", "__init__": lambda self: None}
    for i in range(n_extra):
        body["extra%d" % i] = i
    return type("C%d" % n_extra, (), body)


for n_extra in (0, 20):
    C = make_class(n_extra)
    c = C()
    print(c.m(), C.m(c))
    c.m = lambda: "instance"
    print(c.m())
    del c.m
    print(c.m())
    for i in range(14):
        setattr(c, "a%d" % i, i)  # the members table outgrows a scan
    print(c.m(), c.a0, c.a13, hasattr(c, "m"), hasattr(c, "a14"))

# A class dictionary with a key that is not an interned name is searched the full way.
D = type("D", (), {"m": lambda self: "D.m", 1: "one"})
print(D().m(), D.__dict__[1])
# A str key whose text is interned only later (by compiling code that names it).
late = "".join(["lt", "_attr_", str(7)])
E = type("E", (), {late: "class attr", "m": lambda self: "E.m"})
exec("print(E.lt_attr_7, E().lt_attr_7, E().m())")


# A method that is not a plain function: the class lookup converts it.
class K:
    @staticmethod
    def s(x):
        return ("static", x)

    @classmethod
    def c(cls, x):
        return (cls.__name__, x)

    def __call__(self, x):
        return ("called", x)


k = K()
print(k.s(1), k.c(2), k(3), K.s(4))

# `del obj.attr` stores a null value: it deletes, never stores.
k.v = 5
del k.v
try:
    k.v
except AttributeError as e:
    print("AttributeError", e)
try:
    del k.v
except AttributeError as e:
    print("AttributeError", e)


# Calls through every kind of callable, with positional, default and keyword arguments,
# and the errors of binding them.
def f(a, b=2, *, c=3):
    return (a, b, c)


def counter():
    n = 0

    def step(k=1):
        nonlocal n
        n += k
        return n

    return step


step = counter()
bound = k.c
callables = [f, step, bound, K, len, print]
print(f(1), f(1, 5), f(1, c=7), f(a=9), step(), step(3), bound(6), type(K()).__name__, len("abc"))
for args, kwargs in [((), {}), ((1, 2, 3), {}), ((1,), {"d": 4}), ((1,), {"a": 2})]:
    try:
        f(*args, **kwargs)
    except TypeError as e:
        print("TypeError", e)


# super(): the built-in, and a name super rebound to something else.
class Base:
    def __init__(self, x):
        self.x = x

    def who(self):
        return "Base.who"


class Derived(Base):
    def __init__(self, x, y):
        super().__init__(x)
        self.y = y

    def who(self):
        return "Derived>" + super().who()

    def missing(self):
        return super().nothere()


d = Derived(1, 2)
print(d.x, d.y, d.who())
try:
    d.missing()
except AttributeError as e:
    print("AttributeError", e)
try:
    super(int, d)
except TypeError as e:
    print("TypeError", e)

real_super = super


def super(*args):
    print("own super", len(args))
    return real_super(*args)


class Other(Base):
    def who(self):
        return "Other>" + super().who()


print(Other(0).who())
del super
print(Other(0).who())

# float % and // with a zero divisor still raise from the general path.
for x, y in [(7.5, 2.0), (-7.5, 2.0), (7.5, -2.0), (1.0, 0.0), (-0.0, 0.0)]:
    for op in ("%", "//"):
        try:
            print(x, op, y, eval("x %s y" % op))
        except ZeroDivisionError as e:
            print(x, op, y, "ZeroDivisionError")
acc = 10.5
acc %= 4.0
acc //= 2.0
print(acc)

# Binary operations on two small ints leave their short handlers at the small-int
# limits (the result becomes a big int) and for every other kind of operand.
top = 2**30 - 1
bottom = -(2**30)
big = 2**40
for x, y in [(top, 1), (bottom, -1), (top, -1), (bottom, 1), (top, top), (bottom, bottom), (bottom, top),
             (0, 0), (5, -7), (big, 1), (1, big), (2.5, 1), (1, 2.5), (True, 1), (1, False)]:
    print(x + y, x - y, x * y, x < y, x > y, x <= y, x >= y, x == y, x != y)
acc = top
acc += 1
acc -= 2**31
print(acc, type(acc).__name__)
print(7 % 3, -7 % 3, 7 % -3, 7 // -2, -7 // 2)
for x, y in [(7, 0), (bottom, -1)]:
    try:
        print(x % y, x // y)
    except ZeroDivisionError as e:
        print("ZeroDivisionError")
