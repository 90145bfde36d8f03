# The host tool that compiles Python source into .pvy compiled modules. It links the
# whole firmware (with the host port and platform) like the simulator does, so it uses
# the very compiler and qstr numbering of the firmware.
if(NOT TESSALY_TARGET_M33)
    add_executable(pvy-cross
        ${CMAKE_SOURCE_DIR}/tools/pvy-cross/pvy_cross.cpp
        ${CMAKE_SOURCE_DIR}/tools/pvy-cross/pvy_writer.cpp)
    target_compile_options(pvy-cross PRIVATE ${TESSALY_WARNINGS})
    target_link_libraries(pvy-cross PRIVATE tessaly_all)
    set_target_properties(pvy-cross PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
