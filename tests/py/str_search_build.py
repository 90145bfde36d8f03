# Searching and building strings: find/rfind/index/count/in scan for the needle's
# first byte before comparing; concatenation, repetition, join, case maps, replace and
# center build their result in one block; str() of a small int formats on the stack.
# Every result must be what the plain byte-by-byte rules give, for str (UTF-8),
# bytes, bytearray and a str subclass.

texts = ["", "a", "abcabcab", "aaaa", "xyzzy", "h\u00e9llo w\u00f6rld h\u00e9", "\u20ac1\u20ac22\u20ac"]
needles = ["", "a", "ab", "ca", "aa", "zz", "y", "\u00e9", "h\u00e9", "\u20ac", "\u20ac2", "abcabcabc", "b"]
for t in texts:
    row = []
    for n in needles:
        row.append((t.find(n), t.rfind(n), t.count(n), n in t))
    print(repr(t), row)
s = "one,two,,three,"
print(s.find(",", 4), s.find(",", 4, 7), s.rfind(",", 0, 8), s.rfind(",", -3), s.count(",", 1, -1))
print(s.index("t"), s.rindex("t"), s.find("q"), s.startswith("on"), s.endswith(","))
try:
    s.index("q")
except ValueError as e:
    print("ValueError", e)
print(s.split(","), s.split(",", 2), s.rsplit(",", 2), s.partition(","), s.rpartition(","))
print("a\u20acb\u20acc".split("\u20ac"), "a  b\tc ".split(), "x".split("xx"))

b = b"\x00ab\x00ab\xffab"
print(b.find(b"ab"), b.rfind(b"ab"), b.count(b"ab"), b.find(b"\xff"), b"\x00" in b, b.rfind(b"\x00", 2))
print(b.split(b"\x00"), b.replace(b"ab", b"-"), b.count(b""))
ba = bytearray(b"abcab")
print(ba.find(b"ab", 1), ba.count(b"ab"), ba.replace(b"b", b"BB"), type(ba.upper()).__name__)

# Building: results, types and identity rules.
w = "w" + str(12)
print(w, w + "", "" + w, w * 3, w * 0 == "", "-".join([w, "x", ""]), "".join([]))
print(b"ab" + b"cd", b"ab" * 2, b",".join([b"a", bytearray(b"b")]), (b"" + b"ab") == b"ab")
print("\u00e9t\u00e9".upper(), "MiXeD 1".lower(), "ab".center(7, ) + "|", "\u20ac".center(4) + "|")
print("aaaa".replace("a", "bb"), "aaaa".replace("aa", "a", 1), "abc".replace("", "-"), "abc".replace("x", "y"))
print(str(0), str(-7), str(1073741823), str(-1073741824), str(10 ** 12), str(True), str(3.5))
print(str(5) == "5", str(-0) == "0", len(str(-123456)))

class S(str):
    pass
sub = S("abc")
print(type(sub + "d").__name__, type(sub.upper()).__name__, type(sub * 2).__name__, sub.replace("b", "") )
print(type(S("").join(["a", "b"])).__name__, type(sub.center(5)).__name__)

# Equal texts made in different ways are one dict key.
made = ["k" + str(i) for i in range(5)] + ["K" + str(i) for i in range(5)]
lowered = [m.lower() for m in made]
counts = {}
for k in lowered:
    counts[k] = counts.get(k, 0) + 1
print(sorted(counts.items()))
print(",".join(made).count("k"), ",".join(made).upper().count("K"), ",".join(made).split(",") == made)

# Objects that borrow a string's bytes (a memoryview, a str decoded from bytes, bytes
# encoded from a str) keep those bytes alive after the string itself is gone.
import gc
mv = memoryview(b"ab" + b"cdef" * 3)
dec = str(b"xy" + b"z" * 5, "utf-8")
enc = bytes("p" + "q" * 7, "utf-8")
gc.collect()
junk = [bytes([65 + i % 26]) * (8 + i % 24) for i in range(400)]
print(bytes(mv), dec, enc, len(junk))
