# The object model: object word and type records, generic operations, None/bool/object,
# enumerations, maps and sets, the string builder and printers, exceptions.
tessaly_firmware_sources(
    py/map.cpp
    py/obj.cpp
    py/objbool.cpp
    py/objenum.cpp
    py/objexcept.cpp
    py/objnone.cpp
    py/objobject.cpp
    py/print.cpp
    py/vstr.cpp
)
