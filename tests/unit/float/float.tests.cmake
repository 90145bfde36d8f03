# Floats, complex numbers and math: the formatter's digits, the float word arithmetic
# bit for bit, parsing, and the types and the math module seen from Python.
tessaly_unit_test(float_test SOURCES
    tests/unit/float/format_test.cpp
    tests/unit/float/float_ops_test.cpp
)
