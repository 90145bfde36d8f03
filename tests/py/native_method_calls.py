# Native methods are remembered per type and name, and native calls skip argument
# checks when the count is in range: every way of reaching a method must still see
# the right one, and every bad call must raise as before.


def attempt(label, f, *args, **kwargs):
    try:
        print(label, f(*args, **kwargs))
    except Exception as e:
        print(label, type(e).__name__, e)


# The same names on several native types, called in turns so that each type's entry
# is used after another type's.
values = [([1, 2, 2], 2), ((2, 2, 3), 2), ("a2b2", "2"), (b"22x", b"2"), (bytearray(b"2y2"), b"2")]
for _ in range(2):
    for v, n in values:
        print(type(v).__name__, v.count(n), v.index(n))

# Short interned strings and long heap strings are one type.
for s in ["ab", "ab" * 40, "x" + str(7)]:
    print(s.upper()[:6], s.endswith("b"), len(s.split("b")))


# Subclasses overriding a native method, used before and after their base.
class MyList(list):
    def append(self, x):
        super().append(x * 10)


class MyDict(dict):
    def get(self, k, default=None):
        return ("mine", super().get(k, default))


class MyStr(str):
    def upper(self):
        return "upper of " + str(self)


class Plain(list):
    pass


for _ in range(2):
    a, b, c = [], MyList(), Plain()
    for x in (1, 2):
        a.append(x)
        b.append(x)
        c.append(x)
    print(a, b, c)
    d, e = {1: "one"}, MyDict({1: "one"})
    print(d.get(1), e.get(1), d.get(2, 0), e.get(2, 0))
    print("s".upper(), MyStr("s").upper())

# A method overridden on one instance through __getattr__ only when missing, and an
# instance member shadowing a method.


class Wrapper:
    def __init__(self):
        self.items = []

    def __getattr__(self, name):
        return lambda *a: ("missing", name, a)


w = Wrapper()
w.items.append(3)
print(w.items, w.append(4), w.get(1, 2))
c = Plain()
c.append = lambda x: print("member append", x)
c.append(5)
print(c)

# Methods taken as values, bound and unbound.
d = {1: "one", 2: "two"}
f = d.get
g = "abc".upper
h = [].append
print(f(1), f(3), f(3, "dflt"), g(), h(1))
print(dict.get(d, 2), str.upper("q"), list.copy([1, 2]))
attempt("unbound wrong self", list.append, (), 1)
attempt("unbound no self", str.upper)

# Wrong argument counts and keywords to native methods and functions.
attempt("get()", d.get)
attempt("get(1,2,3)", d.get, 1, 2, 3)
attempt("get kw", d.get, 1, default=0)
attempt("append()", [].append)
attempt("append(1,2)", [].append, 1, 2)
attempt("append kw", [].append, x=1)
attempt("upper(1)", "a".upper, 1)
attempt("split(1,2,3)", "a,b".split, ",", 1, 2)
attempt("abs()", abs)
attempt("abs(1,2)", abs, 1, 2)
attempt("abs kw", abs, x=1)
attempt("len()", len)
attempt("getattr(1)", getattr, 1)
attempt("getattr default", getattr, 1, "nope", "dflt")
attempt("isinstance(1)", isinstance, 1)
attempt("sorted key", sorted, [3, 1, 2], key=lambda x: -x)
attempt("max key", max, [3, 1, 2], key=lambda x: -x)
attempt("print sep", print, 1, 2, sep="-")
attempt("str()", str)
attempt("str(5)", str, 5)
attempt("int base", int, "11", 2)
attempt("split kw", "a b  c".split, maxsplit=1)

# Names answered before the member table.
it = iter([7, 8])
print(it.__next__(), next(it), [].__class__, "x".__class__)
import math

print(math.sqrt(16.0), math.floor(2.5))

# Subscripts through the type slot, native and overridden.


class Doubling(dict):
    def __getitem__(self, k):
        return 2 * super().__getitem__(k)

    def __setitem__(self, k, v):
        super().__setitem__(k, v + 1)


p = {}
q = Doubling()
for k in range(3):
    p[k] = k
    q[k] = k
print([p[k] for k in range(3)], [q[k] for k in range(3)])
attempt("missing key", lambda: p[99])
attempt("not subscriptable", lambda: values[0][0][0][0])
attempt("no assignment", lambda: (1, 2).__setitem__(0, 1))

# A native function stored in a Python class is a plain attribute, not a method; a
# native type's members cannot be replaced.


class Holder:
    f = len


class S(str):
    pass


print(Holder().f([1, 2]), Holder.f("abc"), S("ab").upper(), "ab".upper())
attempt("replace native method", setattr, list, "append", len)
print([].append(1), [1].count(1))

# Types that share one member table (dict and OrderedDict), and a run-time tuple type
# with its own attribute slot.
from collections import namedtuple, OrderedDict

P = namedtuple("P", "x y")
p = P(1, 2)
od = OrderedDict([(1, "a"), (2, "b")])
for _ in range(2):
    print(d.get(1), od.get(2), od.get(3, "none"), (1, 2).count(1), p.x, p[1])
od.move_to_end(1)
print(list(od.keys()), sorted(d.keys()))
