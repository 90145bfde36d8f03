# Compiled to a .pvy by the test driver and imported from the drive.
import sys

BIG = 2 ** 70
CONSTS = (1.5, -3, "a str constant long enough to stay a constant object", b"\x00\x01", None, ..., 2j)


def greet(name, punct="!", *, times=1):
    return ("hello " + name + punct) * times


def counter():
    n = 0

    def step():
        nonlocal n
        n += 1
        return n

    return step


def squares(k):
    for i in range(k):
        yield i * i


class Shape:
    sides = 0

    def __init__(self, name):
        self.name = name

    def describe(self):
        return "%s has %d sides" % (self.name, self.sides)


class Square(Shape):
    sides = 4


def fail():
    raise RuntimeError("raised in compiled code")


print("compiled_mod loaded as", __name__, "sys" in dir())
