tessaly_unit_test(platform_test SOURCES
    tests/unit/platform/console_test.cpp
    tests/unit/platform/flash_test.cpp
    tests/unit/platform/kernel_test.cpp
    tests/unit/platform/system_test.cpp)
