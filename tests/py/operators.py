# Operator dispatch on small ints, unpacking and membership.
print(7 // -2, 7 % -2, -7 // 2, -7 % 2, 2 ** -1, 2 ** 10, 1 / 4)
print(1 << 29, -1 >> 100, 6 & 3, 6 | 3, 6 ^ 3, ~5, -(5), abs(-5))
for bad in ('1 << -1', '1 >> -1'):
    try:
        eval(bad)
    except ValueError as e:
        print('ValueError:', e)
for bad in ('1 // 0', '1 % 0', '1 / 0', 'divmod(1, 0)'):
    try:
        eval(bad)
    except ZeroDivisionError as e:
        print('ZeroDivisionError:', e)
try:
    1 + 'a'
except TypeError as e:
    print('TypeError:', e)
try:
    1 < 'a'
except TypeError as e:
    print('TypeError:', e)
x = 5
x += 3
x -= 1
x *= 2
print(x, 3 <= 3, 2 >= 3, 1 == 1.0, 2 in [1, 2], 3 not in [1, 2], None is None)
a, b = [1, 2]
c, *d, e = (1, 2, 3, 4)
print(a, b, c, d, e)
try:
    a, b = [1, 2, 3]
except ValueError as err:
    print('ValueError:', err)
try:
    a, b, c = (1, 2)
except ValueError as err:
    print('ValueError:', err)
try:
    undefined_name
except NameError as err:
    print('NameError:', err)
try:
    (1).nope
except AttributeError as err:
    print('AttributeError:', err)
