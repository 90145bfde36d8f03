# Integers: the digit arithmetic, the int type, and the bulk check against the host's
# Python (int_vectors_test runs tests/unit/int/gen_int_vectors.py itself).
tessaly_unit_test(int_test SOURCES
    tests/unit/int/int_python_test.cpp
    tests/unit/int/int_test.cpp
    tests/unit/int/int_vectors_test.cpp
    tests/unit/int/mpz_test.cpp
)
