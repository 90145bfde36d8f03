# End-to-end tests: drive build/tessaly through its console as a user would.
file(GLOB _e2e_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
foreach(_t IN LISTS _e2e_tests)
    get_filename_component(_name ${_t} NAME_WE)
    add_test(NAME e2e_${_name} COMMAND ${Python3_EXECUTABLE} ${_t})
    set_tests_properties(e2e_${_name} PROPERTIES
        ENVIRONMENT "TESSALY_BIN=$<TARGET_FILE:tessaly>"
        TIMEOUT 300)
endforeach()
