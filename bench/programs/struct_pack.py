# Packing and unpacking binary records.
import struct


def run(n):
    total = 0
    fmt = "<HhI"
    for i in range(n):
        b = struct.pack(fmt, i & 0xFFFF, -(i & 0x7FFF), i * 3)
        a, c, d = struct.unpack(fmt, b)
        total = (total + a + c + d) & 0xFFFFFFF
    return total


print(run(3000000))
