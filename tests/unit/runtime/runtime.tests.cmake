# The runtime: argument binding and native argument checks, operator dispatch,
# attributes and method binding, iteration, unpacking, star calls, builtins and sys.
tessaly_unit_test(runtime_test SOURCES
    tests/unit/runtime/binding_test.cpp
    tests/unit/runtime/builtins_test.cpp
    tests/unit/runtime/ops_test.cpp
    tests/unit/runtime/python_test.cpp
)
