# New strings at run time: interning by lookup on every building path, and the life of
# texts kept inside their str records.
tessaly_unit_test(str_creation_test SOURCES
    tests/unit/str/str_creation_test.cpp
)
