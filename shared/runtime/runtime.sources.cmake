tessaly_firmware_sources(shared/runtime/pyexec.cpp)
