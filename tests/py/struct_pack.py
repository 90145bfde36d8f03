# struct: sizes with and without native alignment, every code in both byte orders,
# round trips, pack_into/unpack_from with offsets, and the error paths.
import struct


def err(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


for fmt in ("bi", "<bi", ">bi", "3s2x", "bhbi", "@bq", "<bq", "bd", "hb", "0i", "2e", "=hi", "!h", "xi", "5s",
            "Ql", ""):
    print(fmt, struct.calcsize(fmt))

# Every code, both byte orders, with the extreme values of each.
CASES = (
    ("b", (-128, 127, 0)), ("B", (0, 255)), ("h", (-32768, 32767)), ("H", (0, 65535)),
    ("i", (-2**31, 2**31 - 1)), ("I", (0, 2**32 - 1)), ("l", (-2**31, 2**31 - 1)), ("L", (2**32 - 1,)),
    ("q", (-2**63, 2**63 - 1, -1, 2**40)), ("Q", (0, 2**64 - 1, 2**31)),
    ("e", (1.0, -2.5, 65504.0, 2**-24)), ("f", (1.5, -0.125, 3.0e38)), ("d", (0.5, -1e30)),
)
for code, values in CASES:
    for order in "<>":
        fmt = order + str(len(values)) + code
        data = struct.pack(fmt, *values)
        back = struct.unpack(fmt, data)
        print(fmt, data, back == values or back)

# Native mode pads each field to its alignment; pad bytes are zero.
print(struct.pack("bhbi", 1, 2, 3, 4), struct.pack("@bq", -1, 1))
print(struct.unpack("bhbi", struct.pack("bhbi", -1, -2, -3, -4)))
print(struct.pack(">h", -2), struct.pack("4s", b"ab"), struct.pack("2s", b"abcd"), struct.pack("<2xb", 5))
print(struct.unpack("<2s2xh", b"hi\xff\xff\x01\x02"), struct.unpack("3s", bytearray(b"abc")))
print(struct.pack("<e", 1.0), struct.pack("<e", 1e10), struct.pack("<e", -1e10), struct.unpack("<e", b"\x01\x00"))
print(struct.pack(">e", 65520.0), struct.pack("<e", 1e-8), struct.pack("<d", 1.5), struct.pack(">d", 1.5))
print(struct.pack("<H", True), struct.pack("<Q", 2**64 - 1), struct.pack("<q", -2), struct.pack(">q", -2))

err(lambda: struct.pack("<H", -1))
err(lambda: struct.pack("<b", 128))
err(lambda: struct.pack("<I", 2**32))
err(lambda: struct.pack("<q", 2**63))
err(lambda: struct.pack("<Q", -1))
err(lambda: struct.pack("<i", 1.5))
err(lambda: struct.pack("b", 1, 2))
err(lambda: struct.pack("bb", 1))
err(lambda: struct.pack("y"))
err(lambda: struct.pack("3"))
err(lambda: struct.pack("< b", 1))
err(lambda: struct.unpack("2s", b"abc"))
err(lambda: struct.unpack("i", 5))
err(lambda: struct.calcsize("99999999999999999b"))
err(lambda: struct.calcsize("1073741823q"))

# unpack_from and pack_into with offsets from either end.
print(struct.unpack_from("b", b"\x01\x02", -1), struct.unpack_from("<h", b"\x00\x01\x02", 1))
print(struct.unpack_from(buffer=b"\x01\x00", format="<h"), struct.unpack_from("b", b"\x07\x08", offset=1))
err(lambda: struct.unpack_from("i", b"abc"))
err(lambda: struct.unpack_from("b", b"ab", -3))
err(lambda: struct.unpack_from("b", b"ab", 2))
b = bytearray(8)
struct.pack_into("<hi", b, 1, -1, 0x01020304)
print(b)
struct.pack_into(">h", b, -2, 0x0A0B)
print(b)
b = bytearray(b"0123456789")
err(lambda: struct.pack_into("<bbb", b, 0, 65, 66))  # too few values: nothing is written
err(lambda: struct.pack_into("<i", b, 8, 1))
err(lambda: struct.pack_into("<i", b, -20, 1))
err(lambda: struct.pack_into("<i", b, 2**30, 1))
err(lambda: struct.pack_into("<i", b"abcd", 0, 1))
print(b)
