tessaly_unit_test(messages_test SOURCES tests/unit/messages/messages_test.cpp)
# The generator lists every text of the build in genhdr/messages.roundtrip.txt; the
# test finds it through this absolute path, wherever the test runs from.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/unit/messages/messages_test.cpp PROPERTIES
    COMPILE_DEFINITIONS "PV_MESSAGES_ROUNDTRIP_FILE=\"${GENHDR}/messages.roundtrip.txt\"")

# The generator's own checks (scanning, limits, verification, output stability).
add_test(NAME makemessages_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/unit/messages/makemessages_test.py)
