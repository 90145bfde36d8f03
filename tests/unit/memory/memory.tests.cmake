# The memory layer: interned strings, GC heap, non-local return, stacks, VM phases.
tessaly_unit_test(memory_test SOURCES
    tests/unit/memory/gc_test.cpp
    tests/unit/memory/nlr_stack_test.cpp
    tests/unit/memory/phase_test.cpp
    tests/unit/memory/qstr_test.cpp
)
