# The interpreter's short paths checked against the general lookups they stand for.
tessaly_unit_test(interp_test SOURCES
    tests/unit/interp/name_lookup_test.cpp
)
