# The internal drive's flash: region discovery and the one-page write-back cache.
tessaly_port_sources(ports/zephyr-ts/supervisor/internal_flash.cpp)
