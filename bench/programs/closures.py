# Closures created and called in a loop; cells read and written.
def counter():
    count = 0

    def step(k):
        nonlocal count
        count += k
        return count

    return step


def run(n):
    total = 0
    for i in range(n):
        c = counter()
        c(i)
        total = (total + c(3)) & 0xFFFFFFF
    return total


print(run(6000000))
