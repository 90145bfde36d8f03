# array.array, bytearray and memoryview: construction, printing, growth, element and
# slice access, slice assignment, operators, iteration, casting, and views that
# outlive a resize of their target.
from array import array


def err(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


# Construction and printing, one line per typecode.
for code, init in (("b", [-128, 127]), ("B", [0, 255]), ("h", [-32768, 32767]), ("H", [65535]),
                   ("i", [-2**31, 2**31 - 1]), ("I", [2**32 - 1]), ("l", [-5]), ("L", [5]),
                   ("q", [-2**63, 2**62]), ("Q", [2**64 - 1]), ("f", [1.5, -0.25]), ("d", [0.5]),
                   ("e", [1.5, 65504.0, -2.0])):
    a = array(code, init)
    print(a, len(a), list(a) == init)
print(array("i"), array("b", b"\x01\xff"), array("h", bytearray(b"\x01\x00\x00\x01")))
print(array("B", (x for x in range(3))), array("i", range(4)))
err(lambda: array("h", b"\x01"))
err(lambda: array("x"))
err(lambda: array("z", [1]))
err(lambda: array(""))
err(lambda: array("b", [128 + 128]))
err(lambda: array("B", [-1]))
err(lambda: array("I", [-1]))
err(lambda: array("i", [2**31]))
err(lambda: array("i", [1.5]))
print(array("b", [200, True]))  # the fit check takes the signed or the unsigned byte range

# Appends grow by eight elements and every element stays correct across reallocations.
a = array("i")
for i in range(20):
    a.append(i * 1000)
print(len(a), a[0], a[8], a[19], a[-1], sum(a))
a.extend([1, 2])
a.extend(array("i", [3]))
a.extend(b"\x04\x00\x00\x00")
print(a[-4:])

# bytearray construction.
print(bytearray(), bytearray(3), bytearray(b"ab"), bytearray([65, 66]), bytearray("ab", "utf-8"))
print(bytearray(3) == bytearray(b"\x00\x00\x00"), bytearray(b"'\"q"))
err(lambda: bytearray(3, "x"))
err(lambda: bytearray("abc"))
err(lambda: bytearray(-1))
err(lambda: bytearray([256]))
print(bytearray(b"abc").upper(), bytearray(b"a,b").split(b","), bytearray(b"ab").hex())

# Indexing and slicing.
b = bytearray(b"abcdef")
print(b[0], b[-1], b[1:3], b[4:], b[:0])
b[0] = 65
print(b)
err(lambda: b[6])
err(lambda: b[::2])
def delete():
    del b[0]
err(delete)

# Slice assignment grows, shrinks and keeps the length.
for start, stop, src in ((0, 1, b"xyz"), (1, 4, b""), (2, 2, b"--"), (0, 6, b"new"), (3, 3, bytearray(b"!"))):
    b = bytearray(b"abcdef")
    b[start:stop] = src
    print(b, len(b))
a = array("h", [1, 2, 3, 4])
a[1:3] = array("h", [9])
print(a)
a[0:1] = a  # the source is the target itself
print(a)
def bad_source(a, src):
    a[0:1] = src
err(lambda: bad_source(array("h", [1]), array("b", [1])))
err(lambda: bad_source(array("h", [1]), b"\x01\x00"))
err(lambda: bad_source(bytearray(1), [1]))

# Operators.
print(array("b", [1, 2]) + b"\x03", array("h", [1]) + b"\x02\x00", bytearray(b"a") + b"b")
print(array("i", [1, 2]) * 2, bytearray(b"ab") * 3, 2 * bytearray(b"x"), bytearray(b"ab") * -1)
a = array("i", [7])
a *= 3
a += array("i", [8])
print(a)
b = bytearray(b"ab")
b += b"cd"
b *= 2
print(b)
err(lambda: array("i", [1, 2]) * 2**30)
print(array("B", [1]) == b"\x01", bytearray(b"\x01") == b"\x01", memoryview(b"ab") == b"ab")
print(array("i", [1]) == array("i", [1]), array("i", [1]) == array("i", [2]), bytearray(b"a") != b"a")
print(array("I", [1, 2]) < array("I", [1, 3]), bytearray(b"ab") < b"ac", bytearray(b"b") >= b"a")
err(lambda: array("f", [1.0]) == array("f", [1.0]))
err(lambda: array("i", [1]) < array("i", [2]))
err(lambda: array("i", [1]) == array("h", [1]))
print(b"bc" in bytearray(b"abcd"), b"x" in bytearray(b"abcd"), b"b" in array("b", [98]), None in bytearray(b""))
err(lambda: 5 in array("i", [5]))
err(lambda: 1.0 in bytearray(b"a"))
print(bool(array("i")), bool(bytearray(b"a")), len(memoryview(b"abc")))

# memoryview.
m = memoryview(b"abcd")[1:3]
print(len(m), m[0], m[1], list(m), bytes(m), m.hex())
def store(m, i, v):
    m[i] = v
err(lambda: store(m, 0, 1))
b = bytearray(4)
m = memoryview(b)
m[0] = 7
m[2:4] = b"xy"
print(b)
err(lambda: store(m, slice(0, 2), b"xyz"))
err(lambda: memoryview(1))
print(memoryview(array("i", [1, 2, 3]))[2], memoryview(memoryview(b"xyz")[1:])[0])
err(lambda: memoryview(bytearray(6)).cast("i"))
print(len(memoryview(bytearray(8)).cast("h")))
# A cast keeps the view's starting point, whole new elements from the start or not.
b = bytearray(range(1, 13))
print(list(memoryview(b)[1:5].cast("I")), list(memoryview(b)[4:12].cast("H")), list(memoryview(b)[2:4].cast("h")))
c = memoryview(b)[1:9].cast("I")
c[1] = 0
print(b)

# A view taken before its target resizes keeps working on storage that is still alive.
b = bytearray(b"abcd")
m = memoryview(b)
for i in range(200):
    b.append(i & 0xFF)
print(bytes(m), b[:6], len(b))
b = bytearray(b"abcdef")
b.extend(memoryview(b)[1:4])
b.extend(b)
print(b)
b = bytearray(b"abcdef")
b[1:2] = memoryview(b)[2:5]
print(b)
a = array("i", [1, 2, 3])
v = memoryview(a)
a[0:0] = array("i", range(50))
print(list(v), len(a), a[50:])

# Empty arrays have no storage block; every operation still works on them.
b = bytearray()
print(b, b.upper(), b + b"", b.hex(), b == b"", b"" in b, bytes(b), list(b), b * 3)
m = memoryview(b)
print(len(m), bytes(m), bytes(m[0:0]))
b.extend(b)
b.extend(m)
b[0:0] = b
print(b)
a = array("i")
print(a, a + a, a * 2, list(a), len(memoryview(a).cast("B")))

# A view is all that keeps its storage alive: the block survives collections, also
# after its array has grown elsewhere and for a cast from an odd offset.
import gc
b = bytearray(b"abcdefgh")
old = memoryview(b)
for i in range(100):
    b.append(i)
c = memoryview(bytearray(b"\x00\x01\x02\x03\x04"))[1:5].cast("i")
b = None
gc.collect()
junk = [bytearray(b"\xee" * 16) for i in range(50)]
print(bytes(old), c[0] == 0x04030201, list(memoryview(array("h", [5, 6, 7]))[1:].cast("B")))
