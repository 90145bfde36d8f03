# Strings and bytes from native code; and the check that the Python test programs
# whose behaviour the language reference shares still print what CPython prints.
tessaly_unit_test(str_test SOURCES
    tests/unit/str/str_test.cpp
)
add_test(NAME str_expectations_match_cpython
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/unit/str/check_with_cpython.py
                 ${CMAKE_SOURCE_DIR}/tests/py/str_methods.py ${CMAKE_SOURCE_DIR}/tests/py/str_int_format.py
                 ${CMAKE_SOURCE_DIR}/tests/py/str_from_buffers.py)
