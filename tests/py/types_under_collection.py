# Objects of every core type stay intact across collections made while they are
# being built, used and nested: native sub-objects of class instances, big ints held
# only by containers, sort keys, string builders, views and sets.
import gc
from collections import OrderedDict


class Bag(list):
    def __init__(self, n):
        super().__init__(range(n))
        self.big = [2**70 + i for i in range(n)]

    def total(self):
        gc.collect()
        return sum(self) + sum(self.big)


class Table(dict):
    def put(self, k, v):
        self[k] = v
        gc.collect()


class Failure(Exception):
    def __init__(self, *args):
        super().__init__(*args)
        self.note = 'n' * 40


bags = [Bag(i) for i in range(8)]
gc.collect()
print([b.total() for b in bags], [len(b) for b in bags])

t = Table()
for i in range(40):
    t.put(str(i) * 3, -(3**(40 + i)))
gc.collect()
print(len(t), sum(t.values()) == -sum(3**(40 + i) for i in range(40)), t['393939'] == -3**79)

try:
    raise Failure('bad', 2**80)
except Failure as e:
    gc.collect()
    print(e.args, e.note[:3], len(e.note))

# A key function that collects on every call; keys are fresh big ints and strs.
words = ['w%03d' % ((i * 37) % 101) for i in range(101)]


def key(w):
    gc.collect()
    return (2**64 - int(w[1:]), w.upper())


s = sorted(words, key=key)
print(s[:3], s[-3:], len(set(s)))

# Big-int arithmetic whose intermediates are only reachable from the C stack.
acc = 1
for i in range(1, 60):
    acc = (acc * (2**40 + i) - i) // 3 + (acc % 7)
    if i % 10 == 0:
        gc.collect()
print(acc % (10**9 + 7), acc.bit_length(), hex(acc)[:12])

# Strings built in pieces, with formatting and joins.
parts = []
for i in range(50):
    parts.append('{:>6}|{:x}|%s'.format(i, 2**65 + i) % ('é' * (i % 4)))
    if i % 7 == 0:
        gc.collect()
text = '\n'.join(parts)
gc.collect()
print(len(text), text.count('é'), text.splitlines()[49])

# Ordered dicts, views and sets made from each other.
od = OrderedDict((str(i), [i] * 3) for i in range(30))
gc.collect()
ks, vs, its = list(od.keys()), list(od.values()), list(od.items())
fs = frozenset(2**66 + i for i in range(30))
st = set(fs) - {2**66 + 1, 2**66 + 2}
gc.collect()
print(ks[:4], vs[29], its[5], len(st), 2**66 + 29 in st, 2**66 + 1 in st)
print(sorted(st)[:2] == [2**66, 2**66 + 3], sum(fs) - 30 * 2**66)

# Tuples and slices of lists holding the only references.
data = [tuple(range(i, i + 5)) for i in range(100)]
view = data[10:90:3]
del data
gc.collect()
print(len(view), view[0], view[-1], sum(sum(t) for t in view))
