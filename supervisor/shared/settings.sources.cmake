tessaly_firmware_sources(supervisor/shared/settings.cpp)
