# Attribute loads and stores take shortcuts through remembered map slots; every
# change to instances and classes must still be seen at once.

class P:
    kind = "class"

    def __init__(self, x):
        self.x = x

    def get(self):
        return "method"

p = P(1)
q = P(2)
for _ in range(3):
    print(p.x, q.x, p.kind, p.get())

# An instance attribute shadows a class attribute and a method, and deleting it
# uncovers them again.
p.kind = "instance"
p.get = lambda: "instance function"
print(p.kind, p.get(), q.kind, q.get())
del p.kind
del p.get
print(p.kind, p.get())

# Class attributes changed, added and deleted after use.
P.kind = "changed"
print(p.kind, q.kind)
P.extra = 5
print(p.extra)
del P.extra
try:
    p.extra
except AttributeError as e:
    print("AttributeError", e)
P.get = lambda self: "replaced method"
print(p.get(), q.get())

# Many attributes: the members table grows and slots move.
for i in range(40):
    setattr(p, "a%d" % i, i)
    p.x = p.x + 1
print(p.x, p.a0, p.a39, sum(getattr(p, "a%d" % i) for i in range(40)))
for i in range(0, 40, 2):
    delattr(p, "a%d" % i)
print(hasattr(p, "a0"), p.a1, p.a39, p.x)
try:
    del p.a0
except AttributeError as e:
    print("AttributeError", e)
p.a0 = "back"
print(p.a0)

# Stores and loads through a data descriptor and a property are never shortcuts.
class Desc:
    def __get__(self, obj, cls):
        return "desc get"

    def __set__(self, obj, value):
        print("desc set", value)

class Q:
    d = Desc()

    def __init__(self):
        self._v = 0

    @property
    def v(self):
        return self._v * 10

    @v.setter
    def v(self, value):
        self._v = value

o = Q()
for i in range(3):
    o.v = i
    o.d = i
    print(o.v, o.d, o._v)
o.__dict__  # a copy: writing to it changes nothing
print(o.__dict__)

# __getattr__ answers only for names found nowhere else.
class G:
    def __init__(self):
        self.here = 1

    def __getattr__(self, name):
        return "missing " + name

g = G()
for _ in range(2):
    print(g.here, g.there)
g.there = "now here"
print(g.there)

# __setattr__ takes every store.
class S:
    def __setattr__(self, name, value):
        print("setattr", name, value)

s = S()
s.a = 1
s.a = 2

# A class attribute set after instances exist reaches them; a global rebinding is
# seen by functions that read it.
counter = 0
def bump():
    global counter
    counter += 1
    return counter

for _ in range(3):
    bump()
print(counter)
counter = 100
print(bump())
del counter
try:
    bump()
except NameError as e:
    print("NameError", e)
len = lambda x: "shadowed len"
print(len([1, 2]))
del len
print(len([1, 2]))

# Attributes of other objects: modules, types, functions.
import struct
print(struct.calcsize("<hi"), P.__name__, bump.__name__)
