# Import: the loader of compiled-module (.pvy) files and the default __import__'s walk
# over sys.path.
tessaly_firmware_sources(
    py/builtinimport.cpp
    py/persistentcode.cpp
)
