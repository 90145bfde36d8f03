tessaly_firmware_sources(
    shared-bindings/os/os.cpp
    shared-module/os/os.cpp)
