# The stream protocol's generic methods over scripted native streams (partial reads,
# EAGAIN, failures), and attribute tuples, which only native code creates.
tessaly_unit_test(streams_test SOURCES
    tests/unit/streams/streams_test.cpp
)
