// The background-callback queue: a doubly linked list of caller-owned records,
// changed only with interrupts masked, drained on the main thread.
#include "supervisor/shared/background_callback.h"

#include "py/gc.h"
#include "supervisor/port.h"
#include "shared-bindings/microcontroller/microcontroller.h"

background_callback_t *background_callback_head;

namespace {

background_callback_t *callback_tail;
// Non-zero while callbacks run, so a callback that waits does not run others.
int background_prevention_count;

}  // namespace

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    if (cb->prev != nullptr || background_callback_head == cb) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    }
    if (background_callback_head == nullptr) {
        background_callback_head = cb;
    }
    callback_tail = cb;
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

void background_callback_run_queued(void) {
    common_hal_mcu_disable_interrupts();
    if (background_prevention_count != 0) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    ++background_prevention_count;
    background_callback_t *cb = background_callback_head;
    background_callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        // Cleared first, so the callback may queue itself again (for the next run).
        cb->next = nullptr;
        cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        common_hal_mcu_enable_interrupts();
        if (fun != nullptr) {
            fun(data);
        }
        common_hal_mcu_disable_interrupts();
        cb = next;
    }
    --background_prevention_count;
    common_hal_mcu_enable_interrupts();
}

void background_callback_reset(void) {
    common_hal_mcu_disable_interrupts();
    background_callback_t *new_head = nullptr;
    background_callback_t *new_tail = nullptr;
    background_callback_t *cb = background_callback_head;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        bool dies_with_heap = gc_ptr_on_heap(cb) || gc_ptr_on_heap(cb->data);
        if (dies_with_heap) {
            // Not touched again: its memory is about to be released.
        } else {
            cb->prev = new_tail;
            cb->next = nullptr;
            if (new_tail != nullptr) {
                new_tail->next = cb;
            } else {
                new_head = cb;
            }
            new_tail = cb;
        }
        cb = next;
    }
    background_callback_head = new_head;
    callback_tail = new_tail;
    background_prevention_count = 0;
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect(void) {
    // Interrupts may queue records meanwhile; they are appended at the tail and their
    // data is static or already rooted elsewhere, so walking from the head is enough.
    for (background_callback_t *cb = background_callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
}
