// The status bar: a one-line summary (what runs, the firmware version) sent as a
// terminal title sequence to the USB console and the display terminal.
#pragma once

void supervisor_status_bar_init(void);
void supervisor_status_bar_update(void);
void supervisor_status_bar_request_update(bool force_dirty);
void supervisor_status_bar_suspend(void);
void supervisor_status_bar_resume(void);
void supervisor_status_bar_clear(void);

// Which outputs carry the status bar (supervisor.status_bar.console / .display).
bool supervisor_status_bar_get_console(void);
void supervisor_status_bar_set_console(bool enabled);
bool supervisor_status_bar_get_display(void);
void supervisor_status_bar_set_display(bool enabled);

// Provided by the run loop: the running file, the last error's location, or "Done".
void supervisor_execution_status(void);
