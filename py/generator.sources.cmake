# Generator and coroutine functions and their instances.
tessaly_firmware_sources(
    py/objgenerator.cpp
)
