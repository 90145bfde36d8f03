# The settings parser over a RAM FAT volume.
tessaly_unit_test(settings_test SOURCES
    tests/unit/fat/fat_test_disk.cpp
    tests/unit/settings/settings_test.cpp)
