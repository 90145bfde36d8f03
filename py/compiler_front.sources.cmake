# The compiler's front end: byte readers, lexer, number parsing, parser.
tessaly_firmware_sources(
    py/lexer.cpp
    py/parse.cpp
    py/parsenum.cpp
    py/reader.cpp
)
