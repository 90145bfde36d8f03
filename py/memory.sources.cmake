# The memory layer: interned strings, GC heap, allocation wrappers, non-local return,
# Python and native stack control, the VM state record.
tessaly_firmware_sources(
    py/gc.cpp
    py/gc_helper.cpp
    py/malloc.cpp
    py/memory_errors.cpp
    py/modgc.cpp
    py/nlr.cpp
    py/pvstate.cpp
    py/pystack.cpp
    py/qstr.cpp
    py/stackctrl.cpp
)
