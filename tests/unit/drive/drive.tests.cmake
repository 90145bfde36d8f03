# The internal drive: the port's flash cache, the block device, the volume and its policy.
tessaly_unit_test(drive_test SOURCES
    tests/unit/drive/internal_flash_test.cpp
    tests/unit/drive/block_device_test.cpp
    tests/unit/drive/volume_test.cpp)
