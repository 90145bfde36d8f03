tessaly_firmware_sources(
    extmod/vfs_reader.cpp
)
