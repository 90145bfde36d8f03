# Strings: UTF-8 and the character classes, the str and bytes types with their shared
# method table, code-point walking and printing, the "%" operator and str.format.
tessaly_firmware_sources(
    py/objstr.cpp
    py/objstr_format.cpp
    py/objstrunicode.cpp
    py/unicode.cpp
)
