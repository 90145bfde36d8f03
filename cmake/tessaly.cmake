# Source-list helpers. Every component keeps its own `*.sources.cmake` file and
# calls one of these; the top level then builds three libraries from the lists:
#   firmware  - platform-independent code (also cross-built for Cortex-M33)
#   port      - the board port, which talks to the platform contract only
#   platform  - the host stand-in for the RTOS and the board's devices
# Paths are given relative to the repository root.

function(_tessaly_append prop)
    foreach(src IN LISTS ARGN)
        if(NOT IS_ABSOLUTE "${src}")
            set(src "${CMAKE_SOURCE_DIR}/${src}")
        endif()
        set_property(GLOBAL APPEND PROPERTY ${prop} "${src}")
    endforeach()
endfunction()

function(tessaly_firmware_sources)
    _tessaly_append(TESSALY_FIRMWARE_SOURCES ${ARGN})
endfunction()

function(tessaly_port_sources)
    _tessaly_append(TESSALY_PORT_SOURCES ${ARGN})
endfunction()

function(tessaly_platform_sources)
    _tessaly_append(TESSALY_PLATFORM_SOURCES ${ARGN})
endfunction()

# The simulator's process entry (argument parsing, device set-up).
function(tessaly_simulator_main src)
    _tessaly_append(TESSALY_SIMULATOR_MAIN ${src})
endfunction()

# A GoogleTest program: tessaly_unit_test(NAME SOURCES a.cpp b.cpp [LIBS ...]).
# It links the whole firmware with the host port and platform.
function(tessaly_unit_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    set_property(GLOBAL APPEND PROPERTY TESSALY_UNIT_TESTS ${name})
    set(abs "")
    foreach(src IN LISTS T_SOURCES)
        if(NOT IS_ABSOLUTE "${src}")
            set(src "${CMAKE_SOURCE_DIR}/${src}")
        endif()
        list(APPEND abs "${src}")
    endforeach()
    set_property(GLOBAL PROPERTY TESSALY_UNIT_TEST_${name}_SOURCES ${abs})
    set_property(GLOBAL PROPERTY TESSALY_UNIT_TEST_${name}_LIBS ${T_LIBS})
endfunction()

# Collects the component lists below the given roots.
macro(tessaly_include_lists pattern)
    foreach(root IN ITEMS main supervisor py shared extmod shared-bindings shared-module ports platform tests bench tools)
        file(GLOB_RECURSE _lists CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${root}/${pattern}")
        list(SORT _lists)
        foreach(_l IN LISTS _lists)
            include(${_l})
        endforeach()
    endforeach()
endmacro()
