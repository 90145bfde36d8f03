tessaly_firmware_sources(
    shared/runtime/pyrepl.cpp
    shared/runtime/repl.cpp
)
