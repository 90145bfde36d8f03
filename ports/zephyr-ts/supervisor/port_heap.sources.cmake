tessaly_port_sources(ports/zephyr-ts/supervisor/port_heap.cpp)
