# The FAT library over RAM disks and image files, and against the host's FAT tools.
tessaly_unit_test(fat_test SOURCES
    tests/unit/fat/fat_test_disk.cpp
    tests/unit/fat/fat_volume_test.cpp
    tests/unit/fat/fat_file_test.cpp
    tests/unit/fat/fat_dir_test.cpp
    tests/unit/fat/fat_interop_test.cpp
    tests/unit/fat/fat_powerloss_test.cpp)
