# Text made from bytes-like objects other than bytes (bytearray, memoryview) is checked
# as UTF-8 on the way in, like bytes.decode: a broken str is never stored.


def check(make):
    try:
        print(repr(make()))
    except UnicodeError:
        print('UnicodeError')
    except ValueError as e:
        print('ValueError', e)


# Each row: invalid sequence, why it is invalid.
bad = [
    (b'\xff', 'byte above 0xF7'),
    (b'\x80', 'stray continuation byte'),
    (b'a\xc3', 'truncated two-byte sequence'),
    (b'\xe2\x82', 'truncated three-byte sequence'),
    (b'\xc3(', 'lead byte followed by a non-continuation byte'),
    (b'\xf4\x90\x80\x80', 'code point 0x110000'),
    (b'\xf7\xbf\xbf\xbf', 'code point far above 0x10FFFF'),
]
for raw, why in bad:
    print(why)
    check(lambda: bytearray(raw).decode())
    check(lambda: str(bytearray(raw), 'utf-8'))
    check(lambda: str(memoryview(raw), 'utf-8'))
    check(lambda: bytearray(raw).decode('utf-8'))

# The largest code point and ordinary text pass through every path unchanged.
good = [b'', b'abc', b'\xc3\xa9t\xc3\xa9', b'\xe2\x82\xac', b'\xf4\x8f\xbf\xbf']
for raw in good:
    texts = [raw.decode(), bytearray(raw).decode(), str(bytearray(raw), 'utf-8'), str(memoryview(raw), 'utf-8')]
    print([ord(c) for c in texts[0]], len(texts[0]), all(t == texts[0] for t in texts), texts[0].encode() == raw)
print(b'\xf4\x8f\xbf\xbf'.decode() == chr(0x10ffff))

# Empty buffers give empty hex text.
print(repr(b''.hex()), repr(bytearray().hex()), repr(bytes(0).hex()), type(b''.hex()).__name__)
