# The container types: list storage rules, sequence helpers, hashing, JSON printing,
# read-only dicts and dict copies (native side). The Python programs under tests/py
# run by themselves; those whose behaviour CPython shares are also checked against the
# host's CPython here.
tessaly_unit_test(containers_test SOURCES
    tests/unit/containers/containers_test.cpp
)
foreach(_prog IN ITEMS list_ops tuple_ops sort range_slice set_ops dict_ops ordereddict)
    add_test(NAME cpython_${_prog}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/unit/containers/cpython_check.py
                     ${CMAKE_SOURCE_DIR}/tests/py/${_prog}.py)
endforeach()
