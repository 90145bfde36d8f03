# Classes deriving from native types: the native part as a sub-object, its
# initialisation with or without super().__init__(), and the native slots acting on it.


class Stack(list):
    def push(self, v):
        self.append(v)
        return self

    def top(self):
        return self[len(self) - 1]


s = Stack([1, 2])
s.push(3).push(4)
print(len(s), s.top(), s[0], s, isinstance(s, list), type(s) is Stack)
print([x * 2 for x in s], bool(Stack()), bool(s))
s[0] = 9
print(s[0], list(s))


# __init__ that forgets super().__init__(): the native part is made from the same
# arguments after __init__ returns.
class Tagged(list):
    def __init__(self, items, tag="t"):
        self.tag = tag


try:
    Tagged([1], "x")
except TypeError as e:
    print("TypeError", e)


class Forgetful(list):
    def __init__(self, items):
        self.note = "no super"


f = Forgetful([5, 6])
print(f, f.note, len(f))


# A method that reaches the native part before super().__init__() is refused.
class TooEarly(list):
    def __init__(self):
        self.append(1)


try:
    TooEarly()
except NotImplementedError as e:
    print("NotImplementedError", e)


# super().__init__() with arguments builds the native part from them.
class Pair(list):
    def __init__(self, a, b):
        super().__init__([a, b])
        self.sum = a + b


pr = Pair(3, 4)
print(pr, pr.sum, pr[1])


# Overriding a special method in the subclass takes precedence over the native one.
class Shouting(list):
    def __len__(self):
        return 100

    def __getitem__(self, i):
        return "item"


sh = Shouting([1])
print(len(sh), sh[0])


class Registry(dict):
    def register(self, k, v):
        self[k] = v
        return len(self)


r = Registry(a=1)
print(r.register("b", 2), r["a"], r["b"], "b" in r, "z" in r, r)
del r["a"]
print(len(r), isinstance(r, dict))


# Exceptions: the class name prints, the arguments come from the native part.
class AppError(Exception):
    pass


class CodedError(AppError):
    def __init__(self, code):
        super().__init__("code", code)
        self.code = code


class QuietError(ValueError):
    def __init__(self, code):
        self.code = code


for exc in (AppError("bad"), CodedError(7), QuietError(3)):
    try:
        raise exc
    except AppError as e:
        print("AppError:", repr(e), e.args, e)
    except ValueError as e:
        print("ValueError:", repr(e), e.code, e.args)

try:
    raise CodedError(9)
except Exception as e:
    print(isinstance(e, AppError), isinstance(e, Exception), type(e).__name__, e.code)


class KeyedError(KeyError):
    pass


try:
    {}["k"]
except KeyError as e:
    print("KeyError", e)
try:
    raise KeyedError("x")
except LookupError as e:
    print("LookupError", repr(e))


# An exception instance made without __init__ still gets a native part when raised.
class Raw(Exception):
    def __init__(self):
        pass


try:
    raise object.__new__(Raw)
except Raw as e:
    print("Raw", e.args)


# int as a base: the value is the native part.
class Meters(int):
    def __repr__(self):
        return "Meters"


m = Meters(5)
print(m + 1, 1 + m, m * 2, m == 5, m < 7, -m, hash(m) == hash(5), repr(m))


# Two native bases cannot share one instance.
try:
    class Bad(list, dict):
        pass
except TypeError as e:
    print("TypeError", e)
# A type without a constructor is not a base.
try:
    class Bad2(type(len)):
        pass
except TypeError as e:
    print("TypeError", e)


# A native base reached along two paths is still one native base.
class L1(list):
    pass


class L2(list):
    pass


class LL(L1, L2):
    pass


ll = LL([7])
print(ll, ll[0], isinstance(ll, L2))


# The native methods and operators of list, dict, str and tuple on subclass instances.
class Nums(list):
    def total(self):
        return sum(self)


ns = Nums([3, 1, 2])
ns.sort()
ns.extend([7])
print(ns, ns.total(), ns.pop(), ns.index(2), ns + [9], [0] + ns, ns * 2, ns[1:])
print(ns == [1, 2, 3], Nums([1]) == Nums([1]), 2 in ns, 5 in ns)


class Counts(dict):
    def bump(self, k):
        self[k] = self.get(k, 0) + 1


cs = Counts(a=1)
cs.bump("a")
cs.bump("b")
cs.update(c=5)
print(sorted(cs.items()), list(cs.keys()), cs == {"a": 2, "b": 1, "c": 5}, len(cs))
for k in cs:
    print(k, end=" ")
print()


class Word(str):
    def shout(self):
        return self.upper() + "!"


w = Word("hi")
print(w.shout(), w + "x", len(w), w == "hi", "h" in w, {w: 1}["hi"], w.join(["a", "b"]))


class Point2(tuple):
    def x(self):
        return self[0]


pt = Point2((4, 5))
print(pt, pt.x(), len(pt), pt + (6,), pt == (4, 5), hash(pt) == hash((4, 5)))

# An OrderedDict can be the dictionary of a class made by type().
from collections import OrderedDict

Ordered = type("Ordered", (), OrderedDict([("b", 1), ("a", 2)]))
print(Ordered.a, Ordered.b, Ordered().a)
