# Sizes past what the heap or the length word can hold: repetition and concatenation
# raise MemoryError or OverflowError and leave the program running.
def check(f):
    try:
        r = f()
        print('ok', len(r))
    except (MemoryError, OverflowError) as e:
        print(type(e).__name__, e.args)

check(lambda: [0] * (2**30 - 1))
check(lambda: [0] * 2**30)
check(lambda: [1, 2] * 2**29)
check(lambda: [0] * 2**26)
check(lambda: (0,) * (2**30 - 1))
check(lambda: (1, 2, 3) * 2**29)
check(lambda: 2**29 * [1, 2, 3])
check(lambda: [0] * 10**10)
check(lambda: (0,) * 2**31)
big = [0] * 1000
check(lambda: big * 2**20)
check(lambda: [0] * 0)
check(lambda: [0] * -2**30)
print(len([[0] * 100] * 100), sum([1] * 1000))
