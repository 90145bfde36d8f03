# TLSF allocator kit: built with the port, so it gets the firmware's flags.
tessaly_port_sources(platform/tlsf/tlsf.cpp)
