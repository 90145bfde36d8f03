# The compiler's back end: the opcode table and bytecode format, the emitter, raw
# code records, scopes and the compile passes.
tessaly_firmware_sources(
    py/bc.cpp
    py/compile.cpp
    py/emitbc.cpp
    py/emitglue.cpp
    py/scope.cpp
)
