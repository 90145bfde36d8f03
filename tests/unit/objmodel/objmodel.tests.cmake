# The object model: object word, type records, generic operations, exceptions,
# maps and sets, the string builder and the formatted printer.
tessaly_unit_test(objmodel_test SOURCES
    tests/unit/objmodel/map_test.cpp
    tests/unit/objmodel/obj_test.cpp
    tests/unit/objmodel/print_test.cpp
)
