# `tessaly run`: the port side of the single-program mode of the simulator.
tessaly_port_sources(ports/zephyr-ts/supervisor/host_run.cpp)
