# The errno module's numbers and names, OSError's errno texts, and the traceback
# module printing an exception the way an uncaught one is printed.
import errno
import traceback

print(errno.ENOENT, errno.EIO, errno.EINVAL, errno.ENOTCONN, errno.ETIMEDOUT)
print(errno.errorcode[errno.EBADF], errno.errorcode[2], len(errno.errorcode))

for args in ((2,), (2, "missing.txt"), (9,), (1000,)):
    e = OSError(*args)
    print(repr(e.errno), repr(e.strerror), e)


def fail():
    raise ValueError("in fail")


def call():
    fail()


try:
    call()
except ValueError as e:
    caught = e

text = traceback.format_exception(caught)
print(len(text))
print(text[0], end="")
traceback.print_exception(caught, limit=1)
traceback.print_exception(caught, limit=-1)
traceback.print_exception(caught, tb=None)

try:
    try:
        raise KeyError("first")
    except KeyError:
        call()
except ValueError as e:
    chained = e

traceback.print_exception(chained)
traceback.print_exception(chained, chain=False)

try:
    traceback.format_exception(5)
except TypeError as e:
    print(e)
