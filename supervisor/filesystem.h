// The internal drive as the supervisor sees it: finding or creating the volume,
// flushing the flash cache, and the tick-driven deferred flush.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Mounts the drive at "/", creating it when allowed; false when there is no drive.
bool filesystem_init(bool create_allowed, bool force_create);
void filesystem_flush(void);
bool filesystem_present(void);
// Interrupt context, every tick: counts the deferred-flush delay down.
void filesystem_tick(void);
// Main thread, from the background tick: performs a requested flush.
void filesystem_background(void);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_ignore_write_protection_internal(bool ignore);

// Run-loop helpers over the mounted drive.
// Whether `path` names a regular file on the drive.
bool supervisor_file_exists(const char *path);
// Whether any volume is mounted.
bool supervisor_have_mounts(void);
// Makes /boot_out.txt hold exactly `text`, writing only when it differs.
void supervisor_update_boot_out(const char *text, size_t len);
// Changes the current directory for the next program.
void supervisor_chdir(const char *path);
