# Field-by-field conversion in both byte orders and in native layout: every integer
# code at the edges of its range and just past them, values that are not small ints,
# pad bytes and zero counts between aligned fields, and the same format text reached
# as a literal, as a built string and after other formats.
import struct

edges = [
    ("b", -128, 127), ("B", 0, 255), ("h", -32768, 32767), ("H", 0, 65535),
    ("i", -2**31, 2**31 - 1), ("I", 0, 2**32 - 1), ("q", -2**63, 2**63 - 1), ("Q", 0, 2**64 - 1),
]
for order in "<>!":
    for code, low, high in edges:
        fmt = order + code
        for v in (low, high, 0, 1, -1, 2**30 - 1, 2**30, -2**30, -2**30 - 1):
            try:
                b = struct.pack(fmt, v)
                print(fmt, v, b.hex(), struct.unpack(fmt, b)[0] == v)
            except Exception:
                print(fmt, v, "out of range")

# Values other than small ints: booleans and int objects that fit.
print(struct.pack("<BHI", True, False, 2**31), struct.pack(">iq", -2**31, 2**62))
print(struct.unpack("<IiQq", struct.pack("<IiQq", 2**32 - 1, -2**31, 2**64 - 1, -2**63)))

# Pad bytes and repeat counts, in both orders.
for fmt in ("<bxh", ">b3xi", "<2h3B", ">3Hx2b"):
    n = len(struct.unpack(fmt, bytes(struct.calcsize(fmt))))
    b = struct.pack(fmt, *range(1, n + 1))
    print(fmt, b.hex(), struct.unpack(fmt, b))

# Native layout: each element aligned to its size.
for fmt in ("bh", "bi", "bq", "hbi", "b3xi", "bhbq"):
    n = len(struct.unpack(fmt, bytes(struct.calcsize(fmt))))
    b = struct.pack(fmt, *range(1, n + 1))
    print(fmt, struct.calcsize(fmt), b.hex(), struct.unpack(fmt, b))

# The same text by another road, interleaved with other formats.
built = "".join(["<", "H", "h", "I"])
for fmt in ("<HhI", built, ">HhI", "<HhI", built):
    b = struct.pack(fmt, 65535, -2, 7)
    print(fmt, b.hex(), struct.unpack(fmt, b))

# A zero count adds neither a value nor alignment.
print(struct.calcsize("b0ib"), struct.pack("b0ib", 1, 2), struct.unpack("b0qb", b"\x01\x02"))
