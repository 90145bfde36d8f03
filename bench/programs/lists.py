# List append, index, slice, sort and comprehension, on lists that fit the board's RAM.
def one_round(seed, size):
    data = []
    for i in range(size):
        data.append((i * 7919 + seed) % 10007)
    data.sort()
    evens = [x for x in data if x % 2 == 0]
    total = 0
    for k in range(0, len(evens), 3):
        total += evens[k]
    rev = data[::-1]
    return total + rev[0] + len(evens)


def run(rounds):
    total = 0
    for r in range(rounds):
        total = (total + one_round(r, 5000)) & 0xFFFFFFF
    return total


print(run(2400))
