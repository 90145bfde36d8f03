tessaly_firmware_sources(
    extmod/vfs.cpp
    extmod/vfs_blockdev.cpp
    extmod/vfs_fat.cpp
    extmod/vfs_fat_diskio.cpp
    extmod/vfs_fat_file.cpp
    extmod/vfs_reader.cpp
)
