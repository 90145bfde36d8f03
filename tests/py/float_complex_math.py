# Floats, complex numbers and math as programs see them: printing, arithmetic with
# floor semantics, in-place forms, mixed int/float/complex, errors and the math module.
import math

print(1.0, 0.1, 1e16, 123456.0, -0.0, float('inf'), -float('inf'), float('nan'))
print(repr(2.5), str(1e-05), [0.5, 1e100 * 0, 1 / 3])
print(-7.5 // 2, -7.5 % 2, 7.5 % -2, divmod(7.0, 2))
x = 1.5
x += 1
x *= 2
x -= 0.5
x /= 2
print(x, type(x).__name__)
print(3 + 0.25, 0.25 + 3, 2 ** -2, 7 / 2, True + 0.5)
print(1.0 == 1, 1 == 1.0, 2 ** 70 == 2.0 ** 70, 0.5 < 1 < 1.5)
for expr in ("5.0 % 0", "1 / 0.0", "0.0 ** -2", "(1+2j) // 1", "0j ** -1", "(1+1j) / 0", "math.sqrt(-1)",
             "math.log(0)", "math.floor(float('nan'))", "math.ceil(float('inf'))", "float('1e')", "complex('j1')"):
    try:
        eval(expr)
        print(expr, "did not raise")
    except Exception as e:
        print(expr, "->", type(e).__name__, e)
print((-8.0) ** (1 / 3))
print(complex('1+2j') == (1+2j), 1+2j, 2j, -1j, (1.5-0.5j), complex(3), complex(1, -1))
z = 3 + 4j
print(abs(z), z.real, z.imag, z * z.imag, z / (1 - 2j), -z)
print(math.pi, math.e, math.sqrt(2), math.exp(1), math.log(100, 10))
print(math.floor(-2.5), math.ceil(2.1), math.trunc(-2.7), math.fabs(-1), math.copysign(3, -0.0))
print(math.frexp(10.0), math.ldexp(0.625, 4), math.modf(3.25), math.fmod(-7, 2))
print(math.isnan(float('nan')), math.isinf(-1e38 * 10), math.isfinite(1e38))
print(int(1e10), int(-2.9), round(2.5), round(0.125, 2), round(1e10, 40), round(123.4, -40))
d = {1.0: 'one', 2.5: 'x'}
print(d[1], hash(1.5) == hash(1), 1.5 in d, 2.5 in d)
