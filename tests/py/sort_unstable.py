# The sort as specified: quicksort with the last item as pivot, the key called for
# every comparison, equal keys not kept in order, and reverse=True also reversing the
# placement of equal keys (it is not the ascending result read backwards).
pairs = [(2, 'a'), (1, 'b'), (2, 'c'), (1, 'd'), (3, 'e'), (2, 'f'), (1, 'g')]
l = pairs[:]
l.sort(key=lambda p: p[0])
print(l)
l = pairs[:]
l.sort(key=lambda p: p[0], reverse=True)
print(l)
print(sorted(pairs, key=lambda p: p[0], reverse=True) == sorted(pairs, key=lambda p: p[0])[::-1])

calls = []
def key(v):
    calls.append(v)
    return v
l = [5, 3, 8, 1, 9, 2]
l.sort(key=key)
print(l, len(calls))
calls.clear()
l.sort(key=key, reverse=True)
print(l, len(calls))
calls.clear()
[7].sort(key=key)
[].sort(key=key)
print(len(calls))
