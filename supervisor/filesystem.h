// The internal drive as the supervisor sees it: finding or creating the volume,
// flushing the flash cache, the tick-driven deferred flush, and who may write which
// volume (Python or the USB host).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct fs_user_mount_t;

// Mounts the drive at "/". A new volume with the default files is made on blank flash
// when `create_allowed`, and over whatever is there when `force_create`; anything else
// that does not mount is left alone. False when there is no drive.
bool filesystem_init(bool create_allowed, bool force_create);
// Writes the flash cache back (and frees its RAM).
void filesystem_flush(void);
bool filesystem_present(void);
// The internal drive's volume, or null when there is none.
fs_user_mount_t *filesystem_tessaly(void);
// Interrupt context, every tick: counts the deferred-flush delay down.
void filesystem_tick(void);
// Main thread, from the background tick: performs a requested flush.
void filesystem_background(void);

// Write permission. Python may write a volume unless the host may (USB-writable) while
// concurrent-write protection is on; the host may write unless protection is on and the
// volume is not USB-writable; the ignore flag lets both write.
bool filesystem_is_writable_by_python(fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(fs_user_mount_t *vfs);
void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_ignore_write_protection_internal(bool ignore);
// The FAT volume owning the absolute `path` and the path inside it ("/" for the volume
// mounted at "/" itself), or null when no FAT volume owns it.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount);

// The run loop's boot output file: makes /boot_out.txt on the drive hold exactly
// `text`. An unchanged file is not rewritten (no flash is written); otherwise it waits
// a second, writes the file and flushes the drive. Nothing happens without a drive.
void supervisor_update_boot_out(const char *text, size_t len);
