tessaly_firmware_sources(py/runtime.cpp py/scheduler.cpp)
