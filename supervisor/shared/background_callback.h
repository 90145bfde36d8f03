// Background callbacks: short jobs queued from interrupts or long-running code and
// run on the main thread when it waits or at the interpreter's check points.
#pragma once

#include "supervisor/port.h"

typedef void (*background_callback_fun)(void *data);

// Owned by whoever queues it (static or inside an object); both links are null
// while it is not queued.
struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

// Queues `cb` to call fun(data); a record already queued is left where it is.
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
void background_callback_add_core(background_callback_t *cb);
// Head of the queue; null when nothing is queued. Read by the inline fast path below.
extern background_callback_t *background_callback_head;
// Drains the queue: the slow part of background_callback_run_all.
void background_callback_run_queued(void);
// Runs everything queued so far, once each; never nests. Inline because the
// interpreter calls it at every check point and the queue is nearly always empty.
inline void background_callback_run_all(void) {
    port_background_task();
    if (background_callback_head != nullptr) {
        background_callback_run_queued();
    }
}
// Whether anything is queued.
inline bool background_callback_pending(void) { return background_callback_head != nullptr; }
// End of a VM phase: drops every queued record that lives on, or points into, the GC heap.
void background_callback_reset(void);
// Marks the data of every queued record as a GC root.
void background_callback_gc_collect(void);
