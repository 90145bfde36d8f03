# Dict and set lookups of str and bytes objects: equal texts in different objects,
# lookups after deletion, re-adding, growth, copies, freed keys whose memory is
# reused, and __eq__ calls of user keys met on the way to a text key.
import gc


def text(prefix, i):
    # A fresh str object on every call.
    return prefix + str(i)


# Many keys sharing the few 8-bit hashes; every lookup uses a fresh equal object.
d = {}
for i in range(300):
    d[text("k", i)] = i
for rnd in range(3):
    ok = all(d[text("k", i)] == i for i in range(300))
    print("round", rnd, ok, len(d))
print(text("k", 300) in d, d.get(text("k", 301), "absent"))

# Updating through equal objects keeps one entry per text and its slot.
order = list(d)
for i in range(300):
    d[text("k", i)] += 1
print(list(d) == order, d[text("k", 7)], len(d))

# Deleting and re-adding: gone means gone, the re-added key is found with its new value.
for i in range(0, 300, 3):
    del d[text("k", i)]
print(len(d), text("k", 3) in d, d.get(text("k", 4)))
try:
    d[text("k", 6)]
except KeyError as e:
    print("KeyError", e)
for i in range(0, 300, 6):
    d[text("k", i)] = -i
print(len(d), d[text("k", 6)], d.get(text("k", 9), "absent"), d[text("k", 10)])
print(sum(d.values()), [k for k in d][:8])

# Growth while looking up: every key is still found at its new place.
g = {}
for i in range(400):
    g[text("g", i)] = i
    if g[text("g", i // 2)] != i // 2:
        print("lost", i)
print("grown", len(g), all(g[text("g", i)] == i for i in range(400)))

# pop, setdefault and popitem on text keys.
print(g.pop(text("g", 5)), g.pop(text("g", 5), "gone"), g.setdefault(text("g", 5), 55), g[text("g", 5)])
k, v = g.popitem()
print(k in g, g.get(k, "popped"), len(g))

# A key object freed and its memory reused by another text.
h = {}
for i in range(50):
    h[text("h", i)] = i
key = text("h", 20)
print(h[key])
del h[key]
del key
gc.collect()
others = [text("x", i) for i in range(50)]
print([h.get(s, "no") for s in others[:5]], text("h", 20) in h, h.get(text("h", 21)))
h[others[3]] = "x3"
print(h[text("x", 3)], len(h))

# Copies answer for themselves.
c = h.copy()
del c[text("h", 1)]
c[text("h", 2)] = "changed"
print(h[text("h", 1)], h[text("h", 2)], text("h", 1) in c, c[text("h", 2)], len(h), len(c))

# str and bytes of the same text are different keys.
m = {text("b", 1): "str"}
m[text("b", 1).encode()] = "bytes"
print(len(m), m[text("b", 1)], m[b"b1"], m.get(text("b", 2).encode(), "none"))


# User keys with __eq__ in the probe chain of a text key.
class Key:
    calls = 0

    def __init__(self, name, h):
        self.name = name
        self.h = h

    def __hash__(self):
        return self.h

    def __eq__(self, other):
        Key.calls += 1
        return isinstance(other, Key) and other.name == self.name


u = {}
u[Key("first", hash(text("a", 1)))] = 0
u[text("a", 1)] = 1
for i in range(4):
    u[text("a", 1)]
print("eq calls with a user key in front", Key.calls)

# A user key stored later into a tombstone in front of text keys found before: texts
# of one hash share a probe chain.
Key.calls = 0
same = [text("c", i) for i in range(2000) if hash(text("c", i)) == hash(text("c", 0))][:3]
t = {}
for i, name in enumerate(same):
    t[name] = i
for i in range(3):
    t[text(same[2], "")]
print("before", len(same), Key.calls)
del t[text(same[0], "")]
t[Key("late", hash(same[0]))] = "late"
for i in range(3):
    t[text(same[2], "")]
    t[text(same[1], "")]
print("after", Key.calls, len(t), [type(k).__name__ for k in t])

# Sets: equal texts in other objects, removal and re-adding, growth.
s = set()
for i in range(200):
    s.add(text("s", i))
print(len(s), all(text("s", i) in s for i in range(200)), text("s", 200) in s)
for i in range(0, 200, 2):
    s.remove(text("s", i))
print(len(s), text("s", 2) in s, text("s", 3) in s)
for i in range(0, 200, 4):
    s.add(text("s", i))
print(len(s), text("s", 4) in s, text("s", 6) in s, sorted(s)[:5])
s.discard(text("s", 4))
print(text("s", 4) in s, len(s))
