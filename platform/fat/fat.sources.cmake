# FAT filesystem library: built with the port, so it gets the firmware's flags.
tessaly_port_sources(
    platform/fat/fat_unicode.cpp
    platform/fat/fat_volume.cpp
    platform/fat/fat_name.cpp
    platform/fat/fat_dir.cpp
    platform/fat/fat_file.cpp
    platform/fat/fat_ops.cpp
    platform/fat/fat_mkfs.cpp)
