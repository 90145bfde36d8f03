# The bytecode interpreter, and the traceback and errno modules.
tessaly_firmware_sources(
    py/moderrno.cpp
    py/modtraceback.cpp
    py/vm.cpp
)
