# dict: construction, lookup and the methods, views, equality and `|`. Entries are
# shown sorted or one at a time (slot order is the hash table's own), so the output is
# the same under CPython.
def show(d):
    return sorted(d.items())

d = {'a': 1, 'b': 2}
print(d['a'], d.get('b'), d.get('z'), d.get('z', 0), len(d), bool(d), bool({}), 'a' in d, 'z' in d, 'z' not in d)
d['c'] = 3
d['a'] = 10
del d['b']
print(show(d), len(d))
print(d.setdefault('c', 99), d.setdefault('n'), d.setdefault('m', 5), show(d))
print(d.pop('m'), d.pop('gone', 'default'), show(d))
one = {'k': 'v'}
print(one.popitem(), one, {1: 2}, {(1, 2): [3]}, {'q': {'r': None}})
print(show(dict([(1, 2), (3, 4)])), show(dict(a=1, b=2)), show(dict({'x': 1}, y=2)), show(dict([('x', 1)], x=9)))
print(show(dict([['a', 0], ('b', 1)])), show(dict.fromkeys([1, 2])), show(dict.fromkeys('xy', 0)), dict())
u = {1: 'one'}
u.update({2: 'two'})
u.update([(3, 'three')], four=4)
u.update(five=5)
u.update()
u.update(u)
print(show({k: v for k, v in u.items() if isinstance(k, int)}), u['four'], u['five'])
c = u.copy()
c[1] = 'uno'
print(u[1], c[1], len(c) == len(u))
c.clear()
print(c, len(u))

print({1: 2} | {3: 4} == {1: 2, 3: 4}, show({1: 2, 3: 4} | {3: 5}), show({1: 1} | dict([(2, 2)])))
x = {1: 1}
alias = x
x |= {2: 2}
x |= [(3, 3)]
print(show(x), alias is x)
print({1: 2} == {1: 2}, {1: 2} == {1: 3}, {1: 2} == {2: 2}, {1: 2} != {1: 2, 3: 4}, {} == {}, {1: 2} == [1])

v = {'p': 1, 'q': 2}
print(sorted(v.keys()), sorted(v.values()), sorted(v.items()), len(v.keys()), len(v.items()), bool({}.values()))
print('p' in v.keys(), 'z' in v.keys(), 2 in v.values(), ('q', 2) in v.items(), ('q', 3) in v.items())
keys = v.keys()
v['r'] = 3
print(sorted(keys), len(keys))
print(sorted(k for k in v), sorted(list(v)))
print({'one': 1}.keys(), {'one': 1}.values(), {'one': 1}.items())

def err(f):
    try:
        f()
    except KeyError as e:
        print('KeyError', e.args)
err(lambda: {}['missing'])
err(lambda: {1: 2}.pop(3))
err(lambda: {(1, 2): 0}[(1, 3)])
def delete():
    e = {}
    del e[5]
err(delete)

big = {}
for i in range(300):
    big[i] = i * i
for i in range(0, 300, 2):
    del big[i]
print(len(big), big[299], 298 in big, sum(big.values()), min(big), max(big))
print(sorted(dict.fromkeys(range(40), 1).items())[-2:])
