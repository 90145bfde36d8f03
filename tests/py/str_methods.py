# ASCII string methods whose results the language reference shares: searching,
# splitting, joining, stripping, replacing, case and classes, comparison,
# concatenation, repetition, indexing and slicing. Printed with repr.
def show(*values):
    print(*[repr(v) for v in values])

s = 'hello world, hello strings'
show(s.find('hello'), s.find('hello', 1), s.rfind('hello'), s.find('xyz'), s.find('o', 5, 8))
show(s.index('world'), s.rindex('l'), s.count('l'), s.count('hello'), s.count(''), 'aaaa'.count('aa'))
show(s.startswith('hello'), s.startswith('world', 6), s.endswith('strings'), s.endswith(('x', 'ings')))
show(s.endswith('hello', 0, 5), s.startswith(('a', 'b')), ''.startswith(''))
show('a,b,,c'.split(','), '  a  b '.split(), 'a b c'.split(None, 1), 'a,b,c'.split(',', 0))
show('a b  c  '.split(None, 1), 'a--b--c'.split('--'), ''.split(), ''.split(','), ' '.split(' '))
show('a,b,c'.rsplit(',', 1), 'a,b,c'.rsplit(',', 5), 'a,b,c'.rsplit(','), 'a,b,c'.rsplit(',', 0))
show('one\ntwo\r\nthree\rfour'.splitlines(), 'x\n\ny\n'.splitlines(), 'x\ny\n'.splitlines(True), ''.splitlines())
show('-'.join(['a', 'b', 'c']), ''.join(['x']), ', '.join([]), '.'.join(('p', 'q')), '+'.join(c for c in 'abc'))
show('a=b=c'.partition('='), 'abc'.partition('x'), 'a=b=c'.rpartition('='), 'abc'.rpartition('x'))
show('  x y  '.strip(), '\t\n x \r\f\v'.strip(), 'xxhixx'.strip('x'), 'xxhixx'.lstrip('x'), 'xxhixx'.rstrip('x'))
show('abc'.strip('abc'), 'abc'.lstrip(), 'abc'.rstrip(None))
show('abc'.replace('', '-'), 'aaa'.replace('a', 'b', 2), 'aaa'.replace('a', 'b', -1), 'abc'.replace('x', 'y'))
show('abcabc'.replace('bc', ''), 'ab'.replace('ab', 'abab'), 'a'.replace('abc', 'x'), 'abc'.replace('b', 'X', 0))
show('Hello World 1'.lower(), 'Hello World 1'.upper())
show(' \t\n'.isspace(), ''.isspace(), 'abC'.isalpha(), 'ab1'.isalpha(), '123'.isdigit(), '12a'.isdigit())
show('ABC1'.isupper(), 'AbC'.isupper(), '123'.isupper(), 'abc1'.islower(), 'aBc'.islower(), ''.islower())
show('ab'.center(6), 'ab'.center(2), 'ab'.center(1), 'abc'.center(7))
show('abc' < 'abd', 'ab' < 'abc', 'b' > 'abc', 'abc' <= 'abc', 'abc' >= 'abd', 'abc' == 'ab' + 'c')
show('ab' + 'cd', 'ab' * 3, 'ab' * 0, 'ab' * -2, 3 * 'xy', '' + 'z')
show('abc'[0], 'abc'[-1], 'abc'[1:], 'abc'[:-1], 'abc'[5:], 'abc'[-10:2], 'abc'[2:1], 'abc'[:])
show('b' in 'abc', 'bd' in 'abc', '' in 'abc', len('abcde'), len(''))
show(list('abc'), str(), str(42), str('x'), str([1, 'a']))
t = 'abc'
t += 'def'
t *= 2
show(t)
