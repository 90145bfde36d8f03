# Dict and set lookups with text keys, where the probe tells keys apart by their type,
# 8-bit hash and length before comparing bytes. Interned strings, str objects and
# bytes with the same text meet in one table; many keys share a hash; keys whose
# equality is Python code must still be asked, in probe order.

# Keys that share an 8-bit hash: the probe must compare their bytes.
by_hash = {}
for i in range(600):
    k = "k" + str(i)
    by_hash.setdefault(hash(k), []).append(k)
same = [ks for ks in by_hash.values() if len(ks) >= 3][0]
print("shared hash", len(set(hash(k) for k in same)), [len(k) for k in same[:3]])
d = {}
for i, k in enumerate(same):
    d[k] = i
print([d["k" + k[1:]] for k in same] == list(range(len(same))))
print(("x" + same[0]) in d, same[0][:-1] in d)

# A large table of str objects: long probe chains; every key is found by a new,
# equal object, absent keys are not, and removal keeps the rest reachable.
names = {}
for i in range(900):
    key = "n" + str(i)
    names[key] = names.get(key, 0) + i
print(len(names), all(names["n" + str(i)] == i for i in range(900)))
print(names.get("n900"), names.get("n-1", "absent"))
for i in range(0, 900, 3):
    del names["n" + str(i)]
print(len(names), all(("n" + str(i) in names) == (i % 3 != 0) for i in range(900)))
order_before = list(names)
for i in range(0, 900, 3):
    names["n" + str(i)] = -i
print(len(names), list(names)[:8])
print(order_before[:8])

# The same text as an interned string, a str object and bytes.
heap = "te" + "xt" + str(7)   # "text7": a str object, not interned yet
class Holder:
    pass
h = Holder()
setattr(h, heap, 1)           # now "text7" is interned too
interned = "te" + "xt7"       # an existing interned text comes back as the qstr
mixed = {heap: "heap", b"text7": "bytes"}
print(mixed[interned], mixed[b"text" + b"7"], len(mixed))
mixed[interned] = "again"
print(len(mixed), mixed[heap], sorted(mixed.values()))
q = {interned: 1}
print(q[heap], heap in q, b"text7" in q)
print({1: "a", "1": "b", b"1": "c"}[1], {True: "t"}[1], {1: "one"}[1.0])
print({"a": 1} == {"a" + "": 1}, {b"a": 1}.get("a"), {"a": 1}.get(b"a"))

# A str subclass with its own equality is asked, in probe order; so is an object
# whose hash matches a str key's.
calls = []
class Loud(str):
    def __eq__(self, other):
        calls.append(str(self) + "?" + str(other))
        return str(self) == str(other)
    def __hash__(self):
        return hash(str(self))
ld = {Loud("ab"): 1, "cd": 2}
print(ld["cd"], ld["ab"], calls)

class Joker:
    def __init__(self, h):
        self.h = h
    def __hash__(self):
        return self.h
    def __eq__(self, other):
        calls.append("joker")
        return True
calls.clear()
jd = {}
jd[Joker(hash("zz"))] = "joker"
jd["zz"] = "zz"
print(len(jd), jd["zz"], calls)

# Sets: the same shortcuts, and a NaN is only ever equal to nothing.
s = set()
for k in same:
    s.add("k" + k[1:])
print(len(s), all(k in s for k in same), ("q" + same[0][1:]) in s)
s.discard(same[0])
print(len(s), same[0] in s, same[1] in s)
nan = float("nan")
ns = {nan}
print(nan in ns, len(ns), 1 in {1.0}, "1" in {1})
t = {heap, b"text7"}
print(len(t), interned in t, b"text7" in t, "text8" in t)
t ^= {interned}
print(len(t), sorted(str(x) for x in t))

# Ordered maps compare text keys the same way.
from collections import OrderedDict
od = OrderedDict()
for k in same:
    od["k" + k[1:]] = k
print(list(od) == same, od[same[-1]] == same[-1], od.pop(same[1]) == same[1], len(od))
