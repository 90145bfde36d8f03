# list.sort and sorted() with unique keys, where an unstable sort gives the same
# result as any other: ascending, descending, with key functions, over many kinds of
# input. The output is the same under CPython.
def lcg_values(n, seed):
    out = []
    x = seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2147483648
        out.append(x)
    return out

values = lcg_values(300, 7)
assert len(set(values)) == len(values)
asc = sorted(values)
print(asc[:4], asc[-2:], all(asc[i] < asc[i + 1] for i in range(len(asc) - 1)))
desc = sorted(values, reverse=True)
print(desc == asc[::-1])
l = values[:]
l.sort()
print(l == asc)
l.sort(reverse=True)
print(l == desc)
l.sort(key=lambda v: -v)
print(l == desc)
l.sort(key=lambda v: v % 1000003, reverse=True)
print(l[:3])

print(sorted([3, 1, 2]), sorted([3, 1, 2], reverse=True), sorted([]), sorted([5]))
print(sorted((9, -1, 4)), sorted(range(5, 0, -1)), sorted({3: 'c', 1: 'a', 2: 'b'}))
print(sorted('hello world'.split()), sorted(['b', 'a', 'c'], reverse=True))
print(sorted([(2, 'b'), (1, 'z'), (3, 'a')]), sorted([(2, 'b'), (1, 'z'), (3, 'a')], key=lambda p: p[1]))
print(sorted([-3, 1, -2, 4], key=abs), sorted([1.5, -0.5, 0.25]), sorted([True, False]))
words = ['pear', 'fig', 'banana', 'kiwis', 'ab']
print(sorted(words, key=len), sorted(words, key=len, reverse=True))
already = list(range(50))
already.sort()
print(already == list(range(50)))
back = list(range(50, 0, -1))
back.sort()
print(back == list(range(1, 51)))
two = [2, 1]
two.sort()
print(two, [1, 2].sort())
