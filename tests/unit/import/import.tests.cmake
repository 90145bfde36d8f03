# Import: the .pvy loader over memory readers, with the host tool's writer for round
# trips and sweeps.
tessaly_unit_test(import_test SOURCES
    tests/unit/import/pvy_load_test.cpp
    tools/pvy-cross/pvy_writer.cpp)
