// Start and end of the runtime of one VM phase. The interpreter's own state (module
// dictionaries, sys) joins here with the interpreter.
#include "py/runtime.h"

#include "py/qstr.h"
#include "py/scheduler.h"

void pv_init(void) {
    qstr_init();
    pv_sched_init();
}

void pv_deinit(void) {}
