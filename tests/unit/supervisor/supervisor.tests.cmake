tessaly_unit_test(supervisor_test SOURCES
    tests/unit/supervisor/background_callback_test.cpp
    tests/unit/supervisor/console_test.cpp)
