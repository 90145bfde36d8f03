# The interpreter: blocks and unwinding, exception dispatch and tracebacks, check
# points, hand-assembled code; the errno and traceback modules.
tessaly_unit_test(vm_test SOURCES
    tests/unit/vm/exceptions_test.cpp
    tests/unit/vm/vm_test.cpp
)
