// Status bar updates, deferred to a background callback so that callers anywhere
// (including interrupt-adjacent code) only mark it dirty.
#include "supervisor/shared/status_bar.h"

#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

namespace {

bool status_bar_console = true;
bool status_bar_display = true;
// Set by the first real update and reset by init; tells the console setter whether there may be an
// old title to blank.
bool status_bar_updated;
bool _suspended;
// Outlives suspension: a forced request made while suspended stays recorded here until an update
// clears it.
bool _forced_dirty;
background_callback_t status_bar_background_cb;

void status_bar_background(void *) {
    if (_suspended || !_forced_dirty) {
        return;
    }
    supervisor_status_bar_update();
}

}  // namespace

void supervisor_status_bar_init(void) {
    // Must run before any request, because requests queue this object without passing a function
    // themselves.
    status_bar_background_cb.fun = status_bar_background;
    status_bar_background_cb.data = nullptr;
    status_bar_console = true;
    status_bar_display = true;
    status_bar_updated = false;
}

void supervisor_status_bar_update(void) {
    if (_suspended) {
        // The update is not lost: the dirty flag stays set, and resuming queues the callback that
        // acts on it.
        supervisor_status_bar_request_update(true);
        return;
    }
    // Cleared before any output, so a forced request arriving during the writes below survives and
    // causes another pass.
    _forced_dirty = false;
    status_bar_updated = true;

    bool to_console = status_bar_console && serial_connected();
    bool to_display = status_bar_display;
    // The mute flags cover everything serial_write sends until they are put back, so the previous
    // values are kept and restored rather than simply cleared.
    bool console_was = serial_console_write_disable(!to_console);
    bool display_was = serial_display_write_disable(!to_display);

    // The title starts with a snake emoji (U+1F40D).
    serial_write("\x1b]0;\xf0\x9f\x90\x8d");
    // This text lands inside the terminal title opened above; the title ends only at the ESC
    // backslash written last.
    supervisor_execution_status();
    serial_write(" | ");
    serial_write(TESSALY_RELEASE_VERSION);
    serial_write("\x1b\\");

    serial_console_write_disable(console_was);
    serial_display_write_disable(display_was);
}

void supervisor_status_bar_request_update(bool force_dirty) {
    if (force_dirty) {
        _forced_dirty = true;
    }
    background_callback_add_core(&status_bar_background_cb);
}

void supervisor_status_bar_suspend(void) { _suspended = true; }

void supervisor_status_bar_resume(void) {
    _suspended = false;
    // Passing false redraws only if an update was asked for during the suspension; otherwise the
    // callback returns without output.
    supervisor_status_bar_request_update(false);
}

void supervisor_status_bar_clear(void) {
    if (!_suspended) {
        serial_write("\x1b]0;\x1b\\");
    }
}

bool supervisor_status_bar_get_console(void) { return status_bar_console; }

void supervisor_status_bar_set_console(bool enabled) {
    if (enabled == status_bar_console) {
        return;
    }
    if (status_bar_updated) {
        // The blank title has to go out before the setting changes, since an update with the
        // console turned off mutes it. The display is muted meanwhile so that it keeps its title.
        bool display_was = serial_display_write_disable(true);
        supervisor_status_bar_clear();
        serial_display_write_disable(display_was);
    }
    status_bar_console = enabled;
    supervisor_status_bar_update();
}

bool supervisor_status_bar_get_display(void) { return status_bar_display; }

void supervisor_status_bar_set_display(bool enabled) {
    if (enabled == status_bar_display) {
        return;
    }
    // Clearing the display terminal's title line joins here once displays exist.
    status_bar_display = enabled;
    supervisor_status_bar_update();
}
