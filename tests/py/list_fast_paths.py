# Lists sorted, indexed and sliced by the in-place paths, with results CPython shares:
# equal small ints are one value, equal strs print alike, the floats here are distinct.
def lcg(n, seed, mod):
    out = []
    for _ in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        out.append(seed % mod - mod // 2)
    return out

for n, mod in [(0, 5), (1, 5), (2, 5), (13, 3), (200, 7), (1000, 1000000), (3000, 50)]:
    v = lcg(n, n + mod, mod)
    a = v[:]
    a.sort()
    d = v[:]
    d.sort(reverse=True)
    print(n, a[:5], d[:5], a == sorted(v), d == a[::-1], all(a[i] <= a[i + 1] for i in range(len(a) - 1)))
# Already ordered, reversed, constant and organ-pipe inputs.
print(sorted(range(300)) == list(range(300)), sorted(range(300, 0, -1))[:3], sorted([4] * 50) == [4] * 50)
pipe = list(range(100)) + list(range(100, 0, -1))
print(sorted(pipe)[:6], sorted(pipe, reverse=True)[:6])
print(sorted([2 ** 30 - 1, -(2 ** 30), 0, -1, 1, 2 ** 29]), sorted([True, 2, False, -1]))
print(sorted([2.5, -1.0, 1e10, -3.75, 0.5, float('inf'), -float('inf')]))
print(sorted([2.5, -1.0, 1e10, 0.5], reverse=True), sorted([1, 2.5, -3, 0.25, False]))
words = 'the quick brown fox jumps over the lazy dog the end'.split()
print(sorted(words), sorted(words, reverse=True))
print(sorted(['b', 'a' * 3, 'a', '', 'ab', 'B', 'é', 'aa'] + [w.upper() for w in words]))
unique = sorted(set(words))
print(sorted(unique, key=lambda w: w[-1] + w), sorted(unique, key=lambda w: -len(w) * 100 + ord(w[0])))

l = [10, 20, 30, 40, 50]
print(l[0], l[4], l[-1], l[-5], l[True], l[False])
for bad in [5, -6, 2 ** 29, -(2 ** 30)]:
    try:
        l[bad]
    except IndexError:
        print('IndexError', bad)
try:
    l['a']
except TypeError:
    print('TypeError')
print(l[::-1], l[::2], l[::-2], l[4:0:-2], l[::10 ** 9], l[::-(10 ** 9)], l[1:1:-1], l[0:5:-1])
