# Big integers from Python: literals, every operator on operands from a fixed
# linear-congruential sequence (the expected output up to the errors is the host
# Python's), conversions, methods, and the errors with this system's own texts.

def lcg(state):
    return (state * 6364136223846793005 + 1442695040888963407) % 2**64

def operand(state, words):
    v = 0
    for _ in range(words):
        state = lcg(state)
        v = (v << 64) | state
    if state & 1:
        v = -v
    return v >> (state % 50), state

state = 12345
checksum = 0
identity_failures = 0
for i in range(60):
    a, state = operand(state, 1 + i % 4)
    b, state = operand(state, 1 + (i * 7) % 3)
    if b == 0:
        b = 3
    q, r = divmod(a, b)
    if a != q * b + r or a // b != q or a % b != r:
        identity_failures += 1
    s = state % 90
    for v in (a + b, a - b, a * b, q, r, a & b, a | b, a ^ b, ~a, -b, abs(a),
              a << s, a >> s, b ** (i % 5), a < b, a >= b, a == b):
        checksum = (checksum * 31 + v) % 2**61
    if i % 15 == 0:
        print(hex(a), hex(b), q, r)
print('checksum', checksum, 'identity failures', identity_failures)

print(2**30, -2**30, 2**30 - 1, -2**30 - 1, -0x40000000 * -1)
print(-7 // 2, -7 % 2, 7 % -2, -(2**70) // 3, -(2**70) % 3, divmod(2**70, -7))
print(-1 >> 100, -(2**70) >> 1, (-(2**70) - 1) >> 1, -(2**70) & 0xFF, (2**70 - 1) ^ -1)
print(hex(2**70), oct(-2**40), bin(-2**33), abs(-2**80), pow(3, 100), pow(2, -1))
print(round(123456789012345678901234, -5), int('  -123456789012345678901234  '), int('zzzzzzzzzzzzzzz', 36))
print(0x_dead_beef_cafe_babe_0000, 0o777_777_777_777_777, 0b1_0000_0000_0000_0000_0000_0000_0000_0000)
print((2**64).bit_length(), (-2**30).bit_length(), (0).bit_length())
print(int.from_bytes(b'\x01\x00', 'little'), int.from_bytes(b'\x01\x01\x01\x01\x01\x01\x01\x01\x01', 'big'))
print((255).to_bytes(1, 'big') == b'\xff', (-1).to_bytes(2, 'little', signed=True) == b'\xff\xff')
print((2**64).to_bytes(9, byteorder='little') == b'\x00\x00\x00\x00\x00\x00\x00\x00\x01')
print({2**64: 'big', 2**64 + 1: 'bigger'}[2**64 + 1], [2**64, -2**64], True + 2**64)
x = 2**64
x += 1
x <<= 3
x //= 5
print(x, isinstance(x, int), 2**100 / 2**99, 2**64 > 1.5)

for expr in ('1 << -1', '(2**70) // 0', '(2**70) % 0', '1 << 2**40', '(256).to_bytes(1, "big")',
             'int.from_bytes(b"\\x01", "middle")', 'int("12", 1)', 'int("12a")'):
    try:
        eval(expr)
        print(expr, 'no error')
    except ValueError as e:
        print(expr, 'ValueError', e)
    except ZeroDivisionError as e:
        print(expr, 'ZeroDivisionError', e)
    except OverflowError as e:
        print(expr, 'OverflowError', e)
    except MemoryError:
        print(expr, 'MemoryError')
