# Deques, named tuples, attribute tuples, the in-memory streams and the io module, the
# generic stream methods, and the built-in iterator types.
tessaly_firmware_sources(
    py/modio.cpp
    py/objattrtuple.cpp
    py/objdeque.cpp
    py/objiterators.cpp
    py/objnamedtuple.cpp
    py/objpolyiter.cpp
    py/objstringio.cpp
    py/stream.cpp
)
