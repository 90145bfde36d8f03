# List append, index, slice, sort and comprehension.
def run(n):
    data = []
    for i in range(n):
        data.append((i * 7919) % 10007)
    data.sort()
    evens = [x for x in data if x % 2 == 0]
    total = 0
    for k in range(0, len(evens), 3):
        total += evens[k]
    rev = data[::-1]
    return total + rev[0] + len(evens)


print(run(4000000))
