# Classes and instances: the type type, run-time classes and their instances, super,
# __build_class__, isinstance/issubclass; staticmethod, classmethod and property.
tessaly_firmware_sources(
    py/objproperty.cpp
    py/objstaticmethod.cpp
    py/objtype.cpp
)
