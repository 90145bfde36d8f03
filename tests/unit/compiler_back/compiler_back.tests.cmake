# The compiler's back end: bytecode format, emitter, scopes and compiled programs.
# The disassembler is host-only test support, compiled into the test itself.
tessaly_unit_test(compiler_back_test SOURCES
    py/disasm.cpp
    tests/unit/compiler_back/emit_test.cpp)
