tessaly_firmware_sources(
    shared-bindings/storage/storage.cpp
    shared-module/storage/storage.cpp)
