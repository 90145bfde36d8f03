# str as UTF-8 counted in code points, bytes, repr and the error cases; where the
# runtime's own rules differ from the reference language (messages, center, hex of
# nothing, mixing bytes with str buffers) the expectations follow the runtime's.
def check(src):
    try:
        print(src, '->', repr(eval(src)))
    except KeyError as e:
        print(src, '->', 'KeyError:', repr(e.args[0]))
    except Exception as e:
        print(src, '->', type(e).__name__ + ':', e)

for src in [
    # code points
    "'héllo'[1]", "len('héllo')", "'héllo'.find('l')", "'héllo'[-4:-2]", "'h€llo'.index('l')",
    "'a😀b'[1]", "'a😀b'[-1]", "len('a😀b')", "list('é€😀')", "'é€😀'.count('')", "'xéyé'.rfind('é')",
    "'é'.center(5)", "'é'.replace('', '-')", "'aé'.strip('©')", "'éaé'.strip('é')", "'%3s|' % 'é'",
    "'%.1s|' % 'éa'", "'{:^5}'.format('é')", "'{:.2}|'.format('éàü')", "'ÉA'.lower()", "'é'.isalpha()",
    # repr
    "\"a'b\"", "'a\\'b\"'", "'\\x7f'", "'\\u2028'", "'\\xa0\\xad\\xe9'", "'\\U0001ffff'", "'\\U0001f600'",
    "b'\\xff'", "b'a\\'\"'", "b'\\x00\\t\\n\\r\\x7f\\x80'", "str(b'ab')",
    # the rules of this runtime
    "'ab'.center(5)", "'abc'[::2]", "b'abc'[::-1]", "b''.hex()", "b'\\x01\\xab'.hex()", "b'ab'.hex('-:')",
    "bytes.fromhex('01 ab\\tFF')", "bytes.fromhex('1')", "bytes.fromhex('0g')", "b'ab' + 'c'",
    "'a' + b'b'", "b'a' in 'abc'", "'a' in b'abc'", "'abc'.find(b'a')", "b'abc'.find('a')",
    "'abc'.find('', 5)", "'a b  c'.rsplit(None, 1)", "'abc'[True]", "'abc'['x']", "'abc'[3]", "'abc'[-4]",
    "'{:>6,}'.format(1234567)", "'{:%}'.format(0.5)", "'%5.2f|%-4d|%x' % (3.14159, 7, 255)", "'%(a)s' % {'a': 1}",
    # bytes
    "bytes()", "bytes(3)", "bytes([1, 255])", "bytes(b'x')", "bytes('hé', 'utf-8')", 
    "bytes([256])", "bytes('x')", "bytes(-1)", "bytes(1, 2)", "bytes(x=1)", "str(x=1)",
    "b'ab'[1]", "b'abc'[1:]", "list(b'ab')", "len(b'abc')", "b'a' < b'b'", "b'ab' == b'ab'", "b'x' * 3",
    "b'a,b'.split(b',')", "b' x '.strip()", "b'abc'.upper()", "b'%s-%d' % (b'x', 5)", "b'%s' % 'é'",
    "b'%c%c' % (65, b'b')", "b'\\xc3\\xa9'.decode()", "'é'.encode()", "b'-'.join([b'a', b'b'])",
    # text from outside bytes
    "b'\\xff'.decode()", "str(b'\\xc3', 'utf-8')", "str(b'\\xf4\\x90\\x80\\x80', 'x')", "str(b'\\xc3\\xa9', 'x')",
    "chr(0x110000)", "chr(-1)", "'%c' % 0x110000", "'%c' % 0x10ffff == chr(0x10ffff)", "'{:c}'.format(0x110000)",
    "b'%c' % 256", "'%c' % 'ab'", "'%c' % 1.5", "'\\U00110000'",
    # huge sizes
    "'x' * 10**9", "'abcde' * 10**9", "'x' * 10**10", "'%999999999d' % 1", "'%9999999999d' % 1",
    "'{:999999999}'.format(1)", "'a'.center(10**9)", "'%.999999999d' % 1", "bytes(10**9)",
    # % and format errors
    "'%d %d' % (1,)", "'%d' % (1, 2)", "'%(a)d' % (1,)", "'%(a' % {}", "'abc%' % ()", "'%q' % 1", "'%é' % 1",
    "'%d' % 'x'", "'{0}{}'.format(1, 2)", "'{}{0}'.format(1, 2)", "'{a.b}'.format(a=1)", "'{0[0]}'.format([1])",
    "'{x}'.format()", "'{3}'.format(1)", "'{'.format()", "'}'.format()", "'{!a}'.format(1)", "'{!r'.format(1)",
    "'{!rx}'.format(1)", "'{:q}'.format(1)", "'{:s}'.format(1)", "'{:+s}'.format('a')", "'{:+c}'.format(65)",
    "'{:=5}'.format('a')", "'{:d}'.format('a')", "'{:x}'.format(1.5)", "'{:..2}'.format(1)",
]:
    check(src)
