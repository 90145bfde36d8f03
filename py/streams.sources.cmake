# Deques, named tuples, attribute tuples, the in-memory streams and the io module, the
# generic stream methods, and the built-in iterator types.
tessaly_firmware_sources(
    py/objattrtuple.cpp
    py/objdeque.cpp
    py/objiterators.cpp
    py/objnamedtuple.cpp
)
