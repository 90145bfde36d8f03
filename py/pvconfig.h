// Build configuration of the runtime: the numeric types behind the object word and
// the few feature switches the object layer consults. Kept small on purpose: a
// switch belongs here only when code in more than one subsystem tests it.
#pragma once

#include <stdint.h>

// The object word is one machine word on the board and on the host.
typedef intptr_t pv_int_t;
typedef uintptr_t pv_uint_t;
static_assert(sizeof(pv_int_t) == 4, "the object word is 32 bits");

// All float arithmetic is single precision; a float lives in the object word.
typedef float pv_float_t;

// Unicode text is stored as UTF-8 and indexed by code point.
#define PV_UNICODE 1

// Printing and long loops give the background work a turn (ticks, USB, display
// refresh). The supervisor's callback queue is the only user on this board.
#define PV_RUN_BACKGROUND_TASKS() background_callback_run_all()
