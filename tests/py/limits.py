# Running out of Python stack or heap is an exception the program can catch and then
# go on: deep recursion ends in RuntimeError, an allocation too large for the heap in
# MemoryError, and both leave the VM fully usable.


def depth(n):
    return depth(n + 1)


for attempt in (1, 2):
    try:
        depth(0)
    except RuntimeError as e:
        print("recursion stopped:", e.args[0] in ("maximum recursion depth exceeded", "pystack exhausted"))


def countdown(n):
    return 0 if n == 0 else 1 + countdown(n - 1)


print("moderate recursion still works:", countdown(20))

for attempt in (1, 2):
    try:
        huge = 2 ** 100000000
    except MemoryError:
        print("out of memory, caught")

small = 2 ** 100
print("allocation works again:", small)
