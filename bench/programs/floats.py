# Float arithmetic in a loop. Every value stays a multiple of 0.5 below 2**13, so
# single- and double-precision floats compute the same exact results.
def run(n):
    x = 0.5
    acc = 0.0
    for i in range(n):
        x = (x * 3.0 + 0.5) % 61.5
        acc = acc + x / 2.0
        if acc >= 4096.0:
            acc = acc - 4096.0
    return acc + x


print(run(12000000))
