# The message decoder (the tables and messages themselves are generated).
tessaly_firmware_sources(supervisor/shared/messages.cpp)
