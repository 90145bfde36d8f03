tessaly_firmware_sources(shared/readline/readline.cpp)
