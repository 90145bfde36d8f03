# Integers: the arbitrary-precision digit arithmetic and the int type.
tessaly_firmware_sources(
    py/mpz.cpp
    py/objint.cpp
    py/objint_mpz.cpp
)
