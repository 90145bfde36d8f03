# Classes and instances: run-time class records, the class lookup and its native
# answer, native bases and their sub-objects, super, and the class-machinery faults.
tessaly_unit_test(classes_test SOURCES
    tests/unit/classes/classes_test.cpp
)
