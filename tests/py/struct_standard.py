# struct with standard sizes ('<', '>', '!', '='), where the results are CPython's:
# integer codes at their limits, exactly representable half floats, byte strings and
# pad bytes, sizes, and offsets for pack_into and unpack_from.
import struct

CASES = (
    ("b", (-128, 127, 0)), ("B", (0, 255)), ("h", (-32768, 32767, -1)), ("H", (0, 65535)),
    ("i", (-2**31, 2**31 - 1)), ("I", (0, 2**32 - 1)), ("l", (-2**31, 7)), ("L", (2**32 - 1,)),
    ("q", (-2**63, 2**63 - 1, -1, 2**40)), ("Q", (0, 2**64 - 1, 2**31)),
    ("e", (1.0, -2.5, 65504.0, 2.0**-24, 0.0, -0.0, 2.0**-14, float("inf"))),
)
for code, values in CASES:
    for order in "<>!=":
        fmt = order + str(len(values)) + code
        data = struct.pack(fmt, *values)
        print(fmt, struct.calcsize(fmt), data, struct.unpack(fmt, data) == values)

for fmt in ("<bi", ">bi", "<3s2x", ">hxbq", "<0i", "!10s", "=HxI"):
    print(fmt, struct.calcsize(fmt))
print(struct.pack(">h", -2), struct.pack("<4s", b"ab"), struct.pack("<2s", b"abcd"), struct.pack("<2xb", 5))
print(struct.unpack("<2s2xh", b"hi\xff\xff\x01\x02"), struct.unpack(">3s", bytearray(b"abc")))
print(struct.pack("<e", 2.0**-14 - 2.0**-30), struct.pack("<e", 2.0**-15 + 2.0**-26), struct.pack("<e", 1.0), struct.unpack("<e", b"\x01\x00")[0] == 2.0**-24, struct.unpack(">e", b"\x7b\xff"))
print(struct.unpack_from("<b", b"\x01\x02", -1), struct.unpack_from("<h", b"\x00\x01\x02", 1))
print(struct.unpack_from("<h", buffer=b"\x01\x00"), struct.unpack_from("<b", b"\x07\x08", offset=1))
b = bytearray(8)
struct.pack_into("<hi", b, 1, -1, 0x01020304)
print(b)
struct.pack_into(">h", b, -2, 0x0A0B)
print(b)
m = memoryview(b)
struct.pack_into("<H", m, 0, 0xBEEF)
print(b, struct.unpack_from("<H", m[4:], 2))
