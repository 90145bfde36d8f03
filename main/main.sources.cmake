tessaly_firmware_sources(main/main.cpp)
