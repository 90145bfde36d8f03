# Integer formatting through "%" and str.format, small and big ints alike.
def show(*values):
    print(*[repr(v) for v in values])

for n in (0, 7, -42, 255, 123456789, -(2 ** 40), 2 ** 70):
    show('%d|%i|%u' % (n, n, n), '%5d|%-5d|%05d' % (n, n, n), '%+d|% d' % (n, n))
    show('%x|%X|%#x|%#X' % (n, n, n, n), '%o|%#o' % (n, n), '%.3d|%8.4d|%-8.4d|' % (n, n, n))
    show('{}|{:d}|{:8}|{:<8}|{:^8}|{:>8}'.format(n, n, n, n, n, n))
    show('{:+}|{: }|{:08}|{:+08}'.format(n, n, n, n))
    show('{:b}|{:#b}|{:o}|{:#o}|{:x}|{:#X}'.format(n, n, n, n, n, n))
    show('{:,}|{:_}|{:12,}|{:012,}|{:_x}'.format(n, n, n, n, n))
show('%d%%' % 50, '%s and %r' % ('a', 'b'), '%(x)d-%(y)s' % {'x': 1, 'y': 'z'})
show('%c%c' % (65, 'b'), '{:c}'.format(97), '%*d|%-*d|' % (5, 1, 4, 2), '%.*d' % (3, 7))
show('{0}{1}{0}'.format('a', 'b'), '{x}{y}'.format(x=1, y=2), '{{}}{}'.format(3), '{:{}}|'.format(7, 4))
show('{!r}'.format('q'), '{!s:>4}'.format(5), '{0:>{1}}'.format('z', 3), 'x{}y'.format(True))
show('%d' % True, '{:d}'.format(False), '%x' % 255, hex(255), oct(8), bin(5))
