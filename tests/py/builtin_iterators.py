# enumerate, zip, map, filter and reversed.
print(list(zip([1, 2], 'ab', [])))
print(list(zip([1, 2, 3], 'ab')))
print(list(zip()))
print(list(enumerate('ab', start=5)))
print(list(enumerate(iterable=[7])))
print(list(map(lambda a, b: a + b, [1, 2, 3], [10, 20])))
print(list(filter(None, [0, 1, '', 'a'])))
print(list(filter(lambda x: x > 1, range(4))))
print(list(reversed([1, 2, 3])), list(reversed('abc')), list(reversed(range(3))))
class R:
    def __reversed__(self):
        return iter([9, 8])
print(list(reversed(R())))
print(type(zip()).__name__, type(map(abs, [])).__name__)
try:
    map(abs)
except TypeError as e:
    print('TypeError')
try:
    list(map(lambda x: 1 // x, [1, 0]))
except ZeroDivisionError:
    print('ZeroDivisionError')
# Many steps, each allocating: the iterators' own records must survive collections.
z = list(zip(range(500), map(str, range(500)), enumerate('x' * 600)))
print(len(z), z[-1])
