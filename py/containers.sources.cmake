# The container types: list, tuple, range, slice and the shared sequence helpers;
# dict, OrderedDict and the dict views; set and frozenset; the collections module.
tessaly_firmware_sources(
    py/modcollections.cpp
    py/objdict.cpp
    py/objlist.cpp
    py/objrange.cpp
    py/objset.cpp
    py/objslice.cpp
    py/objtuple.cpp
    py/sequence.cpp
)
