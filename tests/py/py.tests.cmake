# Python test programs: every tests/py/NAME.py with an expected console output
# NAME.py.exp runs under `tessaly run` as the CTest test py_NAME.
file(GLOB _py_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/py/*.py)
list(FILTER _py_tests EXCLUDE REGEX "/(run_test|interrupt_test)\\.py$")
foreach(_prog IN LISTS _py_tests)
    if(EXISTS ${_prog}.exp)
        get_filename_component(_name ${_prog} NAME_WE)
        add_test(NAME py_${_name}
                 COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/py/run_test.py
                         --tessaly $<TARGET_FILE:tessaly> ${_prog})
    endif()
endforeach()

# Ctrl-C: SIGINT without a terminal, byte 3 on a terminal, and a try catching it.
foreach(_mode sigint tty caught)
    add_test(NAME py_interrupt_${_mode}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/py/interrupt_test.py
                     --tessaly $<TARGET_FILE:tessaly> ${_mode})
endforeach()
