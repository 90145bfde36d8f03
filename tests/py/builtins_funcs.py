# Built-in functions with behaviour of their own.

print(min(3, 1, 2), max([4, 9, 2]), min([3, -5, 4], key=abs), max(1, 1.0))
print(min([], default=7))
try:
    min([])
except ValueError as e:
    print('ValueError:', e)
print(round(2.5), round(3.5), round(-2.5), round(25, -1), round(35, -1), round(7, 2))
print(ord('a'), ord(chr(233)), chr(65))
try:
    ord('ab')
except TypeError as e:
    print('TypeError:', e)
try:
    chr(0x110000)
except ValueError as e:
    print('ValueError:', e)
print(pow(2, 10), pow(2, -1))
try:
    pow(2, 3, 5)
except NotImplementedError as e:
    print('NotImplementedError:', e)
try:
    sorted([2, 1], abs)
except TypeError as e:
    print('TypeError:', e)
print(hex(255), hex(-255), oct(8), bin(-5), bin(0))
print(sum([1, 2, 3]), sum([1, 2], 10), all([1, 0]), any([0, 2]), all([]))
print(divmod(7, -2), divmod(-7, 2), abs(-3), len([1, 2]), callable(len), callable(3))
print(1, 2, sep='', end='')
print()
print('a', 'b', sep='-')
it = iter([1, 2])
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print('StopIteration')
print(getattr(it, 'nope', 'default'), hasattr(it, '__next__'), hasattr(it, 'nope'))
print(isinstance(1, int), isinstance('s', (int, str)), issubclass(KeyError, LookupError))
print(repr('x'), repr([1, 'a']), eval('1 + 2'), id(None) == id(None))
g = {'v': 5}
exec('w = v * 2', g)
print(g['w'])
code = compile('def get():\n    return v\n', '<c>', 'exec')
first = {'v': 1}
second = {'v': 2}
exec(code, first)
exec(code, second)
print(first['get'](), second['get']())
