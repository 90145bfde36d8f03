# Arrays, bytearray, memoryview and struct (native side). The Python programs under
# tests/py run by themselves; the one limited to behaviour CPython shares (struct's
# standard sizes) is also checked against the host's CPython.
tessaly_unit_test(array_test SOURCES
    tests/unit/array/array_test.cpp
)
add_test(NAME cpython_struct_standard
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/unit/containers/cpython_check.py
                 ${CMAKE_SOURCE_DIR}/tests/py/struct_standard.py)
