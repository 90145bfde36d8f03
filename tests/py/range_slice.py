# range and slice objects: construction, printing, length, indexing, slicing,
# iteration, equality and slice.indices, including values at the limits of small ints
# and of the machine word. The output is the same under CPython.
print(range(5), range(1, 5), range(1, 5, 2), range(5, 1, -1), range(0))
print(list(range(5)), list(range(2, 8, 3)), list(range(10, 0, -3)), list(range(3, 3)), list(range(3, 1)))
print(len(range(10)), len(range(10, 0, -3)), len(range(0, 10, 3)), len(range(5, 10, -1)), len(range(-5)))
print(range(0, 10, 2)[-1], range(0, 10, 2)[0], range(10, 0, -2)[1], range(3)[-3])
print(range(10)[2:8:2], range(10)[2:8:2] == range(2, 8, 2), range(10)[::-1], range(0, 10, 3)[::-1])
print(range(10)[5:1:-2], range(10)[20:30], range(10)[-3:], range(1, 20, 4)[1:3])
print(range(3) == range(3), range(0) == range(4, 2), range(1, 2, 5) == range(1, 9, 7), range(3) == range(1, 3))
print(range(2, 9, 3).start, range(2, 9, 3).stop, range(2, 9, 3).step, range(4).start, range(4).step)
print(3 in range(5), 5 in range(5), 4 in range(0, 10, 2), 3 in range(0, 10, 2))
print(bool(range(0)), bool(range(1)), sum(range(101)), tuple(range(-3, 3)))
it = iter(range(2))
print(next(it), next(it), list(it))

# Values beyond the small-int range come out as ints; iteration ends at the word's edge.
print(list(range(2**30 - 2, 2**30 + 2)), len(range(2**30 - 2, 2**30 + 2)))
print(list(range(2**31 - 3, 2**31 - 1)), list(range(2**31 - 5, 2**31 - 1, 3)))
print(list(range(-2**31, -2**31 + 10, 7)), list(range(-2**31 + 2, -2**31, -1)))
print(list(range(2**31 - 2, -2**31, -2**30)), len(range(-2**31, 2**31 - 1)))
print(range(2**31 - 5, 2**31 - 1, 3)[-1], range(-2**31, 0, 2**30)[1])
print(range(-2**30, 2**30, 2**29), list(range(-2**30, 2**30, 2**29)))

print(slice(3), slice(1, 5), slice(1, 5, 2), slice(None, None, -1), slice('a', [1], None))
s = slice(1, 5, 2)
print(s.start, s.stop, s.step, slice(4).start, slice(4).stop)
print(slice(1, 5, 2).indices(3), slice(None, None, -1).indices(4), slice(-10, 10).indices(5))
print(slice(None).indices(0), slice(None, None, -1).indices(0), slice(-1, -10, -1).indices(5))
print(slice(2, None, -2).indices(10), slice(100, -100, -3).indices(7), slice(-2, None).indices(3))
l = list(range(10))
print(l[slice(2, 6)], l[slice(None, None, 3)], l[slice(-3, None)])
