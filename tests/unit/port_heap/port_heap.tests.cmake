tessaly_unit_test(tlsf_test SOURCES tests/unit/port_heap/tlsf_test.cpp)
tessaly_unit_test(port_heap_test SOURCES tests/unit/port_heap/port_heap_test.cpp)
