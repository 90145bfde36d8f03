# Tuples: construction, indexing and step-1 slices, operators, hashing, count and
# index, printing. The output is the same under CPython.
t = (1, 2, 3, 2)
print(t, t[0], t[-1], len(t), bool(t), bool(()), () == tuple())
print(t[1:3], t[:0], t[2:], t[-3:-1], t[5:], t[::1], (1,)[0:1])
print(t.count(2), t.count(9), t.index(2), t.index(2, 2), t.index(3, -3), t.index(2, 0, 2))
print(tuple(), tuple([1, 2]), tuple('ab'), tuple(range(4)), tuple(x * x for x in range(5)))
u = (7, 8)
print(tuple(u) is u)
print((1, 2) + (3,), (1,) * 3, 2 * (0, 1), (1, 2) * 0, (1,) * -3, () * 4)
a = (1,)
b = a
a += (2,)
a *= 2
print(a, b)
print((1, 2) == (1, 2), (1, 2) != (2, 1), (1,) == [1], () < (1,), (1, 2) < (1, 3), (2,) > (1, 5))
print((1, 2) <= (1, 2), (1, 2) >= (1, 2, 0), (1, (2, 3)) < (1, (2, 4)))
print(3 in (1, 2, 3), 4 in (1, 2, 3), (1,) in ((1,), 2))
print(hash((1, 2)) == hash((1, 2)), hash((1, 'a', (2, 3))) == hash((1, 'a', (2, 3))), hash(()) == hash(()))
print({(1, 2): 'pair'}[(1, 2)])
print((None,), ('a', "b'c"), ((),), (1.5, [2], {3: 4}))
x, y, *rest = (1, 2, 3, 4)
print(x, y, rest)
for item in ('p', 'q'):
    print(item)
