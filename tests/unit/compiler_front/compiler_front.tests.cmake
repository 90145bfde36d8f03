# The compiler's front end: lexer, number parsing, parser.
tessaly_unit_test(compiler_front_test SOURCES
    tests/unit/compiler_front/front_fixture.cpp
    tests/unit/compiler_front/lexer_test.cpp
    tests/unit/compiler_front/parse_test.cpp
    tests/unit/compiler_front/parsenum_test.cpp
)
