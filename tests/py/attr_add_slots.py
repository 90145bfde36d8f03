# New instance attributes and globals land in the slots the general probe would pick:
# the first deleted slot on the way, else the empty one. The printed orders are the
# member tables' slot orders.
class Bag:
    pass


b = Bag()
names = ["a%d" % i for i in range(12)]
for n in names:
    setattr(b, n, len(n))
print(list(b.__dict__))
for n in names[::3]:
    delattr(b, n)
print(list(b.__dict__))
for n in ["z1", "a0", "z2", "a6", "z3", "q", "r", "s"]:
    setattr(b, n, 1)
print(list(b.__dict__))
print(len(b.__dict__), b.a0, b.z3)

x = 1
y = 2
z = 3
del y
w = 4
y = 5
v = 6
print([k for k in globals() if k in "xyzwv"])
