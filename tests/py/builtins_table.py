# Every built-in function on its main path and with its error, as a table:
# each row is a label and a call; the result or the exception is printed.


class Thing:
    cls_attr = 'c'

    def method(self):
        return 'm'


class Raising:
    @property
    def bad(self):
        raise KeyError('from getter')


thing = Thing()


def run(label, fn):
    try:
        print(label, '->', repr(fn()))
    except Exception as e:
        print(label, '->', type(e).__name__ + ':', e)


cases = [
    ('abs int', lambda: abs(-7)),
    ('abs float', lambda: abs(-2.5)),
    ('abs str', lambda: abs('x')),
    ('all', lambda: (all([1, 2]), all(x > 0 for x in [1, 0]), all(()))),
    ('all non-iterable', lambda: all(5)),
    ('any', lambda: (any([]), any(iter([0, 0, 3])))),
    ('any non-iterable', lambda: any(None)),
    ('bin', lambda: (bin(10), bin(-10), bin(2 ** 40))),
    ('bin float', lambda: bin(1.5)),
    ('callable', lambda: (callable(Thing), callable(thing), callable(thing.method), callable(None))),
    ('compile eval', lambda: eval(compile('6 * 7', '<e>', 'eval'))),
    ('compile bad mode', lambda: compile('1', '<e>', 'run')),
    ('chr', lambda: (chr(0), chr(97), chr(0x10FFFF) == '\U0010ffff')),
    ('chr negative', lambda: chr(-1)),
    ('chr str', lambda: chr('a')),
    ('delattr', lambda: (setattr(thing, 'extra', 1), delattr(thing, 'extra'), hasattr(thing, 'extra'))),
    ('delattr missing', lambda: delattr(thing, 'extra')),
    ('dir', lambda: [n for n in dir(thing) if not n.startswith('__')]),
    ('divmod', lambda: (divmod(17, 5), divmod(-17, 5), divmod(7.5, 2))),
    ('divmod zero', lambda: divmod(1, 0)),
    ('eval', lambda: eval('a + b', {'a': 1, 'b': 2})),
    ('eval locals', lambda: eval('a + b', {'a': 1}, {'b': 5})),
    ('eval bad globals', lambda: eval('1', 5)),
    ('eval syntax', lambda: eval('1 +')),
    ('exec', lambda: exec('q = 1')),
    ('getattr', lambda: (getattr(thing, 'cls_attr'), getattr(thing, 'method')())),
    ('getattr missing', lambda: getattr(thing, 'nope')),
    ('getattr getter raises', lambda: getattr(Raising(), 'bad', 'default')),
    ('getattr name', lambda: getattr(thing, 5)),
    ('setattr', lambda: (setattr(thing, 'v', 3), thing.v)),
    ('setattr name', lambda: setattr(thing, 1, 2)),
    ('setattr int', lambda: setattr(5, 'real', 2)),
    ('hasattr', lambda: (hasattr(thing, 'method'), hasattr(Thing, 'cls_attr'), hasattr(thing, 'no'))),
    ('hash', lambda: (hash(5), hash(True), hash('ab') == hash('a' + 'b'), hash((1, 2)) == hash((1, 2)))),
    ('hash list', lambda: hash([1])),
    ('hex', lambda: (hex(0), hex(2 ** 32), hex(-1))),
    ('hex float', lambda: hex(1.0)),
    ('id', lambda: (id(thing) == id(thing), id([]) == id(thing))),
    ('isinstance', lambda: (isinstance(thing, Thing), isinstance(1, (str, int)), isinstance(thing, (int, str)))),
    ('isinstance bad', lambda: isinstance(1, 2)),
    ('issubclass', lambda: (issubclass(KeyError, Exception), issubclass(Thing, object), issubclass(int, (str,)))),
    ('issubclass bad', lambda: issubclass(1, int)),
    ('iter', lambda: list(iter((1, 2)))),
    ('iter int', lambda: iter(5)),
    ('len', lambda: (len('héllo'), len(b'ab'), len({1: 2}), len(range(10)))),
    ('len int', lambda: len(5)),
    ('max', lambda: (max(3, 7, 5), max('abc'), max([1, 3, 2], key=lambda v: -v), max([], default=None))),
    ('max empty', lambda: max([])),
    ('max one int', lambda: max(5)),
    ('min', lambda: (min(4, 2, 8), min('zy'), min((2, 'b'), (2, 'a')), min(1, 1.0))),
    ('min mixed', lambda: min(1, 'a')),
    ('next', lambda: next(iter('ab'))),
    ('next list', lambda: next([1])),
    ('oct', lambda: (oct(8), oct(-8), oct(0))),
    ('oct str', lambda: oct('8')),
    ('ord', lambda: (ord('€'), ord(b'A'), ord('\x00'))),
    ('ord empty', lambda: ord('')),
    ('pow', lambda: (pow(3, 4), pow(2.0, 0.5) > 1.41, pow(-8, 2), pow(2, 100))),
    ('pow zero', lambda: pow(0, -1)),
    ('print', lambda: print('x', 1, None, sep='|', end='!\n')),
    ('print file', lambda: print('x', file=5)),
    ('print flush', lambda: print('flushed', flush=True)),
    ('repr', lambda: (repr(None), repr('it\'s'), repr(b'\x00'), repr(1.5), repr((1,)))),
    ('round', lambda: (round(0.5), round(1.5), round(-0.5), round(2.675, 2), round(5, -1), round(15, -1), round(-25, -1))),
    ('round str', lambda: round('1')),
    ('sorted', lambda: (sorted([3, 1, 2]), sorted('cab', reverse=True), sorted([-3, 1, 2], key=abs))),
    ('sorted mixed', lambda: sorted([1, 'a'])),
    ('sum', lambda: (sum([]), sum(range(101)), sum([0.5, 0.25]), sum([[1], [2]], []))),
    ('sum str', lambda: sum([1, 'a'])),
]

for label, fn in cases:
    run(label, fn)

# globals and locals are the current dicts; locals at module level is globals.
print(globals() is locals(), 'cases' in globals())

exec('made_by_exec = 7')
print(made_by_exec)

# dir without an argument lists the current locals.
print('thing' in dir(), 'made_by_exec' in dir())

# help prints an object's type and, for a class, its own entries.


class Plain:
    tag = 'x'


help(Plain)
help(7)
