# `tessaly run`: the single-program mode of the simulator.
tessaly_platform_sources(platform/host/host_run.cpp)
