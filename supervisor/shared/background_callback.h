// Background callbacks: short jobs queued from interrupts or long-running code and
// run on the main thread when it waits or at the interpreter's check points.
#pragma once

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
// Runs everything queued so far, once each; never nests.
void background_callback_run_all(void);
// Whether anything is queued.
bool background_callback_pending(void);
// End of a VM phase: drops every queued record that lives on, or points into, the GC heap.
void background_callback_reset(void);
// Marks the data of every queued record as a GC root.
void background_callback_gc_collect(void);
