# Generators and coroutines seen from native code: resuming, the end-of-iteration
# value, printing, and what a suspended or finished generator holds on to.
tessaly_unit_test(generators_test SOURCES
    tests/unit/generators/generator_test.cpp
)
