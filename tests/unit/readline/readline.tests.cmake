tessaly_unit_test(readline_test SOURCES
    tests/unit/readline/readline_test.cpp
    tests/unit/readline/repl_test.cpp)
