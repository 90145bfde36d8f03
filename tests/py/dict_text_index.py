# Large dicts of text keys, where lookups of fresh equal strings are answered from an
# index of the table's slots: found keys, absent keys, deletion and re-adding behind
# the index, growth, clearing, two large tables used in turn, str and bytes of the
# same text, a user key with __eq__ stored later, and collections in between.
import gc


def text(prefix, i):
    return prefix + str(i)


def check(d, prefix, n, expect):
    bad = 0
    for rnd in range(3):
        for i in range(n):
            if d.get(text(prefix, i), None) != expect(i):
                bad += 1
    return bad


big = {}
for i in range(1500):
    big[text("key", i)] = i
print("found", check(big, "key", 1500, lambda i: i), len(big))
print("absent", sum(1 for i in range(1500, 1600) if text("key", i) in big))

# Deleting keys the index knows: they are gone; re-added ones are found with new values.
for i in range(0, 1500, 5):
    del big[text("key", i)]
print("deleted", check(big, "key", 1500, lambda i: None if i % 5 == 0 else i), len(big))
for i in range(0, 1500, 10):
    big[text("key", i)] = -i
print("re-added", check(big, "key", 1500, lambda i: -i if i % 10 == 0 else (None if i % 5 == 0 else i)))

# Growth moves every key; lookups still find each one.
for i in range(1500, 4000):
    big[text("key", i)] = i
print("grown", check(big, "key", 4000, lambda i: i if i >= 1500 else (-i if i % 10 == 0 else (None if i % 5 == 0 else i))),
      len(big))

# Two large tables in turn, with keys of the same texts.
other = {}
for i in range(2000):
    other[text("key", i)] = i * 3
bad = 0
for rnd in range(4):
    for i in range(1, 2000, 7):
        if i % 5 != 0 and big[text("key", i)] != i:
            bad += 1
        if other[text("key", i)] != i * 3:
            bad += 1
print("two tables", bad)

# str and bytes of one text are different keys.
mixed = {}
for i in range(800):
    mixed[text("m", i)] = "str"
    mixed[text("m", i).encode()] = "bytes"
print("mixed", len(mixed), all(mixed[text("m", i)] == "str" and mixed[text("m", i).encode()] == "bytes"
                                for i in range(800)))


# A key whose __eq__ runs, met on the way to a text key: every lookup makes the call,
# however often the text is looked up.
class Noisy:
    calls = 0

    def __hash__(self):
        return hash("key7")

    def __eq__(self, other):
        Noisy.calls += 1
        return False


noisy = {Noisy(): "noisy"}
for i in range(1500):
    noisy[text("key", i)] = i
Noisy.calls = 0
for rnd in range(20):
    noisy[text("key", 7)]
print("noisy", Noisy.calls, noisy[text("key", 8)])

# Cleared and refilled, with collections freeing the old table and keys in between.
big.clear()
gc.collect()
for i in range(3000):
    big[text("new", i)] = i + 1
gc.collect()
print("refilled", check(big, "new", 3000, lambda i: i + 1), text("key", 1) in big, len(big))
