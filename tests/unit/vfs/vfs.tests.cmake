# The virtual filesystem: mount lookup, absolute paths and the current directory, the
# import stat, unmounting, the block-device conventions, the FAT disk glue, the errno
# table and the file reader.
tessaly_unit_test(vfs_test SOURCES
    tests/unit/vfs/vfs_test.cpp
)
