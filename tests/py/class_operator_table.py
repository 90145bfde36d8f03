# Every operator reaches its special method on a run-time class: the plain form, the
# reflected form when the left operand does not answer, the in-place form, and the
# in-place fallback to the plain form when only that is defined.

# (operator text, plain name, reflected name, in-place name)
binary = [
    ('|', '__or__', '__ror__', '__ior__'),
    ('^', '__xor__', '__rxor__', '__ixor__'),
    ('&', '__and__', '__rand__', '__iand__'),
    ('<<', '__lshift__', '__rlshift__', '__ilshift__'),
    ('>>', '__rshift__', '__rrshift__', '__irshift__'),
    ('+', '__add__', '__radd__', '__iadd__'),
    ('-', '__sub__', '__rsub__', '__isub__'),
    ('*', '__mul__', '__rmul__', '__imul__'),
    ('@', '__matmul__', '__rmatmul__', '__imatmul__'),
    ('//', '__floordiv__', '__rfloordiv__', '__ifloordiv__'),
    ('/', '__truediv__', '__rtruediv__', '__itruediv__'),
    ('%', '__mod__', '__rmod__', '__imod__'),
    ('**', '__pow__', '__rpow__', '__ipow__'),
]


def answer(name):
    # Each method reports its own name and the other operand.
    return lambda self, other: (name, other)


every = {}
for _, plain, reflected, inplace in binary:
    for name in (plain, reflected, inplace):
        every[name] = answer(name)
for name in ('__lt__', '__gt__', '__le__', '__ge__', '__eq__', '__ne__', '__divmod__'):
    every[name] = answer(name)
for name in ('__pos__', '__neg__', '__invert__', '__abs__'):
    every[name] = (lambda n: lambda self: n)(name)
Full = type('Full', (), every)

# Only the plain forms: in-place operators fall back to them.
PlainOnly = type('PlainOnly', (), {plain: answer(plain) for _, plain, _, _ in binary})


class Refuses:
    # Declines every plain operation so the right operand's reflected method is asked.
    pass


for _, plain, _, _ in binary:
    setattr(Refuses, plain, lambda self, other: NotImplemented)

f, p, r = Full(), PlainOnly(), Refuses()
for op, plain, reflected, inplace in binary:
    x = f
    exec('x ' + op + '= 7')
    y = p
    exec('y ' + op + '= 8')
    print(op, eval('f ' + op + ' 1'), eval('2 ' + op + ' f')[0], eval('r ' + op + ' f')[0], x, y)

print(f < 1, f > 1, f <= 1, f >= 1, f == 1, f != 1)
print(+f, -f, ~f, abs(f), divmod(f, 3), pow(f, 2))

# When the left operand declines and the right has no reflected method, the operation
# is unsupported.
try:
    r - r
except TypeError:
    print('TypeError')
