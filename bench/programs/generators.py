# Generator functions, yield from and generator expressions.
def count_up(n):
    i = 0
    while i < n:
        yield i
        i += 1


def pairs(n):
    yield from count_up(n)
    yield from count_up(n // 2)


def run(n):
    total = 0
    for x in pairs(n):
        total = (total + x) & 0xFFFFFF
    total += sum(x * 2 for x in count_up(n // 4))
    return total & 0xFFFFFF


print(run(6000000))
