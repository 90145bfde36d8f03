# IEEE binary16: every 16-bit pattern that is not a NaN decodes to a float that packs
# back to the same pattern, in both byte orders and as an 'e' array element; NaNs
# stay NaNs; rounding of values between halves goes half up.
import struct
from array import array

buf = bytearray(2)
arr = array("e", [0.0])
bad = 0
nans = 0
for bits in range(65536):
    struct.pack_into("<H", buf, 0, bits)
    (f,) = struct.unpack("<e", buf)
    if f != f:
        nans += 1
        if struct.pack("<e", f)[1] & 0x7C != 0x7C:
            bad += 1
        continue
    if struct.pack("<e", f) != buf or struct.pack(">e", f) != bytes((buf[1], buf[0])):
        bad += 1
    arr[0] = f
    if bytes(arr) != buf:
        bad += 1
print("patterns", 65536 - nans, "nans", nans, "mismatches", bad)

# Halfway cases round up, including carries into the exponent and to infinity.
for value in (1.0 + 2**-11, 1.0 + 2**-12, 2.0 - 2**-12, 65504.0 + 16, 65504.0 + 15, 2**-25, 2**-26,
              3 * 2**-25, -0.0, float("inf"), -float("inf")):
    print(value, struct.pack(">e", value), struct.unpack(">e", struct.pack(">e", value))[0])
print(struct.unpack("<e", struct.pack("<e", float("nan")))[0])
