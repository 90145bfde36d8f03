# Float text through every format code at several precisions: the digits are those
# that read back as the same single-precision float, digits beyond nine are zeros.
values = [0.0, 1.5, -2.25, 12345.678, 0.000123, 1e16, 9.99, 0.5, 2.5]
for fmt in ('%e', '%.0e', '%.3E', '%f', '%.0f', '%.1f', '%.3F', '%g', '%.2g', '%.10G'):
    print(fmt, ' '.join(fmt % v for v in values))
print('%.3e' % 12345.678, '%.12f' % 0.1, '%.15e' % 1.0, '%.20f' % 1e-3)
print('%+f|% f|%8.2f|%-8.2f|%08.2f' % (1.0, 1.0, -1.25, 1.25, -1.25))
print('{:.2%} {:e} {:.1f} {:>9.3g}| {:+}'.format(0.1234, 1e-30, 1e30, 123456.0, 0.5))
for v in (float('inf'), -float('inf'), float('nan')):
    print('%f %E %g' % (v, v, v), repr(v), str(v))
print(repr(1e-45 * 1e1), repr(3.4e38), repr(1e15), repr(1e16), repr(0.3), repr(2 / 3), repr(100.0))
