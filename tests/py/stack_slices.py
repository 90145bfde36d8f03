# A slice read at once by the subscript of a list, tuple or array is built without a
# heap object; every result, error and traceback line must stay as with a real slice.
import traceback


def attempt(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__, e)


big = 2**40
seqs = [list(range(10)), tuple(range(10)), "abcdefghij", b"abcdefghij", bytearray(b"abcdefghij")]
for s in seqs:
    n = len(s)
    print(type(s).__name__, s[2:5], s[:3], s[7:], s[-3:], s[:-8], s[5:2], s[-100:100], s[n:])

# Steps.
s = seqs[0]
print(s[::2], s[::-1], s[8:2:-3], s[1:9:4], s[-1:-11:-1])
print("abcdef"[::1], b"abcdef"[1::1], (1, 2, 3)[::1], bytearray(b"abc")[1::1])

# Bounds that are not plain small ints.
print(seqs[1][True:3], seqs[2][None:None])
attempt("big bounds", lambda: seqs[0][-big:big])
attempt("big step", lambda: seqs[0][::-big])
attempt("step zero", lambda: seqs[0][::0])
attempt("float bound", lambda: seqs[0][1.5:])
attempt("str bound", lambda: seqs[2]["a":])


# Objects that receive the slice itself: it must be a real, lasting slice.
class Keeper:
    def __getitem__(self, index):
        self.kept = index
        return index


k = Keeper()
got = k[1:2]
other = k[3:4:5]
print(got, other, k.kept, got.start, got.stop, got.step, type(got).__name__)


class MyList(list):
    def __getitem__(self, index):
        return ("mine", list(self)[index])


m = MyList([1, 2, 3, 4])
print(m[1:3], m[0], list(m)[1:3])


# A str subclass that keeps the slices it is given: they stay intact after a collection.
import gc


class KeepStr(str):
    kept = []

    def __getitem__(self, index):
        KeepStr.kept.append(index)
        return str(self)[index]


ks = KeepStr("abcdefgh")
print(ks[1:3], ks[2:], b"bytes"[1:3], "text"[1:])
gc.collect()
print([(x.start, x.stop, x.step) for x in KeepStr.kept])

# The slice as a value, and slices in other places.
sl = slice(1, 3)
print(seqs[0][sl], seqs[2][sl])
x = seqs[0][:]
x[1:3] = ["a", "b", "c"]
del x[5:7]
print(x, x[1:4][::-1])
print([s[1:2] for s in seqs])

# A traceback line points at the subscript, in a function and in a try around it.


def cut(seq, a, b):
    r = seq[a:b]
    return r


attempt("in function", lambda: cut([1, 2, 3], 1, "x"))
try:
    v = seqs[0][
        ::0
    ]
except ValueError as e:
    print("caught", e)
try:
    cut([1, 2, 3], 0, 1.5)
except TypeError as e:
    traceback.print_exception(e)
