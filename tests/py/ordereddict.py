# collections.OrderedDict: insertion order through every method, move_to_end,
# popitem from the end, order-sensitive equality between OrderedDicts and equality
# with a plain dict on the right. The output is the same under CPython.
from collections import OrderedDict

od = OrderedDict()
for k in 'zebra':
    od[k] = ord(k)
print(list(od), list(od.keys()), list(od.values()), list(od.items()))
od['e'] = 0
del od['z']
od['z'] = 1
print(list(od.items()), len(od), 'b' in od, od['r'], od.get('q'))
od.move_to_end('e')
print(list(od))
od.move_to_end('a', False)
od.move_to_end('a', last=False)
print(list(od))
print(od.popitem(), od.popitem(), list(od))
print(od.pop('b'), od.setdefault('n', 5), list(od.items()))
od.update([('x', 1)], y=2)
od.update({'a': 'A'})
print(list(od.items()))
c = od.copy()
c.move_to_end('a')
print(type(c).__name__, list(c), list(od))

print(OrderedDict(a=1) == {'a': 1}, OrderedDict(a=1) != {'a': 1}, OrderedDict(a=1) == {'a': 2})
o1 = OrderedDict([('a', 1), ('b', 2)])
o2 = OrderedDict([('b', 2), ('a', 1)])
print(o1 == o2, o1 == OrderedDict([('a', 1), ('b', 2)]), o1 == {'b': 2, 'a': 1}, o1 != o2)
print(isinstance(o1, dict), isinstance({}, OrderedDict), list(OrderedDict.fromkeys('cab')))
print(list(OrderedDict({3: 'c', 1: 'a', 2: 'b'}).items()), list(OrderedDict([(9, 0), (1, 0)])))
big = OrderedDict()
for i in range(100, 0, -1):
    big[i] = None
for i in range(100, 0, -3):
    del big[i]
print(len(big), list(big)[:5], list(big)[-3:])
try:
    big.move_to_end(1000)
except KeyError as e:
    print('KeyError', e.args)
empty = OrderedDict()
try:
    empty.popitem()
except KeyError:
    print('KeyError')
