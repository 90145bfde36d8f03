# Arrays, bytearray, memoryview and binary packing: the shared array record and its
# three types with the array module, the packed-value layer, the struct module.
tessaly_firmware_sources(
    py/binary.cpp
    py/modstruct.cpp
    py/objarray.cpp
)
