# Properties, descriptor objects, __set_name__ and the attribute hooks
# __getattr__, __setattr__ and __delattr__.


class Temp:
    def __init__(self):
        self._c = 0

    @property
    def celsius(self):
        return self._c

    @celsius.setter
    def celsius(self, v):
        self._c = v

    @celsius.deleter
    def celsius(self):
        self._c = None

    @property
    def kelvin(self):
        return self._c + 273

    only_set = property(None, lambda self, v: setattr(self, "_c", -v))


t = Temp()
t.celsius = 20
print(t.celsius, t.kelvin, "celsius" in t.__dict__)
del t.celsius
print(t.celsius)
t.only_set = 5
print(t._c)
for action in ("set", "del", "get"):
    try:
        if action == "set":
            t.kelvin = 1
        elif action == "del":
            del t.kelvin
        else:
            t.only_set
    except AttributeError as e:
        print(action, "AttributeError", e)

# getter, setter and deleter make new properties; the original stays as it was.
p1 = property(lambda self: 1)
p2 = p1.setter(lambda self, v: None)
print(p1 is p2, type(p2) is property)
try:
    property(1, 2, 3, 4)
except TypeError as e:
    print("TypeError", e)
print(type(property(fget=len, doc="text")) is property)


# A descriptor class: __get__ on read, __set__ on write, __delete__ on delete;
# __set_name__ tells it its name when the owning class is made.
class Field:
    def __set_name__(self, owner, name):
        self.name = {"a": "_a", "b": "_b"}[name]
        print("set_name", owner.__name__, name)

    def __get__(self, obj, objtype):
        return ("got", getattr(obj, self.name, None), objtype.__name__)

    def __set__(self, obj, value):
        obj.__dict__  # reading is allowed
        object.__setattr__(obj, self.name, value * 10)

    def __delete__(self, obj):
        object.__delattr__(obj, self.name)


class Record:
    a = Field()
    b = Field()


r = Record()
r.a = 1
print(r.a, r._a)
del r.a
print(r.a)
# Through the class the descriptor itself is found.
print(Record.a.name, Record.b.name)


# A class with only __get__ is read through it; writes go to the instance.
class Const:
    def __get__(self, obj, objtype):
        return 99


class HasConst:
    c = Const()


h = HasConst()
print(h.c)
h.c = 1
print(h.c)


# __getattr__ is asked only for names found nowhere else.
class Dyn:
    real = "real"

    def __getattr__(self, name):
        if name == "boom":
            raise AttributeError("no boom")
        return ("dyn", name)


dy = Dyn()
print(dy.real, dy.anything, getattr(dy, "other"), hasattr(dy, "boom"))
# The descriptor protocol's own names never reach __getattr__.
print(hasattr(dy, "__get__"), hasattr(dy, "__set_name__"))


# __setattr__ and __delattr__ see every store and delete.
class Logged:
    def __setattr__(self, name, value):
        print("setattr", name, value)
        object.__setattr__(self, name, value + 1)

    def __delattr__(self, name):
        print("delattr", name)
        object.__delattr__(self, name)


lg = Logged()
lg.x = 1
print(lg.x)
del lg.x
try:
    del lg.x
except AttributeError as e:
    print("AttributeError", e)
try:
    object.__setattr__(1, "x", 2)
except TypeError as e:
    print("TypeError", e)
try:
    object.__setattr__(lg, 1, 2)
except TypeError as e:
    print("TypeError", e.args)


# A subclass inherits the accessor behaviour of its base.
class SubTemp(Temp):
    pass


st = SubTemp()
st.celsius = 7
print(st.kelvin, st._c)
