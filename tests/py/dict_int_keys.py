# Small-int keys among other small ints, qstrs, equal floats and bools, deleted slots and
# chains that wrap round the table: lookups, adds and updates find what the general
# comparison would.
d = {}
for i in range(-300, 700, 3):
    d[i] = i * 2
print(len(d), d[-300], d[0], d[699 - 699 % 3], d.get(1), d.get(-1, "none"))
for i in range(-300, 700, 9):
    del d[i]
print(len(d), -300 in d, -297 in d, d.get(-291))
for i in range(-300, 700, 18):
    d[i] = "back"
print(len(d), d[-300], d.get(-282), sum(1 for v in d.values() if v == "back"))

# A float key equal to an int is the same key; so is a bool.
m = {5.0: "float", True: "bool", "x": "str", 7: "int"}
print(m[5], m[1], m.get(0), m[7], len(m))
m[5] = "int five"
m[1] = "int one"
print(sorted((repr(k), v) for k, v in m.items()))
print(m.get(5.0), m.get(True))

# Keys that collide in a small table and wrap round its end.
w = {}
n = 0
for k in (7, 14, 21, 28, 6, 13, 20, 27, 34, 41):
    w[k] = n
    n += 1
del w[21]
del w[6]
w[48] = "new"
w[6] = "again"
print(sorted(w.items(), key=lambda kv: kv[0]))
print([w.get(k) for k in (7, 14, 21, 28, 6, 13, 20, 27, 34, 41, 48, 55)])

# Updating in place keeps one entry per key.
c = {}
for i in range(5000):
    c[i % 97] = c.get(i % 97, 0) + 1
print(len(c), sum(c.values()), c[0], c[96])

# The table's slot order (its iteration order) is the one the general probe gives.
print(list(w))
print(list(d)[:24])
