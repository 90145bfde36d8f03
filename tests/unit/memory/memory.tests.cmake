# The memory layer: interned strings, GC heap, non-local return, stacks, VM phases.
tessaly_unit_test(memory_test SOURCES
    tests/unit/memory/gc_test.cpp
    tests/unit/memory/gc_search_test.cpp
    tests/unit/memory/nlr_stack_test.cpp
    tests/unit/memory/phase_test.cpp
    tests/unit/memory/qstr_test.cpp
)

# The interned-string generator's own checks (escapes, numbering, refusals, stability).
add_test(NAME makeqstrdata_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/unit/memory/makeqstrdata_test.py)
