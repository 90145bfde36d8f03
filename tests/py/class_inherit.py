# Lookup order through multiple bases (depth-first, left to right), super in its two
# forms, and the rule against adding accessors to a class that has subclasses.


class A:
    def who(self):
        return "A"

    def only_a(self):
        return "only A"


class B(A):
    pass


class C(A):
    def who(self):
        return "C"

    def only_c(self):
        return "only C"


class D(B, C):
    pass


# Depth-first: B's whole ancestry (B, A) comes before C.
d = D()
print(d.who(), d.only_a(), d.only_c())


class X:
    def f(self):
        return "X"


class Y:
    def f(self):
        return "Y"

    def g(self):
        return "Y.g"


class XY(X, Y):
    pass


class YX(Y, X):
    pass


print(XY().f(), YX().f(), XY().g())
print(issubclass(XY, X), issubclass(XY, Y), isinstance(XY(), (int, Y)))
print(XY.__bases__[0] is X, XY.__bases__[1] is Y, len(XY.__bases__))


# super() and super(type, obj) reach the bases, in the same order.
class Base:
    def __init__(self, n):
        self.n = n
        self.trail = ["Base"]

    def describe(self):
        return "n=" + "x" * self.n


class Left(Base):
    def __init__(self, n):
        super().__init__(n)
        self.trail.append("Left")


class Right(Base):
    def __init__(self, n):
        super().__init__(n + 1)
        self.trail.append("Right")


class Both(Left, Right):
    def __init__(self):
        super(Both, self).__init__(2)
        self.trail.append("Both")


b = Both()
print(b.n, b.trail)
print(super(Left, b).__init__ is not None)


class Counter:
    total = 0

    @classmethod
    def bump(cls):
        cls.total += 1
        return cls.total


class SubCounter(Counter):
    @classmethod
    def bump(cls):
        return super().bump() * 100


print(SubCounter.bump(), SubCounter.total, Counter.total)

# super() of a class without Python bases reaches object's methods.
class Plain:
    def __init__(self):
        super().__init__()
        self.ok = True


print(Plain().ok)

for bad in ((1, b), (Left, 1), (int, b)):
    try:
        super(*bad)
    except TypeError as e:
        print("TypeError", e.args)
try:
    super(Left)
except TypeError as e:
    print("TypeError", e)

try:
    super(Both, b).nothing
except AttributeError as e:
    print("AttributeError", e)


# A property added to a class that already has a subclass is refused.
class Parent:
    pass


class Child(Parent):
    pass


try:
    Parent.p = property(lambda self: 1)
except AttributeError as e:
    print("AttributeError", e)
# An ordinary attribute is fine, and reaches the subclass.
Parent.q = 5
print(Child().q)


# Without subclasses the property works at once.
class Lonely:
    pass


Lonely.p = property(lambda self: "prop")
print(Lonely().p)

# Each class statement makes a new class.
def make():
    class Local:
        pass

    return Local


print(make() is make(), make().__name__)
