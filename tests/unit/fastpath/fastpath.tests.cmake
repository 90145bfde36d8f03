# The in-place paths of float % and list.sort, each checked against the general
# computation it stands for, over many generated inputs.
tessaly_unit_test(fastpath_test SOURCES
    tests/unit/fastpath/float_modulo_test.cpp
    tests/unit/fastpath/list_sort_test.cpp
)
