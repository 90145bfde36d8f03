# The internal drive's block device (boot record, dirty mark, deferred-flush tick).
tessaly_firmware_sources(supervisor/shared/flash.cpp)
