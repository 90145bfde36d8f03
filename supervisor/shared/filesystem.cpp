// The internal drive before storage exists in this firmware: the board has no volume
// yet, so start-up finds no drive and the supervisor enters safe mode with the
// no-drive reason. Flushing and the deferred-flush tick have nothing to do.
#include "supervisor/filesystem.h"

bool filesystem_init(bool, bool) { return false; }
void filesystem_flush(void) {}
bool filesystem_present(void) { return false; }
void filesystem_tick(void) {}
void filesystem_background(void) {}
void filesystem_set_internal_writable_by_usb(bool) {}
void filesystem_set_internal_concurrent_write_protection(bool) {}
void filesystem_set_ignore_write_protection_internal(bool) {}
bool supervisor_file_exists(const char *) { return false; }
bool supervisor_have_mounts(void) { return false; }
void supervisor_update_boot_out(const char *, size_t) {}
void supervisor_chdir(const char *) {}
