# struct reads each format once per call; short and long formats (more items than
# are kept) must pack, unpack and fail the same way.
import struct

short = "<HhI"
long_fmt = "<bBhHiIqQ2s3xbBhH"
wide = ">" + "h" * 3 + "b" * 2 + "H" + "x" + "i" + "2s" + "B"
native = "bhiqb"
values = (1, 200, -3, 60000, -70000, 4000000000, -2**40, 2**50, b"ok", -5, 250, -32768, 65535)
for fmt in (short, long_fmt, wide, native, "10s", "0s", "3x", "", "<e", ">d"):
    print(repr(fmt), struct.calcsize(fmt))

b = struct.pack(short, 65535, -32768, 4294967295)
print(b, struct.unpack(short, b))
b = struct.pack(long_fmt, *values)
print(b, struct.unpack(long_fmt, b))
w = (1, -2, 3, 4, -5, 6, 7, b"zz", 8)
b = struct.pack(wide, *w)
print(b, struct.unpack(wide, b), struct.unpack_from(wide, b"\x00" + b, 1))
b = struct.pack(native, 1, 2, 3, 4, 5)
print(len(b), struct.unpack(native, b))
print(struct.pack("<e", 1.0), struct.pack(">d", 0.5), struct.unpack("<e", b"\x00\x3c"))
print(struct.pack("20s", b"abc"), struct.pack("40s", b"x" * 50))

buf = bytearray(48)
struct.pack_into(long_fmt, buf, 2, *values)
print(bytes(buf))
print(struct.unpack_from(long_fmt, buf, 2))

def err(f, *args):
    try:
        f(*args)
    except Exception as e:
        print(type(e).__name__, e)

err(struct.pack, short, 1, 2)
err(struct.pack, long_fmt, *values[:-1])
err(struct.pack, short, 1, 2, 3, 4)
err(struct.pack, "<H", -1)
err(struct.pack, "<b", 128)
err(struct.pack, "<hhhhhhhhhhZ", 1)
err(struct.pack, "<hhhhhhhhhh5", 1)
err(struct.calcsize, "<hhhhhhhhhhhhZ")
err(struct.unpack, long_fmt, b"\x00" * 10)
err(struct.unpack, short, b"\x00" * 9)
err(struct.unpack_from, long_fmt, b"\x00" * 10)
err(struct.pack_into, long_fmt, bytearray(10), 0, *values)
err(struct.pack_into, short, bytearray(8), -20, 1, 2, 3)
