// The VM's pending exception: set from interrupt context (Ctrl-C) or by a reload
// request, raised on the main thread at the interpreter's next check point.
#pragma once

#include "py/obj.h"

enum pv_handle_pending_behaviour_t {
    PV_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    PV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    PV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
};

// The character that raises KeyboardInterrupt on arrival, or -1 for none.
extern volatile int pv_interrupt_char;
void pv_hal_set_interrupt_char(int c);

// Interrupt context: makes the VM's KeyboardInterrupt pending and wakes the main thread.
void pv_sched_keyboard_interrupt(void);
// Makes the VM's reload exception pending (the caller wakes the main thread).
void pv_sched_reload(void);
// Makes `exc` the pending exception.
void pv_sched_exception(pv_obj_t exc);
// Takes a pending exception and raises it or drops it, as `behaviour` says.
void pv_handle_pending_internal(pv_handle_pending_behaviour_t behaviour);
// An exception is pending.
bool pv_hal_is_interrupted(void);

// The VM's preallocated exceptions: Ctrl-C's KeyboardInterrupt and the reload request.
pv_obj_t pv_kbd_exception_obj(void);
pv_obj_t pv_reload_exception_obj(void);
// Start of a phase: nothing pending, both preallocated exceptions fresh.
void pv_sched_init(void);
