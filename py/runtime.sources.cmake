# The runtime: operations on objects, functions and calls, argument checking, module
# objects, the builtins, sys and plovi modules; the pending-exception scheduler.
tessaly_firmware_sources(
    py/argcheck.cpp
    py/modbuiltins.cpp
    py/modplovi.cpp
    py/modsys.cpp
    py/objboundmeth.cpp
    py/objcell.cpp
    py/objclosure.cpp
    py/objfun.cpp
    py/objmodule.cpp
    py/runtime.cpp
    py/scheduler.cpp
)
