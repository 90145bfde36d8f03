# Importing .pvy files made by pvy-cross: the driver compiles tests/py/pvy/modules/*.py
# and hands the bytes to the program, which writes them to the drive.
add_test(NAME py_import_pvy
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/py/pvy/pvy_test.py
                 --tessaly $<TARGET_FILE:tessaly> --pvy-cross $<TARGET_FILE:pvy-cross>
                 ${CMAKE_SOURCE_DIR}/tests/py/pvy/import_pvy.py)
add_test(NAME pvy_cross_command_line
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/py/pvy/pvy_test.py
                 --pvy-cross $<TARGET_FILE:pvy-cross> --cli)
