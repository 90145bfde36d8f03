from plovi import const
N = const(1 << 4)
_M = const(N * 2)
x = [i * j for i in range(N) for j in range(_M) if i != j]
d = {k: v for k, v in zip(a, b)}
s = {c for c in "text"}
g = (t for t in x)
y = a if b else c
z = 1 < w <= 3 != q
s = f"{x!r:>{10}} and {y}" '{' "}"
b = b'\x00bytes' + bytes(3)
t = (1, 2.5, -3j, None, ..., True)
v = obj.attr[1:2:3].m(*args, key=val, **more)
a, *rest = y := [1, 2, 3]
