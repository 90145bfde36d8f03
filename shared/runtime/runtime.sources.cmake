tessaly_firmware_sources(
    shared/runtime/host_file_reader.cpp
    shared/runtime/pyexec.cpp
    shared/runtime/sys_stdio.cpp
)
