# Arrays too large for the board's memory raise MemoryError (never crash), and the
# program goes on.
import array


def outcome(make):
    try:
        make()
        return "made"
    except MemoryError:
        return "MemoryError"
    except OverflowError:
        return "OverflowError"


print(outcome(lambda: array.array('q', range(2**29))))
print(outcome(lambda: array.array('i', [1, 2]) * 2**30))
print(outcome(lambda: bytearray(2**30)))
print(outcome(lambda: bytearray(b'ab') * 2**29))
a = array.array('q', range(4))
print(len(a), a[3])
