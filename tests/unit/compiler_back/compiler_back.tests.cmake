# The compiler's back end: bytecode format, emitter, scopes and compiled programs.
# The disassembler is host-only test support, compiled into the tests themselves.
tessaly_unit_test(compiler_back_test SOURCES
    py/disasm.cpp
    tests/unit/compiler_back/emit_test.cpp)
# Source compiled through the parser and compared as disassembly.
tessaly_unit_test(compile_test SOURCES
    py/disasm.cpp
    tests/unit/compiler_back/bytecode_check.cpp
    tests/unit/compiler_back/compile_test.cpp)
