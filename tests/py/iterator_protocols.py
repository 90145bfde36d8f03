# Iteration through __getitem__ (which exceptions end it), reversed over a sequence
# protocol, the argument rules of enumerate/zip/map/filter/reversed, and items a
# zip step takes before another source runs out.
class Seq:
    def __init__(self, stop_with, n=3):
        self.stop_with = stop_with
        self.n = n

    def __getitem__(self, i):
        if i >= self.n:
            raise self.stop_with
        return i * 10

    def __len__(self):
        return self.n

print(list(Seq(IndexError)), list(Seq(StopIteration)), list(Seq(IndexError, 0)))
print(list(reversed(Seq(KeyError))), list(enumerate(Seq(IndexError), -1)))
for stop in (KeyError, ValueError('v')):
    try:
        list(Seq(stop))
    except Exception as e:
        print('raised', type(e).__name__, e)
# Only the exact classes end the iteration; a subclass of IndexError is raised.
class Gone(IndexError):
    pass
try:
    for x in Seq(Gone):
        print('item', x)
except Gone:
    print('raised Gone')
# An exception raised inside a step is not swallowed by the iterator.
def bad(x):
    if x == 10:
        raise IndexError('from map')
    return x
try:
    print(list(map(bad, Seq(IndexError))))
except IndexError as e:
    print('IndexError', e)
# A zip step that finds a later source empty has already consumed from earlier ones.
it = iter([1, 2, 3])
print(list(zip(it, [])), next(it))
it = iter('abc')
print(list(zip(it, [0])), list(it))
# Each iterator is its own iterator.
for obj in (enumerate([]), zip(), map(abs, []), filter(None, []), reversed(Seq(IndexError))):
    print(type(obj).__name__, iter(obj) is obj)
for thunk in (lambda: filter(None), lambda: filter(None, [], []), lambda: reversed(),
              lambda: reversed([], []), lambda: zip(a=[1]), lambda: enumerate(),
              lambda: enumerate([], start='x')):
    try:
        thunk()
        print('did not raise')
    except TypeError:
        print('TypeError')
print(list(enumerate(start=3, iterable='ab')), list(map(lambda a, b, c: a * b - c, [2, 3], [3, 2], [5, 5, 5])))
