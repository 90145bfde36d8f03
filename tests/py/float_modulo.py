# float % and // and divmod with the remainder's sign rule: values exact in single
# precision, so the results print as CPython prints them.
inf = float('inf')
nan = float('nan')
cases = [(-7.5, 2), (7.5, -2), (7.5, 2), (-7.5, -2), (-0.0, 5), (0.0, -5), (6.0, 1.5), (-6.0, 1.5),
         (5.0, -0.5), (3.0, 1e30), (-3.0, 1e30), (5.0, inf), (-5.0, inf), (5.0, -inf), (-5.0, -inf),
         (0.75, 0.125), (-0.75, 0.25), (61.25, -61.5)]
for x, y in cases:
    print(x, y, x % y, x // y, divmod(x, y))
# Long quotients and the subnormal range, printed as whole multiples of a unit.
scaled = [(2.0 ** 40, 3.0, 0), (-(2.0 ** 40), 7.0, 0), (2.0 ** 100, -3 * 2.0 ** 70, -70),
          (2.0 ** -130, 3 * 2.0 ** -134, 134), (-(2.0 ** -130), 3 * 2.0 ** -134, 134),
          (2.0 ** -100, 2.0 ** -120, 120), (1.5 * 2.0 ** -120, -(2.0 ** -126), 126), (1000 * 2.0 ** -145, -13 * 2.0 ** -145, 145)]
for x, y, shift in scaled:
    # Scaled in steps of at most 2**60: a single float does not reach 2**149.
    r = x % y
    while shift > 60:
        r *= 2.0 ** 60
        shift -= 60
    r *= 2.0 ** shift
    print(int(r), (x - x % y) / y == x // y)
for x, y in [(inf, 2.0), (nan, 2.0), (2.0, nan), (-inf, 3.0)]:
    print(x % y, divmod(x, y))
r = 0.0
for i in range(200):
    r = (r * 3.0 + 0.5) % 61.5
print(r)
acc = 10.0
acc %= -3.0
print(acc)
for bad in [(5.0, 0.0), (5.0, -0.0), (5.0, 0), (-1.5, False)]:
    try:
        bad[0] % bad[1]
    except ZeroDivisionError:
        print('ZeroDivisionError')
