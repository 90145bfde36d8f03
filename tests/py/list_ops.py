# Lists: indexing, slicing, slice assignment and deletion, the methods, operators and
# printing. The output is the same under CPython.
l = [10, 20, 30, 40, 50]
print(l[0], l[-1], l[-5], len(l), bool(l), bool([]))
print(l[1:3], l[:2], l[3:], l[-2:], l[:-2], l[10:], l[-10:2], l[3:1])
print(l[::2], l[1::2], l[::-1], l[::-2], l[3:0:-1], l[-1:-4:-1], l[0:4:3], l[4:0:-3])
print(l[::100], l[::-100], l[1:4:-1], [][::-1], [1][::-1])

# Slice assignment with step 1 grows, shrinks or keeps the list.
l = [1, 2, 3]
l[1:2] = [7, 8, 9]
print(l)
l[0:3] = (0,)
print(l)
l[2:2] = [5, 5]
print(l)
l[-1:] = []
print(l)
l[:] = [1, 2, 3, 4, 5, 6]
del l[1:3]
print(l)
del l[-2:]
print(l)
del l[:]
print(l, len(l))

# Methods.
l = [3, 1, 4, 1, 5]
l.append(9)
l.extend([2, 6])
l.extend((5, 3))
l.extend(range(2))
l.extend(x * 2 for x in (7, 8))
print(l)
print(l.count(1), l.count(5), l.count(99), l.index(1), l.index(1, 2), l.index(5, -6), l.index(3, 1, 10))
print(l.pop(), l.pop(0), l.pop(-2), l.pop(3), l)
l.insert(0, 'a')
l.insert(-1, 'b')
l.insert(100, 'c')
l.insert(-100, 'd')
l.insert(2, 'e')
print(l)
l.remove('b')
l.remove(1)
print(l)
l.reverse()
print(l)
c = l.copy()
c.append('z')
print(len(l), len(c), c[-1])
l.clear()
print(l, len(l))
l.append(1)
print(l)

# Operators.
print([1, 2] + [3], [1] * 3, 3 * [1, 2], [1, 2] * 0, [1] * -4, [] * 5)
a = [1]
b = a
a += [2, 3]
a += (4,)
a += 'xy'
print(a, b is a)
print([1, 2] == [1, 2], [1, 2] != [1, 3], [1, 2] == [1, 2, 3], [1] == (1,), [] == [])
print([] < [1], [1, 2] > [1], [1, 2] < [1, 3], [2] > [1, 9], [1, 2] <= [1, 2], [1, 2] >= [1, 3])
print([1, [2, 3]] == [1, [2, 3]], [[1], [2]] < [[1], [3]])
print(2 in [1, 2], 5 in [1, 2], 5 not in [1, 2], [1] in [[1], 2])

# Construction and printing.
print(list(), list((1, 2)), list('abc'), list(range(3)), list({'k': 1}))
print([None, True, 1.5, 'q', "it's", (1,), [], [[]]])
nested = [1, [2, [3, [4]]]]
print(nested, str(nested), repr([]))

# Iteration sees items appended meanwhile.
l = [1, 2]
for x in l:
    if x < 5:
        l.append(x + 2)
print(l)

# A list of 200 items through the same paths.
big = list(range(200))
big[50:150] = []
print(len(big), big[48:53], sum(big))
big[10:10] = list(range(1000, 1100))
print(len(big), big[9:12], big[-3:])
while len(big) > 3:
    big.pop()
print(big)
