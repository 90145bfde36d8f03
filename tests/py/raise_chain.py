# exit: 1
# raise, raise from, bare raise, the chained __context__ and __cause__, and how an
# uncaught chain prints: inner exception first, each with its traceback lines.


def check(e):
    ctx = e.__context__
    cause = e.__cause__
    print(e.__class__.__name__, e.args,
          None if ctx is None else ctx.__class__.__name__,
          None if cause is None else cause.__class__.__name__,
          e.__suppress_context__)


try:
    raise ValueError
except ValueError as e:
    print("a class is instantiated:", e.args, isinstance(e, ValueError))

try:
    try:
        raise KeyError("first")
    except KeyError:
        raise IndexError("second")
except IndexError as e:
    check(e)

try:
    raise IndexError("x") from KeyError("why")
except IndexError as e:
    check(e)

try:
    try:
        raise KeyError("hidden")
    except KeyError:
        raise IndexError("shown") from None
except IndexError as e:
    check(e)

try:
    try:
        raise KeyError("again")
    except KeyError:
        raise
except KeyError as e:
    check(e)

try:
    raise 42
except TypeError as e:
    print(e)

try:
    raise
except RuntimeError as e:
    print(e)

e = ValueError("kept")
try:
    raise e
except ValueError as caught:
    print(caught is e)


def inner():
    raise KeyError("inner problem")


def outer():
    try:
        inner()
    except KeyError:
        helper()


def helper():
    raise ValueError("while handling")


outer()
