# set and frozenset: the methods, the operators and their in-place forms, hashing.
# Elements are shown sorted (slot order is the hash table's own), so the output is
# the same under CPython.
def show(s):
    return '%s%s' % (type(s).__name__, sorted(s))

s = {3, 1, 2}
print(show(s), len(s), bool(s), bool(set()), 2 in s, 5 in s, 5 not in s)
print(set(), frozenset(), {7}, frozenset({7}), frozenset(), set([]))
print(show(set([1, 2, 2, 3])), show(set('abca')), show(set(range(5))), show(frozenset((4, 4, 5))))
s.add(4)
s.add(1)
s.discard(9)
s.discard(2)
s.remove(3)
print(show(s))
p = s.pop()
print(p in (1, 4), len(s))
s.add(p)
c = s.copy()
c.add(100)
print(show(s), show(c))
c.clear()
print(c, len(c))

a = {1, 2, 3, 4}
b = {3, 4, 5}
print(show(a | b), show(a & b), show(a - b), show(b - a), show(a ^ b))
print(show(a.union(b, [9], (10,))), show(a.intersection([2, 3, 99])), show(a.difference([1], {2})))
print(show(a.symmetric_difference([4, 5, 5, 6, 6])), show(a.union()), show(a.difference(a)))
print(a.isdisjoint(b), a.isdisjoint([7, 8]), a.issubset([1, 2, 3, 4, 5]), a.issubset(b))
print(a.issuperset([1, 2]), a.issuperset(b), {1}.issubset({1}), set().issubset([]))
print({1, 2} < {1, 2}, {1} < {1, 2}, {1, 2} <= {1, 2}, {1, 2, 3} > {1}, {1} >= {1}, {1} > {1})
print({1, 2} == {2, 1}, {1} == {1, 2}, {1} != {2}, {1} == frozenset({1}), frozenset({1}) == {1})
print({1, 2} == [1, 2], {1} < frozenset({1, 2}))

x = {1, 2, 3}
alias = x
x |= {4}
x &= {1, 2, 4, 8}
x -= {1}
x ^= {2, 16}
print(show(x), alias is x)
x.update([5], (6,), {7})
x.intersection_update([4, 5, 6, 7, 32])
x.difference_update([4], {5})
x.symmetric_difference_update([6, 8, 8])
print(show(x))
x.difference_update(x)
print(x)

f = frozenset({1})
g = f
f |= {2}
print(show(f), show(g), f is g)
f = frozenset({1, 2, 3})
print(show(f & {2, 3, 4}), show(f - {1}), show(f ^ {3, 4}), show(f.union([9])), show(f.copy()))
print(hash(frozenset()) == hash(frozenset()), hash(frozenset({1, 2})) == hash(frozenset({2, 1})))
d = {frozenset({1, 2}): 'a'}
print(d[frozenset({2, 1})], frozenset({1, 2}) in d)
print(show({frozenset({1}), frozenset({1})}), len({(1, 2), (1, 2), (2, 1)}))
print(sorted(x * 2 for x in {1, 2, 3}), sum({10, 20}), show({c for c in 'hello'}))
