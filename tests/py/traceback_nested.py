# exit: 1
# Tracebacks name the file, line and function of every frame an exception passes
# through: functions, nested functions, methods, lambdas, comprehensions, code run
# by exec, and a re-raise; the uncaught one ends the program with exit status 1.
import traceback


class Box:
    def method(self, n):
        return helper(n)

    @staticmethod
    def static(n):
        return [1 // x for x in range(n, -1, -1)]


def helper(n):
    def inner():
        return {}[n]
    return inner()


def show(fn):
    try:
        fn()
    except Exception as e:
        traceback.print_exception(e)


show(lambda: Box().method('k'))
show(lambda: Box.static(1))
show(lambda: exec('def f():\n    raise ValueError()\nf()'))


def reraise():
    try:
        helper(1)
    except KeyError:
        raise


show(reraise)


def no_args():
    raise IndexError


show(no_args)
print(str(IndexError()) == '', repr(IndexError()))


def outer():
    middle()


def middle():
    x = 1
    raise RuntimeError('uncaught %d' % x)


print('before')
outer()
print('not reached')
