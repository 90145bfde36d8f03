# What dicts and sets show of their hash tables: iteration and printing walk the slots
# in order, so the order follows the table rules (small ints hash to themselves,
# linear probing, growth only when no slot is left, tombstones only inside a chain).
# These expectations come from those rules, not from CPython.
from collections import OrderedDict

d = {}
d[3] = 'c'
d[1] = 'a'
print(d)
d[2] = 'b'
print(d)
d[4] = 'd'
print(d, list(d), list(d.values()))
d[5] = 'e'
print(d)
del d[2]
d[8] = 'h'
print(d)
print(d.popitem(), d)
d[7] = 'g'
print(d, d.keys(), d.items())
print({1: 2, 3: 4}, dict([(1, 2), (3, 4)]), {5: 0, 3: 0, 1: 0})

s = {3, 1, 2}
print(s)
print(s.pop(), s)
s = set()
for x in (6, 2, 4):
    s.add(x)
print(s, list(s))
s.add(3)
print(s)
s.remove(2)
s.add(10)
print(s, frozenset(s))

# Printing of OrderedDict and the views; equality is one-sided.
od = OrderedDict(a=1)
print(od, OrderedDict(), OrderedDict([(2, 'x'), (1, 'y')]))
print(od == {'a': 1}, {'a': 1} == od, {'a': 1} != od, OrderedDict(a=1) == OrderedDict(a=1))
print(od.keys(), od.values(), od.items(), {}.keys())
