// The pending exception. Interrupt context only stores a word and wakes the main
// thread; the main thread takes the word with interrupts masked, so a Ctrl-C that
// arrives while it does so is neither lost nor raised twice.
#include "py/scheduler.h"

#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/pvstate.h"
#include "shared-bindings/microcontroller/microcontroller.h"
#include "supervisor/port.h"

volatile int pv_interrupt_char = -1;

void pv_hal_set_interrupt_char(int c) { pv_interrupt_char = c; }

void pv_sched_exception(pv_obj_t exc) { PV_STATE_THREAD(pv_pending_exception) = exc; }

void pv_sched_keyboard_interrupt(void) {
    pv_obj_t kbd = PV_OBJ_FROM_PTR(&PV_STATE_VM(pv_kbd_exception));
    pv_obj_exception_clear_traceback(kbd);
    pv_sched_exception(kbd);
    port_wake_main_task();
}

void pv_sched_reload(void) { pv_sched_exception(pv_reload_exception_obj()); }

pv_obj_t pv_reload_exception_obj(void) { return PV_OBJ_FROM_PTR(&PV_STATE_VM(pv_reload_exception)); }

pv_obj_t pv_kbd_exception_obj(void) { return PV_OBJ_FROM_PTR(&PV_STATE_VM(pv_kbd_exception)); }

bool pv_hal_is_interrupted(void) { return PV_STATE_THREAD(pv_pending_exception) != PV_OBJ_NULL; }

void pv_handle_pending_internal(pv_handle_pending_behaviour_t behaviour) {
    if (behaviour == PV_HANDLE_PENDING_CALLBACKS_ONLY || PV_STATE_THREAD(pv_pending_exception) == PV_OBJ_NULL) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    pv_obj_t exc = PV_STATE_THREAD(pv_pending_exception);
    PV_STATE_THREAD(pv_pending_exception) = PV_OBJ_NULL;
    common_hal_mcu_enable_interrupts();
    if (exc != PV_OBJ_NULL && behaviour == PV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        pv_raise_obj(exc);
    }
}

void pv_sched_init(void) {
    PV_STATE_THREAD(pv_pending_exception) = PV_OBJ_NULL;
    pv_obj_exception_initialize0(&PV_STATE_VM(pv_kbd_exception), &pv_type_KeyboardInterrupt);
    pv_obj_exception_initialize0(&PV_STATE_VM(pv_reload_exception), &pv_type_ReloadException);
}
