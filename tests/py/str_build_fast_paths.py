# New strings from every building path (concatenation, slicing, str(), join, case
# mapping, split, replace, repetition), compared, hashed and used as keys; split with
# every separator form and count; lengths and positions over multi-byte text; text
# shared into bytes and back surviving collections of its source.
import gc

made = [
    "app" + "end",
    "xappendx"[1:-1],
    ",".join(["ap", "pend"]).replace(",", ""),
    "APPEND".lower(),
    "a,append,b".split(",")[1],
    "ap" * 1 + "pend",
    str(12345)[:0] + "append",
]
for s in made:
    print(s, s == "append", hash(s) == hash("append"), len(s))

# Keys made at run time find entries made from literals and the other way round.
d = {"append": 1, "item7": 2}
keys = ["ap" + "pend", "item" + str(7), "it" + "em7", "x" + "append"[0:0]]
print([d.get(k) for k in keys])
d2 = {}
for i in range(40):
    d2["k" + str(i)] = i
print(sum(d2["k" + str(i)] for i in range(40)), d2.get("k" + "39"), d2.get("k40"))
print({"ab" + "c", "a" + "bc", "abc"}, sorted({str(i) * 2 for i in range(5)}))

# Equal texts with unequal hashes never compare equal; unequal ones never do.
a = "tem" + str(1000)
b = "tem1" + "000"
c = "tem1" + "001"
print(a == b, a != b, a == c, a < c, hash(a) == hash(b))

# split: separators of one and several bytes, limits, empty pieces, whitespace runs.
cases = [
    ("a,b,,c", (",",)),
    (",a,", (",",)),
    ("", (",",)),
    ("abc", (",",)),
    ("a--b--c--", ("--",)),
    ("a--b--c", ("--", 1)),
    ("a,b,c", (",", 0)),
    ("a,b,c", (",", -1)),
    ("  a  b \t\n c  ", ()),
    ("  a  b  c  ", (None, 1)),
    ("  a  b  c  ", (None, 0)),
    ("   ", ()),
    ("", ()),
    ("x" * 40 + "," + "y" * 40, (",",)),
    (",".join(str(i) for i in range(300)), (",",)),
]
for text, args in cases:
    parts = text.split(*args)
    print(len(parts), parts[:6], parts[-2:])
print("a,b,c".rsplit(",", 1), b"a,,b".split(b","), bytearray(b"x y").split())

# Searching: separators and needles near and far, counting non-overlapping matches.
text = ",".join("item" + str(i) for i in range(1000))
print(text.count("TEM"), text.upper().count("TEM"), text.count("item99"), text.count(","))
print(text.find("item999"), text.rfind("item1"), text.find("item1000"), text.index("m5"))
print(("ab" * 20).count("abab"), "aaaa".count("aa"), "".count(""), "abc".count(""))
long_needle = "q" * 17 + "x"
print(("q" * 40 + "x").find(long_needle), ("q" * 40).find(long_needle))
print("item7".endswith("7"), "item7".endswith(("8", "m7")), "item7".startswith("item7x"))
print("hello world".replace("o", "0"), "aaa".replace("a", "bb", 2), "abc".replace("", "-"))

# Multi-byte text: lengths and positions count code points.
u = "h\u00e9llo w\u00f6rld \u20ac\U0001d11e" * 7
print(len(u), len(u.encode()), u.find("\u20ac"), u.rfind("w"), u[13:17], len(u[5:40]))
for n in range(9):
    s = ("\u00e9" * n) + "abc" + ("\U0001d11e" * n)
    print(n, len(s), len(s.encode()), s.index("b"))
print(len("\xff" * 33), "ab\u00e9cd"[-3:], "\u20ac\u20ac".count("\u20ac"))

# Invalid UTF-8 after a long ASCII run is still refused.
for raw in (b"abcdefgh\xff", b"abcd\xc3", b"abcdefg\xe2\x82", b"abcdefgh\xe2\x82\xac"):
    try:
        print(raw.decode())
    except UnicodeError:
        print("UnicodeError")

# Text shared into bytes (and back) outlives the str it came from.
def encoded(i):
    return ("value=" + str(i)).encode()

def decoded(i):
    return bytes("data" + str(i), "utf-8").decode()

keep = [encoded(i) for i in range(50)] + [decoded(i) for i in range(50)]
for round_ in range(3):
    junk = ["x" + str(i) for i in range(3000)]
    gc.collect()
print(keep[0], keep[49], keep[50], keep[99], len(junk))
