# The in-memory streams over the generic stream methods: borrowing and copy on write,
# seeking past the end, offsets and limits, character-counting text reads, closing.
import io
s = io.StringIO('abc')
print(s.read(), s.read(), s.tell())
s.seek(5)
s.write('d')
print(repr(s.getvalue()))
b = io.BytesIO(b'xyz')
print(b.read())
src = b'hello'
b = io.BytesIO(src)
b.write(b'J')
print(b.getvalue(), src)
s = io.StringIO()
print(s.write('line1\nline2\n'), s.write('tail'))
s.seek(0)
print(s.readline(), s.readline(), s.readline(), repr(s.readline()))
s.seek(0)
print(list(s))
s.seek(0)
print([line for line in s])
b = io.BytesIO(b'0123456789')
print(b.read(3), b.seek(-2, 2), b.read(), b.seek(-20, 1), b.tell(), b.seek(100), b.read())
ba = bytearray(4)
b.seek(1)
print(b.readinto(ba), ba, b.readinto(ba, 2), ba)
b = io.BytesIO()
print(b.write(b'abcdef', 2, 3), b.write(b'abcdef', 10, 3), b.write(b'abcdef', 2), b.getvalue())
print(b.read(0), io.StringIO('x').read(0) == '')
try:
    b.seek(-1)
except OSError as e:
    print('OSError', e.errno)
# Text counts characters, never cutting a UTF-8 sequence.
s = io.StringIO('\u00e9a\u20acb\U0001f600c')
print(s.read(1), s.read(1), s.read(2), s.read(1), s.read(5), repr(s.read(1)))
s = io.StringIO('\u00e9\u00e9\u00e9\n\u20ac\u20ac')
print(s.readline(2), s.readline(), s.readline(1), s.readline(9), repr(s.readline()))
b = io.BytesIO('\u00e9a'.encode())
print(b.read(1), b.readline(1))
with io.StringIO('q') as f:
    print(f.read())
for thunk in (f.read, f.getvalue, lambda: f.write('x'), lambda: f.seek(0, 2)):
    try:
        thunk()
    except ValueError as e:
        print('ValueError', e)
f.close(); f.flush()
print(f.seek(3), f.seek(2, 1))
print(io.BytesIO(bytearray(b'ab')).getvalue(), io.BytesIO(10).getvalue(), io.StringIO(b'ab').read())
try:
    io.BytesIO(1.5)
except TypeError as e:
    print('TypeError', e)
print(str(io.StringIO())[:15], str(io.BytesIO())[:14])
print('to file', 42, file=s)
s = io.StringIO()
print('to file', 42, file=s, end='!')
print(repr(s.getvalue()))
# Copy on write of an empty borrowed buffer; growth from a zero capacity.
b = io.BytesIO(b'')
b.write(b'xy')
print(b.getvalue())
s = io.StringIO(0)
s.write('q' * 100)
print(len(s.getvalue()))
e = io.BytesIO(b'')
print(e.write(b''), e.getvalue(), e.read())
