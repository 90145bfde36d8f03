# Function calls with positional, default and keyword arguments.
def add(a, b, c=1):
    return a + b + c


def kw(x, *, scale=2):
    return x * scale


def run(n):
    total = 0
    for i in range(n):
        total = add(total, i) & 0xFFFFFF
        total = kw(total, scale=1) + add(i, 2, c=3)
    return total & 0xFFFFFF


print(run(9000000))
