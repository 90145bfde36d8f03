# Nested loops over small integers.
def run(n):
    acc = 0
    i = 0
    while i < n:
        j = 0
        while j < 50:
            acc = (acc + i * j) % 1000003
            j += 1
        i += 1
    return acc


print(run(600000))
