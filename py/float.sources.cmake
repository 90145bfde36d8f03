# Floats, complex numbers and the math module: the float and complex types, the
# round-trip-checked float formatter.
tessaly_firmware_sources(
    py/formatfloat.cpp
    py/modmath.cpp
    py/objcomplex.cpp
    py/objfloat.cpp
)
