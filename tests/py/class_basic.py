# Class creation, instance and class attributes, type(), staticmethod, classmethod,
# isinstance and issubclass.


def err(f):
    try:
        f()
    except Exception as e:
        if e.args:
            print(type(e).__name__, e)
        else:
            print(type(e).__name__)


class Point:
    dims = 2

    def __init__(self, x, y=0):
        self.x = x
        self.y = y

    def norm1(self):
        return abs(self.x) + abs(self.y)

    @staticmethod
    def origin():
        return Point(0, 0)

    @classmethod
    def make(cls, v):
        return cls(v, v)


p = Point(3, -4)
print(p.x, p.y, p.norm1(), p.dims, Point.dims)
print(type(p) is Point, Point.__name__, type(p).__name__)
print(Point.origin().norm1(), p.origin().x, Point.make(2).y)
print(Point.norm1(p))
m = p.norm1
print(m())

# Instance attributes shadow class attributes; the class keeps its own.
p.dims = 3
print(p.dims, Point.dims)
del p.dims
print(p.dims)
err(lambda: delattr(p, "dims"))

# Class attributes can be added, changed and removed after creation.
Point.dims = 5
Point.extra = "e"
print(p.dims, p.extra)
del Point.extra
err(lambda: p.extra)
err(lambda: Point.missing)

# __dict__ of an instance is a read-only copy.
d = p.__dict__
print(len(d), d["x"], d["y"])
p.z = 1
print(len(d), len(p.__dict__))
print(len(Point.__bases__), Point.__bases__[0] is object, len(object.__bases__))


# A subclass of a subclass of a class.
class A:
    pass


class B(A):
    pass


class C(B):
    pass


print(C.__bases__[0] is B, issubclass(C, A), issubclass(A, C), issubclass(C, C))
print(isinstance(C(), A), isinstance(A(), C), isinstance(C(), (int, B)), isinstance(1, object))
print(issubclass(int, object), issubclass(C, (int, str)))
err(lambda: issubclass(C(), A))
err(lambda: isinstance(1, 2))
err(lambda: issubclass(C, (A, 2)))

# type() with one argument gives the type; with three it makes a class.
print(type(1) is int, type(type) is type, type(A) is type)
T = type("T", (A,), {"v": 7, "f": lambda self: self.v + 1})
t = T()
print(T.__name__, t.v, t.f(), isinstance(t, A))
err(lambda: type())
err(lambda: type(1, 2))
err(lambda: type("X", [], {}))
err(lambda: type("X", (), []))
err(lambda: type(1, (), {}))
err(lambda: type("X", (1,), {}))


# __init__ must return None.
class BadInit:
    def __init__(self):
        return 5


err(BadInit)

# Calling with the wrong number of arguments goes through normal binding.
err(lambda: Point())
# Without any __init__ the arguments are not looked at.
print(type(A(1)) is A)

# staticmethod and classmethod objects made by hand.
def twice(x):
    return 2 * x


class S:
    tw = staticmethod(twice)
    name = classmethod(lambda cls: cls.__name__)


class S2(S):
    pass


print(S.tw(4), S().tw(5), S.name(), S2.name(), S2().name())
err(lambda: staticmethod())
err(lambda: classmethod(1, 2))

# A plain-function __new__ is a static method.
class N:
    def __new__(cls, v):
        o = object.__new__(cls)
        o.made = v
        return o

    def __init__(self, v):
        self.inited = v * 2


n = N(4)
print(n.made, n.inited)


# __new__ returning something else skips __init__.
class Other:
    def __new__(cls):
        return 42

    def __init__(self):
        print("not called")


print(Other())
err(lambda: object.__new__(int))
print(callable(Point), callable(p))
